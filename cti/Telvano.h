#pragma once
// Telvano: the CTI client library. Exported classes live in namespace WY.

#define TELVANO_API __attribute__((visibility("default")))

namespace WY {
// Version of the library, so the program can check what it loaded.
TELVANO_API const char* TelvanoVersion();
}  // namespace WY
