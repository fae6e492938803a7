// The trace file on Windows: the C runtime's descriptors, in binary mode.
#include "trace_os.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace portlines::trace_os {

int openFile(const char *path)
{
    // Binary mode keeps '\n' one byte, so the counts from writeUpTo() match the file's bytes and
    // cutBack() removes the right number.
    return _open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
}

bool mayBreak(int)
{
    return false;
}

std::size_t writeUpTo(int fd, const char *data, std::size_t n, bool)
{
    std::size_t written = 0;
    while (written < n) {
        const int done = _write(fd, data + written, static_cast<unsigned>(n - written));
        // errno stays as _write left it, for the caller to report.
        if (done <= 0)
            break;
        written += static_cast<std::size_t>(done);
    }
    return written;
}

void cutBack(int fd, std::size_t bytes)
{
    // A descriptor that cannot seek gives -1, and nothing is cut.
    const long long end = _lseeki64(fd, 0, SEEK_CUR);
    if (end >= 0)
        _chsize_s(fd, end - static_cast<long long>(bytes));
}

void closeFile(int fd)
{
    _close(fd);
}

bool isNamedPipe(const std::string &)
{
    return false;
}

SignalsHeld::SignalsHeld() = default;
SignalsHeld::~SignalsHeld() = default;

} // namespace portlines::trace_os
