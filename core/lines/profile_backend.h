// A line profile (line_profile.h) put between the line library and a
// backend: the levels the program means in, the port's levels out. It
// inverts what the interface inverts and waits the read delay before each
// CTS read. Every operation stays one operation of the backend beneath; the
// wait is a wait, not a call.
#pragma once

#include "line_backend.h"
#include "line_profile.h"

#include <memory>

namespace portlines {

// `backend` with `profile` on it: the bare backend for the default profile,
// else a wrapper around it. A backend already wrapped is unwrapped first,
// so the profile can change on an open port.
std::unique_ptr<LineBackend> withProfile(std::unique_ptr<LineBackend> backend, const LineProfile &profile);

} // namespace portlines
