/*
 * Decides whether a JID may name a file by a chain of rejections: first the whole text, then the
 * local part, then the domain, and last the encoded size.
 */
#include "org/records/JidPathCheck.h"

#include <string_view>

#include "platform/base/TextConv.h"

namespace {

bool IsControl(char16_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0); }

// 0x3000 is the ideographic space, 0xA0 the no-break space.
bool IsBlank(char16_t c) { return c == u' ' || c == 0x3000 || c == 0xA0; }

// Forbidden anywhere in a JID used as a file name.
bool IsForbiddenAnywhere(char16_t c) {
  return c == u'/' || c == u'\\' || IsControl(c) || IsBlank(c);
}

bool IsForbiddenInLocal(char16_t c) {
  switch (c) {
    case u'"':
    case u'&':
    case u'\'':
    case u':':
    case u'<':
    case u'>':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool IsPathSafeJid(const CString& jid) {
  std::u16string_view s = jid.view();
  if (s.empty()) return false;
  if (s.find(u"..") != std::u16string_view::npos) return false;
  for (char16_t c : s) {
    if (IsForbiddenAnywhere(c)) return false;
  }
  // The split is at the first "@", so "a@b@c" leaves the domain "b@c", which the check for a
  // second "@" rejects.
  size_t at = s.find(u'@');
  std::u16string_view domain = s;
  if (at != std::u16string_view::npos) {
    std::u16string_view local = s.substr(0, at);
    domain = s.substr(at + 1);
    if (local.empty()) return false;
    for (char16_t c : local) {
      if (IsForbiddenInLocal(c)) return false;
    }
  }
  if (domain.empty() || domain.find(u'@') != std::u16string_view::npos) return false;
  if (domain.front() == u'.' || domain.back() == u'.') return false;
  // The limit counts UTF-8 bytes: 100 Chinese characters of three bytes each make 300 and fail.
  return CStringToUtf8(s).size() <= static_cast<size_t>(kMaxJidFileNameBytes);
}
