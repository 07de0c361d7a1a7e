#pragma once
// Doubles of the organisation controller's neighbours that the tests steer step by
// step: the user session (tests/support), the per-user configuration file
// and the file-transfer module (downloads served from the test's bytes, completed
// when the test says so). The store, the protocol layer, the tree and the loader
// are the real ones.

#include <Poco/DeflatingStream.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/app/JobGraph.h"
#include "core/config/IConfig.h"
#include "core/module/IModule.h"
#include "core/module/ModuleRegistry.h"
#include "filetransfer/controller/CCtrl_FileTransfer.h"
#include "platform/base/TextConv.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "tests/support/FakeUserSession.h"

class FakeConfig : public IConfig, public ModuleBase<FakeConfig> {
 public:
  IniFile* GetAppConfig() override { return &user; }
  IniFile* GetServerConfig() override { return &user; }
  IniFile* GetUserConfig() override { return &user; }
  IniFile* GetPublicConfig() override { return &user; }
  IniFile user;
};

// The file-transfer module as the directory sees it: DownloadFile writes the bytes
// the test put under the URL (without its query) and completes when Complete runs.
class FakeFileTransfer : public CCtrl_FileTransfer {
 public:
  struct Download {
    CString url, path;
    ResultDelegate completion;
    AsyContext* context = nullptr;
    int64_t maxBytes = 0;  // 0: any size
  };
  struct Upload {
    CString path;
    int kind = 0;
    ResultDelegate completion;
    AsyContext* context = nullptr;
  };

  static FakeFileTransfer*& Current() {
    static FakeFileTransfer* current = nullptr;
    return current;
  }
  static void Register() {
    Current() = nullptr;
    ModuleRegistry::Register(ModuleRegistryEntry{
        &typeid(ICtrl_FileTransfer),
        []() -> void* { return static_cast<ICtrl_FileTransfer*>(Get()); },
        []() -> IModule* { return static_cast<ModuleBase<CCtrl_FileTransfer>*>(Get()); }});
  }
  static FakeFileTransfer* Get() {
    if (!Current()) Current() = new FakeFileTransfer;
    return Current();
  }
  ~FakeFileTransfer() override {
    for (Download& d : downloads) delete d.context;
    for (Upload& u : uploads) delete u.context;
    if (Current() == this) Current() = nullptr;
  }

  void Init() override {}

  CString DownloadFile(const CString& url, const CString& localPath,
                       const ResultDelegate& completion, AsyContext* context) override {
    downloads.push_back({url, localPath, completion, context});
    asked.push_back({localPath, 0});
    return CString(u"transfer-") + CString::Formatted(u"%d", static_cast<int>(downloads.size()));
  }
  CString DownloadFileAtMost(const CString& url, const CString& localPath, int64_t maxBytes,
                             const ResultDelegate& completion, AsyContext* context) override {
    downloads.push_back({url, localPath, completion, context, maxBytes});
    asked.push_back({localPath, maxBytes});
    return CString(u"transfer-") + CString::Formatted(u"%d", static_cast<int>(downloads.size()));
  }
  CString UploadImage(const CString& localPath, int kind, const ResultDelegate& completion,
                      AsyContext* context) override {
    uploads.push_back({localPath, kind, completion, context});
    return u"upload";
  }

  // Ends every download asked for so far: the bytes served under its URL (the part
  // before "?") are written to its path and it succeeds; a URL without bytes, or with
  // more than the download was held to, fails and writes nothing.
  // ok = false makes them all fail; write = false succeeds without writing a file.
  void Complete(bool ok = true, bool write = true) {
    std::vector<Download> now;
    now.swap(downloads);
    for (Download& d : now) {
      std::string url = CStringToUtf8(d.url);
      url = url.substr(0, url.find('?'));
      auto it = served.find(url);
      TransferCodeResult result;
      const bool longer = it != served.end() && d.maxBytes > 0 &&
                          static_cast<int64_t>(it->second.size()) > d.maxBytes;
      result.Code = ok && it != served.end() && !longer ? 0 : -1;
      if (result.Code == 0 && write) {
        std::filesystem::path path(CStringToUtf8(d.path));
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << it->second;
      }
      d.completion(d.context, &result);
      delete d.context;
    }
  }
  void FinishUpload(int code, const CString& url) {
    Upload u = uploads.front();
    uploads.erase(uploads.begin());
    UploadImageResult result;
    result.Code = code;
    result.File.Url = url;
    u.completion(u.context, &result);
    delete u.context;
  }

  std::map<std::string, std::string> served;
  std::vector<Download> downloads;
  // Every download asked for, ended or not: its path and the size it was held to (0: any).
  std::vector<std::pair<CString, int64_t>> asked;
  std::vector<Upload> uploads;
};

inline std::string GzipText(const std::string& text) {
  std::ostringstream out;
  {
    Poco::DeflatingOutputStream gz(out, Poco::DeflatingStreamBuf::STREAM_GZIP);
    gz << text;
    gz.close();
  }
  return out.str();
}
