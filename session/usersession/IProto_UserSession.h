#pragma once
// The user session's requests: the account look-up before login and the two SIP
// queries after it. UI thread.

#include "core/module/AsyContext.h"
#include "core/module/RequestTable.h"
#include "platform/base/CString.h"
#include "session/records/ServerInfo.h"

struct AccountResult {
  int Code = -1;          // 0 for a successful look-up
  int NetworkError = 0;   // 1 when the HTTP exchange failed
  CString ErrorMessage;   // "message" of a JSON-RPC error; left unchanged otherwise
  CString UserName;       // result.username
  CString Status;         // result.status: "lock", "dimission" or another state
};

struct SipAccountResult {
  int Code = -1;
  CString Type, UserName, Password, Server, Port;
};

struct SipConfigResult {
  int Code = -1;
  CString SipServer;
  CString SbcServer1, SbcServer2;
  int State = 0;
  bool UseDtmfInnerFlag = true;
  CString SpeechCodec;
  CString CallPrefix;
};

class IProto_UserSession {
 public:
  virtual ~IProto_UserSession() = default;
  // Blocks the caller for up to one HTTP exchange.
  virtual void GetAccount(const CString& typedName, const ServerEntry& server,
                          AccountResult& out) = 0;
  // Answer: (context, SipAccountResult*).
  virtual void QuerySipAccount(const ResultDelegate& answer, AsyContext* context) = 0;
  // Answer: (context, SipConfigResult*).
  virtual void GetPrivacySipConfig(const ResultDelegate& answer, AsyContext* context) = 0;
};
