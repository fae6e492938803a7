// A baud rate that termios.h has no B-constant for, set through struct
// termios2 and BOTHER, as QSerialPort set a custom rate on Linux. In a file
// of its own: <asm/termbits.h> defines a struct termios of its own that
// clashes with the C library's <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace portlines::serial {

int setCustomBaud(int fd, int baud)
{
    struct termios2 tio {};
    if (::ioctl(fd, TCGETS2, &tio) != 0)
        return -1;
    tio.c_cflag &= ~CBAUD;
    tio.c_cflag |= BOTHER;
    tio.c_cflag &= ~(CBAUD << IBSHIFT);
    tio.c_cflag |= BOTHER << IBSHIFT;
    tio.c_ispeed = static_cast<speed_t>(baud);
    tio.c_ospeed = static_cast<speed_t>(baud);
    return ::ioctl(fd, TCSETS2, &tio);
}

} // namespace portlines::serial
