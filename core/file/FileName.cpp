#include "core/file/FileName.h"

#include <string>
#include <utility>

#include "core/text/Guid.h"
#include "platform/base/TextConv.h"

namespace {

// In UTF-8 bytes: the file system takes 255.
constexpr size_t kMaxNameBytes = 200;
constexpr int kMaxCopies = 100000;

bool IsForbidden(char16_t c) {
  if (c < 0x20 || c == 0x7f) return true;
  // Direction marks and overrides: "invoice\u202Efdp.exe" would show as "invoiceexe.pdf".
  if (c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
    return true;
  switch (c) {
    case u'/':
    case u'\\':
    case u':':
    case u'*':
    case u'?':
    case u'"':
    case u'<':
    case u'>':
    case u'|':
      return true;
    default:
      return false;
  }
}

bool IsDeviceName(const CString& name) {
  CString stem = name;
  const int dot = stem.Find(u'.');
  if (dot >= 0) stem = stem.Left(dot);
  stem.TrimRight();
  stem.MakeUpper();
  static const char16_t* const kDevices[] = {u"CON", u"PRN", u"AUX", u"NUL", u"CLOCK$"};
  for (const char16_t* d : kDevices) {
    if (stem == d) return true;
  }
  if (stem.GetLength() == 4 && (stem.Left(3) == u"COM" || stem.Left(3) == u"LPT") &&
      stem[3] >= u'1' && stem[3] <= u'9') {
    return true;
  }
  return false;
}

}  // namespace

CString SafeFileName(const CString& name) {
  int start = 0;
  for (int i = 0; i < name.GetLength(); ++i) {
    if (name[i] == u'/' || name[i] == u'\\') start = i + 1;
  }
  std::u16string kept;
  kept.reserve(static_cast<size_t>(name.GetLength() - start));
  for (int i = start; i < name.GetLength(); ++i) {
    if (!IsForbidden(name[i])) kept += name[i];
  }
  CString out(std::move(kept));
  out.Trim(u" .");
  // Each character takes at least one UTF-8 byte: cut a long name to a few times the
  // limit first (as the loop below would, one character at a time), so the loop stays
  // short whatever the name's length.
  constexpr int kPreCut = static_cast<int>(4 * kMaxNameBytes);
  if (out.GetLength() > kPreCut) {
    const int dot = out.ReverseFind(u'.');
    const bool keepExt = dot > 1 && out.GetLength() - dot <= 16;
    out = keepExt ? out.Left(kPreCut - (out.GetLength() - dot)) + out.Mid(dot) : out.Left(kPreCut);
    out.Trim(u" .");
  }
  while (!out.IsEmpty() && CStringToUtf8(out).size() > kMaxNameBytes) {
    const int dot = out.ReverseFind(u'.');
    const bool keepExt = dot > 1 && out.GetLength() - dot <= 16;
    int cut = keepExt ? dot - 1 : out.GetLength() - 1;
    // Never half of a character outside the BMP.
    if (cut > 0 && out[cut - 1] >= 0xD800 && out[cut - 1] <= 0xDBFF) --cut;
    out = keepExt ? out.Left(cut) + out.Mid(dot) : out.Left(cut);
    out.Trim(u" .");
  }
  if (out.IsEmpty()) return u"file";
  if (IsDeviceName(out)) out = u"_" + out;
  return out;
}

CString PickFilePath(const CString& folderIn, const CString& name,
                     const std::function<bool(const CString& path)>& taken) {
  CString folder = folderIn;
  if (!folder.IsEmpty() && folder.Right(1) != u"/") folder += u"/";
  const CString safe = SafeFileName(name);
  if (!taken(folder + safe)) return folder + safe;
  const int dot = safe.ReverseFind(u'.');
  const CString base = dot > 0 ? safe.Left(dot) : safe;
  const CString ext = dot > 0 ? safe.Mid(dot) : CString();
  for (int n = 1; n <= kMaxCopies; ++n) {
    const CString candidate = folder + base + CString::Formatted(u"(%d)", n) + ext;
    if (!taken(candidate)) return candidate;
  }
  return folder + NewGuidString() + ext;
}
