#include "platform/base/FileNameEnd.h"

namespace {
// An extension longer than this is a part of the name, not its type.
constexpr size_t kLongestExtension = 10;
// Characters of the name kept before its extension, and before a copy's mark.
constexpr size_t kBeforeExtension = 4;
// A copy's mark "(n)" is looked for this far back from the extension.
constexpr size_t kLongestMark = 8;

bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Moves a start off the second half of a surrogate pair.
size_t OnACharacter(std::u16string_view name, size_t at) {
  return at > 0 && at < name.size() && IsLowSurrogate(name[at]) ? at - 1 : at;
}

// The start of the extension (its dot), or the name's size when it has none.
size_t ExtensionStart(std::u16string_view name) {
  const size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos || dot == 0 || name.size() - dot > kLongestExtension + 1)
    return name.size();
  for (size_t i = dot + 1; i < name.size(); ++i) {
    if (name[i] == u' ' || name[i] == u'(' || name[i] == u')') return name.size();
  }
  return dot;
}
}  // namespace

size_t FileNameEndStart(std::u16string_view name) {
  const size_t ext = ExtensionStart(name);
  size_t start = ext;
  // A copy's mark right before the extension: "report (1).docx", "report(12).docx".
  if (start > 0 && name[start - 1] == u')') {
    const size_t open = name.rfind(u'(', start - 1);
    if (open != std::u16string_view::npos && start - open <= kLongestMark) {
      bool digits = open + 2 < start;
      for (size_t i = open + 1; i + 1 < start; ++i)
        digits = digits && name[i] >= u'0' && name[i] <= u'9';
      if (digits) start = open > 0 && name[open - 1] == u' ' ? open - 1 : open;
    }
  }
  start = start > kBeforeExtension ? start - kBeforeExtension : 0;
  return OnACharacter(name, start);
}

std::u16string ShownFileName(std::u16string_view name) {
  std::u16string shown;
  shown.reserve(name.size());
  for (const char16_t c : name) {
    if (c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
        (c >= 0x2066 && c <= 0x2069))
      continue;
    shown.push_back(c < 0x20 || (c >= 0x7f && c <= 0x9f) ? u' ' : c);
  }
  return shown;
}
