// A build without a bit-bang transport (Windows for now, or Linux without
// libftdi1-dev): the "ftdi:" names are known, and refused with the reason.
#include "ftdi_backend.h"
#include "line_backend.h"

namespace portlines {

std::vector<FtdiChip> ftdiChips() { return {}; }

std::unique_ptr<LineBackend> openFtdiBackend(const std::string &, Cause &why, bool *missing)
{
    if (missing)
        *missing = false;
    why = {"FTDI bit-bang is not in this build of the program (built without libftdi): use the chip's serial port "
           "instead",
           "le mode bit-bang FTDI n'est pas dans cette version du programme (construite sans libftdi) : utilisez "
           "le port série de la puce"};
    return nullptr;
}

} // namespace portlines
