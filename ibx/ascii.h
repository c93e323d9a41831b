#pragma once
// The ASCII case fold is platform's (platform/ascii.h); this name stays for code above the
// layer that still includes it here, and goes when that code includes the platform header.

#include "platform/ascii.h"

namespace ibx {

using platform::AsciiLower;

} // namespace ibx
