#include "ftdi_backend.h"

namespace portlines {

bool isFtdiDevice(const std::string &device) { return device.rfind("ftdi:", 0) == 0; }

} // namespace portlines
