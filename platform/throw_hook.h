#pragma once
// The record of where each error was thrown, kept by our replacement of __cxa_throw.

namespace platform::detail {

/// The return address of the newest __cxa_throw call on this thread that threw the complete
/// object at completeObject, or nullptr when none of the recent throws did.
const void* RaisingCodeOf(const void* completeObject);

} // namespace platform::detail
