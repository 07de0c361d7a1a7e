#pragma once
// JSON-RPC 2.0 over HTTP POST. Requests run on a thread of their own; every callback
// is called exactly once, on the UI thread, and the context is deleted after it.
// Called on the UI thread.

#include <utility>
#include <vector>

#include "core/module/AsyContext.h"
#include "core/module/RequestTable.h"
#include "platform/base/CString.h"

struct JsonRpcResult {
  int Code = -1;   // 0 when a result was understood
  int Value = 0;   // a number or boolean result; the error code of a JSON-RPC error
  CString Text;    // the error message of a JSON-RPC error
  std::vector<std::pair<CString, CString>> Members;  // an object result as texts
};

struct JsonRpcRawResult {
  int Code = -1;
  CString Text;  // the "result" value as compact JSON
};

using JsonRpcParams = std::vector<std::pair<CString, CString>>;

class IJsonRpc {
 public:
  virtual ~IJsonRpc() = default;
  // params: ready JSON text pasted as it stands (may be empty: no params member).
  // The callback gets (context, JsonRpcRawResult*).
  virtual void CallRaw(const CString& url, const CString& method, const CString& params,
                       const ResultDelegate& callback, AsyContext* context) = 0;
  // params become an object of string members. The callback gets (context, JsonRpcResult*).
  virtual void Call(const CString& url, const CString& method, const JsonRpcParams& params,
                    const ResultDelegate& callback, AsyContext* context) = 0;
};
