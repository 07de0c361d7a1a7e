/*
 * Wraps the CString conversions for callers with plain pointers, turning each pointer into a view
 * first.
 */
#include "core/text/WideText.h"

#include <string_view>

#include "platform/base/TextConv.h"

namespace {

std::string_view Bytes(const char* text) {
  // Building a view from a null pointer is undefined, hence the test.
  return text ? std::string_view(text) : std::string_view();
}

std::u16string_view Units(const char16_t* text) {
  return text ? std::u16string_view(text) : std::u16string_view();
}

}  // namespace

std::u16string Utf8ToStdWString(const char* utf8) {
  // The move takes over the string's buffer instead of copying it.
  return std::move(Utf8ToCString(Bytes(utf8)).str());
}

std::string WideToUtf8(const char16_t* text) { return CStringToUtf8(Units(text)); }

std::u16string AnsiToStdWString(const char* ansi) {
  return std::move(AnsiToCString(Bytes(ansi)).str());
}

std::string WideToAnsi(const char16_t* text) { return CStringToAnsi(Units(text)); }
