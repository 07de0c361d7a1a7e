/*
 * Decides by form alone whether a session id may name a table: IsSessionTableName tries the whole
 * id as one bare JID, then the two halves at each tilde.
 */
#include "im/storage/SessionTableName.h"

namespace {

// A JID part is at most 1023 bytes; 3071 UTF-16 units bound every bare JID.
constexpr int kMaxJidLength = 3071;

bool IsControlOrBlank(char16_t c) { return c <= 0x20 || c == 0x7F || c >= 0xFFFE; }

bool IsDomainChar(char16_t c) {
  return !IsControlOrBlank(c) && c != u'@' && c != u'/' && c != u'~' && c != u'"' && c != u'\'' &&
         c != u'<' && c != u'>' && c != u'&' && c != u'\\';
}

// No lone surrogates: the name must survive the trip through UTF-8.
bool IsWellFormedUtf16(const CString& text) {
  for (int i = 0; i < text.GetLength(); ++i) {
    char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.GetLength() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool IsBareJidText(const CString& text) {
  int at = text.Find(u'@');
  // Find gives a negative index without an @, so this refuses that case along with an empty node.
  if (at <= 0 || at == text.GetLength() - 1 || text.GetLength() > kMaxJidLength) return false;
  for (int i = 0; i < at; ++i) {
    char16_t c = text[i];
    if (IsControlOrBlank(c) || c == u'/') return false;
  }
  for (int i = at + 1; i < text.GetLength(); ++i) {
    if (!IsDomainChar(text[i])) return false;
  }
  return IsWellFormedUtf16(text);
}

bool IsSessionTableName(const CString& sessionId) {
  if (IsBareJidText(sessionId)) return true;
  // A node may hold a tilde, so each split is tried: a~b@c~d@e fails at the first (a has no @) and
  // passes at the second, as a~b@c and d@e.
  for (int tilde = sessionId.Find(u'~'); tilde >= 0; tilde = sessionId.Find(u'~', tilde + 1)) {
    if (IsBareJidText(sessionId.Left(tilde)) && IsBareJidText(sessionId.Mid(tilde + 1))) {
      return true;
    }
  }
  return false;
}
