/*
 * Answers from the port's state alone: NoneWorks when one is open, PortFailed otherwise, with the
 * same cause either way.
 */
#include "detect.h"

#include "port_lines.h"

Detection DetectInterface(const BusUnit &, std::optional<ChipAddress>)
{
    Detection detection;
    detection.outcome = portlines::isOpen() ? Detection::Outcome::NoneWorks : Detection::Outcome::PortFailed;
    detection.cause = {"interface detection is not built yet", "la détection de l'interface n'est pas encore construite"};
    return detection;
}
