#pragma once

#include <string_view>

// _wtoi rules: leading white space, an optional sign, then decimal digits;
// 0 when there are none; saturates at the int range.
int WToI(std::u16string_view text);
