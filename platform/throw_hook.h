#pragma once

namespace platform::detail {

/// The return address of the newest __cxa_throw call on this thread that threw the complete
/// object at completeObject, or nullptr when none of the recent throws did.
const void* RaisingCodeOf(const void* completeObject);

} // namespace platform::detail
