// Any bytes as a downloaded digest: the reader must walk to the end, and every
// member it builds must give a card whose text reads back into the same member.
// XML itself does not keep every blank (a blank-only text node is dropped, a CR
// becomes a LF), so texts are compared without their blanks.
#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "org/digest/OrgDigestReader.h"
#include "platform/base/TextConv.h"

namespace {

std::u16string Squeezed(const CString& text) {
  std::u16string out;
  for (char16_t c : text.str()) {
    if (c > u' ') out += c;
  }
  return out;
}

std::vector<std::u16string> Squeezed(const std::vector<CString>& list) {
  std::vector<std::u16string> out;
  for (const CString& item : list) {
    std::u16string s = Squeezed(item);
    if (!s.empty()) out.push_back(s);
  }
  return out;
}

bool SameMember(const OrgMember& a, const Contact& b) {
  if (Squeezed(a.NickName()) != Squeezed(b.NickName())) return false;
  if (Squeezed(a.ShortMobile()) != Squeezed(b.ShortMobile())) return false;
  if (Squeezed(a.PyFull().ToVector()) != Squeezed(b.PyFull().ToVector()) ||
      Squeezed(a.PyHead().ToVector()) != Squeezed(b.PyHead().ToVector())) {
    return false;
  }
  const std::vector<TelEntry> tels = a.Tels().ToVector();
  const std::vector<TelEntry> again = b.Tels().ToVector();
  if (tels.size() != again.size()) return false;
  for (size_t i = 0; i < tels.size(); ++i) {
    if (tels[i].Kind != again[i].Kind) return false;
    if (Squeezed(tels[i].Number) != Squeezed(again[i].Number)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // As the program at start-up: text nodes keep their white space.
  TiXmlBase::SetCondenseWhiteSpace(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const CString text = Utf8ToCString(std::string_view(reinterpret_cast<const char*>(data), size));
  OrgDigestReader reader(text);
  if (!reader.SkipHeader()) return 0;
  size_t rows = 0;
  for (DigestRow row = reader.Next(); row != DigestRow::kEnd; row = reader.Next()) {
    if (++rows > size + 1) abort();  // every record consumes text
    if (row != DigestRow::kMember) continue;
    CString card;
    reader.Member().WriteVCard(card);
    Contact again;
    again.ParseVCard(card);
    if (!SameMember(reader.Member(), again)) {
      fprintf(stderr, "card did not read back:\n%s\n", CStringToUtf8(card).c_str());
      abort();
    }
  }
  return 0;
}
