// The window's own words, in French (UTF-8), each from one place. The
// causes inside them come from the core (portlines::Cause::fr); these are
// the sentences the window builds round them.
#pragma once

#include <string>

namespace texts {

// Names a screen reader reads: "<caption> : <what it shows>".
inline constexpr const char *kReaderSeparator = " : ";
inline constexpr const char *kStatusName = "État de la liaison";
inline constexpr const char *kNothingToReport = "rien à signaler"; // the status line, empty
// The status line's menu.
inline constexpr const char *kCopy = "Copier";

// The port could not be opened; `afterCause` follows the cause (" La
// position confirmée n'a été lue sur aucun circuit." after a transaction).
std::string cannotOpen(const std::string &error, const std::string &afterCause = {});
// After a transaction that ran on no circuit.
std::string notRead();
// The device went away during a transaction.
std::string portLost(const std::string &error);

// The status line's tooltip while all is well on a COM port run as its
// FTDI chip in bit-bang.
std::string runsFast(const std::string &where);

// After a port change: where the values shown came from.
std::string nothingWrittenYet(const std::string &where);
std::string valuesFromOtherPort(int from, const std::string &where);
std::string valuesFromBeforeReopen(const std::string &where);

// A transaction not confirmed on an open port: "COM2 (...) : <cause>.",
// and where the chip did not answer or the line is low, that the value
// shown is only the level read.
std::string notConfirmed(const std::string &where, const std::string &cause, bool levelOnly);

// "Détecter l'interface".
std::string detecting(const std::string &where);
std::string profileFound(const std::string &where, const std::string &profile, int port, bool saved,
                         const std::string &whyNotSaved, int chipPins);
std::string nothingWrittenWithProfile(); // also the green value's tooltip once a profile is found
std::string noProfileWorks(const std::string &where, const std::string &cause);
std::string cannotDetect(const std::string &cause, bool portOpen);

// A cause as the start of a sentence: its first letter upper case (the
// causes are written to follow a colon).
std::string firstUpper(std::string text);

// A device choice that could not be saved.
std::string notSaved(const std::string &cause);

} // namespace texts
