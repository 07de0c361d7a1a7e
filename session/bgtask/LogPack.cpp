#include "session/bgtask/LogPack.h"

#include <filesystem>

#include "core/archive/ZipFolder.h"
#include "core/file/FolderTree.h"
#include "core/util/UrlHelpers.h"
#include "platform/base/TextConv.h"

CString LogPackName(const CString& version, const CString& userName,
                    const Poco::LocalDateTime& now) {
  return CString::Formatted(u"UC_windows-v%s--%s--%04d%02d%02d%02d%02d%02d.zip", version, userName,
                            now.year(), now.month(), now.day(), now.hour(), now.minute(),
                            now.second());
}

CString LogPackFolder(const CString& stateRoot) { return stateRoot + u"/PackageLog/"; }

bool MakeLogPackUrl(const CString& folderUrl, const CString& serverAddr, const CString& name,
                    CString& url) {
  if (serverAddr.IsEmpty() || GetUrlHost(folderUrl).IsEmpty()) return false;
  CString folder = folderUrl;
  ReplaceUrlHost(folder, serverAddr);
  folder.TrimRight(u'/');  // the server refuses empty path segments
  url = folder + u"/" + name;
  return true;
}

CString BuildLogPack(const CString& stateRoot, const CString& name) {
  namespace fs = std::filesystem;
  const CString pack = LogPackFolder(stateRoot);
  DeleteDirectoryContents(pack);
  std::error_code error;
  // Made here so that even a pack without logs gives a zip to send.
  fs::create_directories(CStringToUtf8(pack), error);
  // Copy failures leave what could be copied; the pack goes out regardless.
  CopyDirectory(stateRoot + u"/Log/", pack, false);
  CopyDirectory(stateRoot + u"/bin/XmppLog/", pack, false);
  fs::copy_file(CStringToUtf8(stateRoot + u"/bin/VmtSipUA.log"),
                CStringToUtf8(pack + u"VmtSipUA.log"), fs::copy_options::overwrite_existing, error);
  const CString zipPath = pack + name;
  ZipFolder(pack, zipPath);
  return zipPath;
}
