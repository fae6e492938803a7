/*
 * Turns a device name as given into a path or port name, and reads the number out of a Windows COM
 * name. Both work on the text alone and never look for the device.
 */
#include "device_name.h"

#include <cctype>

namespace portlines {

namespace {
constexpr const char *kPlain = "serial:";
}

bool isPlainSerial(const std::string &name) { return name.rfind(kPlain, 0) == 0; }

std::string deviceLocation(const std::string &given)
{
    const std::string name = isPlainSerial(given) ? given.substr(std::string(kPlain).size()) : given;
#ifdef _WIN32
    return name;
#else
    // "serial:ttyUSB0" gives "/dev/ttyUSB0"; an empty name stays empty.
    const bool path = name.rfind('/', 0) == 0 || name.rfind("./", 0) == 0 || name.rfind("../", 0) == 0;
    return path || name.empty() ? name : "/dev/" + name;
#endif
}

int comPortNumber(const std::string &name)
{
    const std::string bare = name.rfind("\\\\.\\", 0) == 0 ? name.substr(4) : name;
    // At most three digits pass, so n cannot overflow; COM0 and COM01 give 0, meaning no port.
    if (bare.size() < 4 || bare.size() > 6 || std::toupper(static_cast<unsigned char>(bare[0])) != 'C'
        || std::toupper(static_cast<unsigned char>(bare[1])) != 'O'
        || std::toupper(static_cast<unsigned char>(bare[2])) != 'M' || bare[3] == '0')
        return 0;
    int n = 0;
    for (std::size_t i = 3; i < bare.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(bare[i])))
            return 0;
        n = n * 10 + (bare[i] - '0');
    }
    return n <= 256 ? n : 0;
}

} // namespace portlines
