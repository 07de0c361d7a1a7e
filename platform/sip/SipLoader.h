#pragma once
// The SIP library is loaded with the user agent's first operation (see SipLoader.cpp).

namespace WY {

// Loads it now on a thread of its own, so the first call finds it ready.
void PreloadSipLibrary();

}  // namespace WY
