#include "org/digest/OrgDigestFile.h"

#include <filesystem>
#include <fstream>
#include <string>

#include "core/archive/GunzipUserFile.h"
#include "platform/base/TextConv.h"

const char16_t* OrgDigestStatusText(OrgDigestStatus status) {
  switch (status) {
    case OrgDigestStatus::kOk:
      return u"ok";
    case OrgDigestStatus::kMissing:
      return u"missing";
    case OrgDigestStatus::kCorrupt:
      return u"corrupt";
    case OrgDigestStatus::kUnreadable:
      return u"unreadable";
    case OrgDigestStatus::kEmpty:
      return u"empty";
  }
  return u"unknown";
}

CString OrgFolderPath(const CString& folder, const char16_t* name) {
  CString path = folder;
  if (!path.IsEmpty() && path[path.GetLength() - 1] != u'/') path += u'/';
  return path + name;
}

OrgDigestStatus ReadOrgDigestFile(const CString& folder, CString& text) {
  text.Empty();
  const CString gzPath = OrgFolderPath(folder, kOrgDigestGzName);
  const CString csvPath = OrgFolderPath(folder, kOrgDigestCsvName);
  std::error_code error;
  if (folder.IsEmpty() ||
      !std::filesystem::is_regular_file(std::filesystem::path(CStringToUtf8(gzPath)), error)) {
    return OrgDigestStatus::kMissing;
  }
  if (!GunzipFile(gzPath, csvPath)) {
    // Tell a cut-off or foreign file from a target that could not be written.
    std::ofstream probe(std::filesystem::path(CStringToUtf8(csvPath)), std::ios::app);
    return probe ? OrgDigestStatus::kCorrupt : OrgDigestStatus::kUnreadable;
  }
  std::ifstream in(std::filesystem::path(CStringToUtf8(csvPath)), std::ios::binary | std::ios::ate);
  if (!in) return OrgDigestStatus::kUnreadable;
  // Read in one piece: a whole enterprise's digest is tens of megabytes.
  const std::streamoff size = in.tellg();
  if (size < 0) return OrgDigestStatus::kUnreadable;
  std::string bytes(static_cast<size_t>(size), '\0');
  in.seekg(0);
  if (!in.read(bytes.data(), size)) return OrgDigestStatus::kUnreadable;
  if (bytes.empty()) return OrgDigestStatus::kEmpty;
  text = Utf8ToCString(bytes);
  return OrgDigestStatus::kOk;
}
