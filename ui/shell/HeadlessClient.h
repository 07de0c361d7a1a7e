#pragma once
// Drives the client without windows: logs in with the given account and reports
// each step of the session on standard output. UI thread.

#include <cstdio>
#include <vector>

#include "platform/base/CString.h"

struct HeadlessOptions {
  CString user;
  CString password;
  CString servers;        // "host[:port];..." written to serverConfig.ini when given
  bool exitWhenReady = false;
};

class HeadlessClient {
 public:
  explicit HeadlessClient(HeadlessOptions options);
  void Start();

 private:
  void OnLogin();
  void OnLoginFail(int code);
  void OnLogout(int reason);
  void OnConnect();
  void OnDisConnect(int reason);
  void OnDataPrepared(int graph, int value);
  void Print(const CString& line);

  HeadlessOptions options_;
};
