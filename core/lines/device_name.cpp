#include "device_name.h"

namespace portlines {

std::string deviceLocation(const std::string &name)
{
#ifdef _WIN32
    return name;
#else
    const bool path = name.rfind('/', 0) == 0 || name.rfind("./", 0) == 0 || name.rfind("../", 0) == 0;
    return path || name.empty() ? name : "/dev/" + name;
#endif
}

} // namespace portlines
