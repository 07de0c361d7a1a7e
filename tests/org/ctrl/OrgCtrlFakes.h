#pragma once
// Doubles of the organisation controller's neighbours that the tests steer step by
// step: the user session (with real job graphs), the per-user configuration file
// and the file-transfer module (downloads served from the test's bytes, completed
// when the test says so). The store, the protocol layer, the tree and the loader
// are the real ones.

#include <Poco/DeflatingStream.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/app/JobGraph.h"
#include "core/config/IConfig.h"
#include "core/module/IModule.h"
#include "core/module/ModuleRegistry.h"
#include "org/download/CCtrl_FileDownload.h"
#include "platform/base/TextConv.h"
#include "session/usersession/ICtrl_UserSession.h"

class FakeUserSession : public ICtrl_UserSession, public ModuleBase<FakeUserSession> {
 public:
  int32_t AddJob(int graph, const std::vector<int32_t>& prerequisites, const JobDelegate& callback,
                 int32_t argument) override {
    return Graph(graph).AddJob(callback, prerequisites, argument);
  }
  void RemoveJobs(int graph, int32_t jobId) override { Graph(graph).RemoveJob(jobId); }
  int RegLoadData(int set, int id) override {
    registered.emplace_back(set, id);
    return 1;
  }
  void DataPrePared(int32_t event) override {
    events.push_back(event);
    if (login.IsRunning())
      login.EventDone(event);
    else if (reconnect.IsRunning())
      reconnect.EventDone(event);
  }
  void Login(const CString&, const CString&) override {}
  void Logout(int) override {}
  void ReConnect() override {}
  int Disconnect(int reason) override {
    disconnects.push_back(reason);
    return 1;
  }
  int IsLogin() override { return 1; }
  int IsConnected() override { return connected; }
  int GetDisconnectCode() override { return 0; }
  int GetStreamError() override { return 0; }

  // What the real session does at a login: the login graph begins, OnLogin, the
  // jobs without prerequisites run, then the connection is announced.
  void StartLogin() {
    connected = 1;
    login.Cancel();
    login.Begin();
    OnLogin.Fire();
    login.End();
    OnConnect.Fire();
  }
  void StartReconnect() {
    connected = 1;
    reconnect.Begin();
    OnConnect.Fire();
    reconnect.End();
  }
  void Drop() {
    connected = 0;
    OnDisConnect.Fire(1);
  }
  bool Reported(int32_t event) const {
    return std::find(events.begin(), events.end(), event) != events.end();
  }

  JobGraph login, reconnect;
  std::vector<int32_t> events;
  std::vector<std::pair<int, int>> registered;
  std::vector<int> disconnects;
  int connected = 0;

 private:
  JobGraph& Graph(int graph) { return graph == kLoginGraph ? login : reconnect; }
};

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
class FakeFileTransfer : public CCtrl_FileDownload {
 public:
  struct Download {
    CString url, path;
    ResultDelegate completion;
    AsyContext* context = nullptr;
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
        []() -> IModule* { return static_cast<ModuleBase<CCtrl_FileDownload>*>(Get()); }});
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
    return CString(u"transfer-") + CString::Formatted(u"%d", static_cast<int>(downloads.size()));
  }
  CString UploadImage(const CString& localPath, int kind, const ResultDelegate& completion,
                      AsyContext* context) override {
    uploads.push_back({localPath, kind, completion, context});
    return u"upload";
  }

  // Ends every download asked for so far: the bytes served under its URL (the part
  // before "?") are written to its path and it succeeds; a URL without bytes fails.
  // ok = false makes them all fail; write = false succeeds without writing a file.
  void Complete(bool ok = true, bool write = true) {
    std::vector<Download> now;
    now.swap(downloads);
    for (Download& d : now) {
      std::string url = CStringToUtf8(d.url);
      url = url.substr(0, url.find('?'));
      auto it = served.find(url);
      TransferCodeResult result;
      result.Code = ok && it != served.end() ? 0 : -1;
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
  std::vector<Upload> uploads;
};

inline std::string Gzip(const std::string& text) {
  std::ostringstream out;
  {
    Poco::DeflatingOutputStream gz(out, Poco::DeflatingStreamBuf::STREAM_GZIP);
    gz << text;
    gz.close();
  }
  return out.str();
}
