#pragma once
// The JSON-RPC client module. UI thread owns the counter and the request table; each
// request's worker thread touches only its own work record.

#include <string>

#include "core/dispatch/ITrdDispatch.h"
#include "core/jsonrpc/IJsonRpc.h"
#include "core/module/IModule.h"

class ITrdDispatch;

class CJsonRpc : public IJsonRpc, public ModuleBase<CJsonRpc> {
 public:
  void Init() override;

  void CallRaw(const CString& url, const CString& method, const CString& params,
               const ResultDelegate& callback, AsyContext* context) override;
  void Call(const CString& url, const CString& method, const JsonRpcParams& params,
            const ResultDelegate& callback, AsyContext* context) override;

  // Request bodies as they go on the wire (exposed for tests).
  static CString BuildCallBody(const CString& method, int id, const JsonRpcParams& params);
  static CString BuildRawBody(const CString& method, int id, const CString& params);
  // Answer parsing of the two workers (exposed for tests).
  static void ParseCallAnswer(const std::string& utf8, JsonRpcResult& result);
  static void ParseRawAnswer(const std::string& utf8, JsonRpcRawResult& result);

  struct RpcContext : AsyContext {
    CString url, body;
    JsonRpcResult result;
  };
  struct RpcStrContext : AsyContext {
    CString url, body;
    JsonRpcRawResult result;
  };

 private:
  void Send(AsyContext* work, const TaskDelegate& task, const TaskDelegate& completion);
  void CallWorker(void* work);
  void CallRawWorker(void* work);
  void CallDone(void* work);
  void CallRawDone(void* work);

  ITrdDispatch* dispatcher_ = nullptr;
  int nextId_ = 1;
  RequestTable pending_;
};
