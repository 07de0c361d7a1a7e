#pragma once
// Implements the user session's requests. UI thread.

#include <atomic>
#include <string>

#include "core/jsonrpc/HttpPost.h"
#include "core/module/IModule.h"
#include "session/usersession/IProto_UserSession.h"

class IRuvClient;
struct IqResult;

class CProto_UserSession : public IProto_UserSession, public ModuleBase<CProto_UserSession> {
 public:
  void Init() override;

  void GetAccount(const CString& typedName, const ServerEntry& server, AccountResult& out) override;
  void QuerySipAccount(const ResultDelegate& answer, AsyContext* context) override;
  void GetPrivacySipConfig(const ResultDelegate& answer, AsyContext* context) override;

  // Exposed for tests.
  static std::string BuildAccountRequest(const CString& typedName);
  // False when the answer is not a readable JSON object (out is then left alone).
  static bool ParseAccountAnswer(const std::string& utf8, AccountResult& out);
  // Bounds of the look-up's HTTP exchange (tests shorten them).
  static void SetLookupLimits(const HttpLimits& limits);
  static void ParseSipAccount(const IqResult& result, SipAccountResult& out);
  static void ParseSipConfig(const IqResult& result, SipConfigResult& out);

 private:
  void OnSipAccount(AsyContext* context, void* result);
  void OnSipConfig(AsyContext* context, void* result);
  void OnAppExit();

  IRuvClient* client_ = nullptr;
  RequestTable requests_;
  // The look-up's exchange while GetAccount waits for it; cancelled when the program exits.
  std::atomic<bool>* lookupCancel_ = nullptr;
  bool exiting_ = false;
};
