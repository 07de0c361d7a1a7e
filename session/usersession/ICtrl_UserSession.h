#pragma once
// The logged-in state of the client: login, logout, reconnection, and the two
// data-preparation job graphs. Signals fire on the UI thread; UI thread only.

#include <cstdint>
#include <vector>

#include "core/app/JobGraph.h"
#include "core/module/Signal.h"
#include "platform/base/CString.h"

// Which data-preparation graph: 1 after a login, anything else after a reconnection.
enum SessionGraph { kLoginGraph = 1, kReconnectGraph = 2 };

// Events the modules raise with DataPrePared when their data is ready.
enum DataEvent : int32_t {
  kDataCommonConversations = 10,
  kDataDirectoryUpdated = 11,
  kDataDirectoryLoaded = 12,
  kDataUserConfig = 15,
  kDataPublicAccounts = 16,
  kDataOfflineMessages = 17,
  kDataDatabases = 18,
  kDataServerTime = 19,
  kDataMessageUpdate = 20,
  kDataSubscriptions = 22,
  kDataFileTransfers = 23,
  kDataTenement = 24,
};

// Logout reasons the session itself uses.
enum LogoutReason { kLogoutDataTimeout = 2, kLogoutProgramExit = 3 };

class ICtrl_UserSession {
 public:
  virtual ~ICtrl_UserSession() = default;
  virtual int32_t AddJob(int graph, const std::vector<int32_t>& prerequisites,
                         const JobDelegate& callback, int32_t argument) = 0;
  virtual void RemoveJobs(int graph, int32_t jobId) = 0;
  virtual int RegLoadData(int set, int id) = 0;
  virtual void DataPrePared(int32_t event) = 0;
  virtual void Login(const CString& userName, const CString& password) = 0;
  virtual void Logout(int reason) = 0;
  virtual void ReConnect() = 0;
  virtual int Disconnect(int reason) = 0;
  virtual int IsLogin() = 0;
  virtual int IsConnected() = 0;
  virtual int GetDisconnectCode() = 0;
  virtual int GetStreamError() = 0;
  // The connection is up and runs over TLS (0 only where a server was allowed without).
  virtual int IsEncrypted() = 0;

  Signal<> OnLogin;
  Signal<int> OnLoginFail;
  Signal<int> OnReserved;  // declared, never raised
  Signal<int> OnLogout;
  Signal<> OnConnect;
  Signal<int> OnDisConnect;
  Signal<int, int> OnDataPrepared;  // (graph, event id; 1 when the graph finished)
};
