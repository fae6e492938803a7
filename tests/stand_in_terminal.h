// A pseudo-terminal held open for a test, whose slave stands in for a
// serial port under names of the test's own (symbolic links to it): the
// port map takes only a terminal for a device, never a regular file.
#pragma once

#ifndef _WIN32
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

struct StandInTerminal {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);

    StandInTerminal()
    {
        if (master >= 0 && (::grantpt(master) != 0 || ::unlockpt(master) != 0)) {
            ::close(master);
            master = -1;
        }
    }
    ~StandInTerminal()
    {
        if (master >= 0)
            ::close(master);
    }
    StandInTerminal(const StandInTerminal &) = delete;
    StandInTerminal &operator=(const StandInTerminal &) = delete;

    // Makes `name` a link to the slave; false where it cannot.
    bool linkAs(const std::string &name) const
    {
        return master >= 0 && ::symlink(::ptsname(master), name.c_str()) == 0;
    }
};
#endif
