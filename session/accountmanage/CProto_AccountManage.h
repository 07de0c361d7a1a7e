#pragma once
// Account management over JSON-RPC. UI thread; the endpoint probe blocks it for at
// most about a second per configured server, and only when the list changed or no
// server has answered yet.

#include "core/module/IModule.h"
#include "session/accountmanage/IProto_AccountManage.h"

class IJsonRpc;
struct JsonRpcResult;
struct JsonRpcRawResult;

class CProto_AccountManage : public IProto_AccountManage,
                             public ModuleBase<CProto_AccountManage> {
 public:
  class IsExistContext;
  class CallContext;

  void Init() override;

  void IsAuthKeyRegistered(const CString& key, const CString& type,
                           const ResultDelegate& callback, AsyContext* context) override;
  void ApplyAuthCode(const CString& value, const CString& keyName, const CString& type,
                     const CString& sendChannel, const ResultDelegate& callback,
                     AsyContext* context) override;
  void AuthCode(const CString& value, const CString& keyName, const CString& code,
                const ResultDelegate& callback, AsyContext* context) override;
  void Register(const CString& phone, const CString& name, const CString& code,
                const CString& password, const ResultDelegate& callback,
                AsyContext* context) override;
  void ModifyPwd(const CString& phone, const CString& code, const CString& password,
                 const ResultDelegate& callback, AsyContext* context) override;
  void GetGeneralConfig(const std::vector<CString>& propNames, const ResultDelegate& callback,
                        AsyContext* context) override;
  void QueryInstallation(const ResultDelegate& callback, AsyContext* context) override;

  // Exposed for tests and the settings page.
  const CString& RpcUrl() const { return rpcUrl_; }
  // Probes the configured servers when the list changed or none answered before.
  void ProbeEndpoint();
  static CString BuildGeneralConfigParams(const std::vector<CString>& propNames);
  static void FillAccountAnswer(int slot, const JsonRpcResult& rpc, AccountAnswer& out);
  static void FillRegisterAnswer(const JsonRpcResult& rpc, RegisterAnswer& out);
  static void FillModifyPwdAnswer(const JsonRpcResult& rpc, ModifyPwdAnswer& out);
  static void FillGeneralConfigAnswer(const JsonRpcRawResult& rpc, GeneralConfigAnswer& out);
  // Updates the shared update information; true when the update is forced.
  static bool ApplyInstallationAnswer(const JsonRpcResult& rpc, const CString& runningVersion);

 private:
  enum Slot { kIsRegistered, kApplyCode, kAuthCode, kRegister, kModifyPwd, kInstallation };

  void Send(Slot slot, const CString& method, const JsonRpcParams& params,
            const ResultDelegate& callback, AsyContext* context);
  void OnAnswer(CallContext* context, const JsonRpcResult* result);
  void OnGeneralConfig(AsyContext* context, const JsonRpcRawResult* result);

  IJsonRpc* rpc_ = nullptr;
  int nextId_ = 1;
  CString rpcUrl_;
  CString probedServers_;
  RequestTable pending_;
};

class CCtrl_AccountManage : public ICtrl_AccountManage, public ModuleBase<CCtrl_AccountManage> {
 public:
  void Init() override;
};
