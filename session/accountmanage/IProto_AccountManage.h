#pragma once
// Account operations outside a logged-in session: registration, verification codes,
// password reset, general server settings and the installation rule. Each is one
// JSON-RPC call to the first configured server that answers. UI thread.

#include <utility>
#include <vector>

#include "core/jsonrpc/IJsonRpc.h"
#include "core/module/RequestTable.h"
#include "platform/base/CString.h"

struct AccountAnswer {
  int Code = -1;  // 0 understood
  int Value = 0;
  CString Message;
};

struct RegisterAnswer {
  int Code = -1;
  int Value = 0;
  CString Message;
  CString UserId;
  CString Phone;
  CString Name;
};

struct ModifyPwdAnswer {
  int Code = -1;
  int Value = 0;
  CString Message;
  CString UserId;
};

struct GeneralConfigAnswer {
  int Code = -1;
  std::vector<std::pair<CString, CString>> Properties;  // in answer order
};

// The installation answer handed to QueryInstallation's callback is a bool*: true when
// the server forces an update.

class IProto_AccountManage {
 public:
  virtual ~IProto_AccountManage() = default;
  virtual void IsAuthKeyRegistered(const CString& key, const CString& type,
                                   const ResultDelegate& callback, AsyContext* context) = 0;
  virtual void ApplyAuthCode(const CString& value, const CString& keyName, const CString& type,
                             const CString& sendChannel, const ResultDelegate& callback,
                             AsyContext* context) = 0;
  virtual void AuthCode(const CString& value, const CString& keyName, const CString& code,
                        const ResultDelegate& callback, AsyContext* context) = 0;
  virtual void Register(const CString& phone, const CString& name, const CString& code,
                        const CString& password, const ResultDelegate& callback,
                        AsyContext* context) = 0;
  virtual void ModifyPwd(const CString& phone, const CString& code, const CString& password,
                         const ResultDelegate& callback, AsyContext* context) = 0;
  virtual void GetGeneralConfig(const std::vector<CString>& propNames,
                                const ResultDelegate& callback, AsyContext* context) = 0;
  virtual void QueryInstallation(const ResultDelegate& callback, AsyContext* context) = 0;
};

// Companion module without operations.
class ICtrl_AccountManage {
 public:
  virtual ~ICtrl_AccountManage() = default;
};

// The offered client version, its installer and change log: written by the
// installation rule and the update check, read by the update dialog. UI thread.
struct UpdateInformation {
  CString LatestVersion;
  CString LatestDownloadUrl;
  std::vector<CString> VersionLogLines;
};
UpdateInformation& GetUpdateInformation();
