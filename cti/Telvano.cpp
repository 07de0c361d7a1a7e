#include "cti/Telvano.h"

namespace WY {
const char* TelvanoVersion() { return "1.0.0"; }
}  // namespace WY
