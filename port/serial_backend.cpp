// Placeholder until the serial backend lands.
#include "line_backend.h"
#include "spec_string.h"

namespace portlines {

std::unique_ptr<LineBackend> openSerialBackend(int, const std::string &, const Settings &, std::string &why)
{
    why = "serial ports are not supported in this build";
    return nullptr;
}

} // namespace portlines
