// Where a port name is on this platform. Both the serial backend, which
// opens the name, and the port map, which checks and saves it, read a name
// this one way.
#pragma once

#include <string>

namespace portlines {

// The file a port name means, as the serial backend opens it: on Linux a bare
// name ("ttyUSB0", "pts/3") is under /dev, and a name starting with "/",
// "./" or "../" is a path; on Windows the name itself. Messages show this,
// the path that was tried.
std::string deviceLocation(const std::string &name);

} // namespace portlines
