/*
 * Turns a name given from outside into a plain file name, then finds a free path for it.
 * SafeFileName cuts, filters and trims; UniqueTargetPath numbers the result while Exists reports
 * something there. The pick is not reserved.
 */
#include "filetransfer/controller/SafeFileName.h"

#include <filesystem>

#include "core/text/Guid.h"
#include "platform/base/TextConv.h"

namespace {

constexpr int kMaxNameLength = 200;

bool IsForbidden(char16_t c) {
  if (c < 0x20 || c == 0x7f) return true;
  switch (c) {
    case u'/': case u'\\': case u':': case u'*': case u'?': case u'"': case u'<': case u'>':
    case u'|':
      return true;
    default:
      return false;
  }
}

// Only the part before the first dot counts, without trailing blanks and in any case: "con .txt"
// gives "CON" and matches, "COM0" does not.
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

bool Exists(const CString& path) {
  std::error_code error;
  // A path that cannot be examined counts as existing, so it is passed over.
  return std::filesystem::exists(std::filesystem::path(CStringToUtf8(path)), error) || error;
}

}  // namespace

CString SafeFileName(const CString& name) {
  int start = 0;
  for (int i = 0; i < name.GetLength(); ++i) {
    if (name[i] == u'/' || name[i] == u'\\') start = i + 1;
  }
  CString out;
  for (int i = start; i < name.GetLength(); ++i) {
    if (!IsForbidden(name[i])) out += CString(name[i]);
  }
  out.Trim(u" .");
  if (out.GetLength() > kMaxNameLength) {
    out = out.Left(kMaxNameLength);
    // The cut can leave a dot or blank at the end, so it is trimmed again.
    out.Trim(u" .");
  }
  if (out.IsEmpty()) return u"file";
  if (IsDeviceName(out)) out = u"_" + out;
  return out;
}

CString UniqueTargetPath(const CString& folder, const CString& name) {
  const CString safe = SafeFileName(name);
  CString path = folder + safe;
  if (!Exists(path)) return path;
  // Only the last extension stays behind the number: a taken "a.tar.gz" becomes "a.tar (2).gz".
  const int dot = safe.ReverseFind(u'.');
  const CString base = dot > 0 ? safe.Left(dot) : safe;
  const CString ext = dot > 0 ? safe.Mid(dot) : CString();
  for (int n = 2; n < 10000; ++n) {
    CString candidate;
    candidate.Format(u"%s (%d)%s", base, n, ext);
    path = folder + candidate;
    if (!Exists(path)) return path;
  }
  return folder + NewGuidString() + ext;
}
