/*
 * Sends JSON-RPC requests over HTTP and hands the parsed answers to callbacks. Call and CallRaw
 * store the callback and context under a new id, fill a work item and post it. The worker method
 * does the blocking request and the parsing on a thread of its own, then the matching Done method
 * fires the stored callback by id on the UI thread and frees the work item. The work item carries
 * everything between these stages, so the worker touches no member of the object.
 */
#include "core/jsonrpc/CJsonRpc.h"

#include <json/json.h>

#include <Poco/Net/HTTPResponse.h>
#include <memory>

#include "core/dispatch/ITrdDispatch.h"
#include "core/jsonrpc/HttpPost.h"
#include "core/module/ModuleRegistry.h"
#include "platform/base/TextConv.h"

namespace {

constexpr int kHttpTimeoutSeconds = 5;

bool ParseRoot(const std::string& utf8, Json::Value& root) {
  Json::CharReaderBuilder builder;
  // Comments mean nothing in an answer; kept, they would be written back with a value.
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  try {
    if (!reader->parse(utf8.data(), utf8.data() + utf8.size(), &root, &errors)) return false;
  } catch (const std::exception&) {
    return false;  // nested deeper than the reader allows
  }
  // The parsers look up members by name, which jsoncpp allows only on an object or null, so an
  // array or a plain value is rejected here.
  return root.isObject();
}

// Integers outside 32 bits (11-digit numbers, millisecond times) are read whole,
// never through an accessor that throws.
CString IntegerText(const Json::Value& v) {
  // Only values above 9223372036854775807 take this branch; asInt64 would throw for them.
  if (v.isUInt64() && !v.isInt64()) return CString::Formatted(u"%I64u", v.asUInt64());
  return CString::Formatted(u"%I64d", v.asInt64());
}

int IntegerValue(const Json::Value& v) {
  if (v.isBool()) return v.asBool() ? 1 : 0;
  if (v.isInt()) return v.asInt();
  // Keeps the low 32 bits: 4294967297 becomes 1.
  if (v.isInt64()) return static_cast<int>(v.asInt64());
  return static_cast<int>(v.asUInt64());
}

// keep separates a member with empty text (null) from one to be left out (an object or a
// floating-point number).
CString MemberText(const Json::Value& v, bool& keep) {
  keep = true;
  switch (v.type()) {
    case Json::intValue:
    case Json::uintValue:
      return IntegerText(v);
    case Json::stringValue:
      return Utf8ToCString(v.asString());
    case Json::booleanValue:
      return v.asBool() ? CString(u"true") : CString(u"false");
    case Json::nullValue:
      return CString();
    case Json::arrayValue: {
      // Every string is followed by the separator, the last one too: ["a","b"] gives "a#@!b#@!".
      // Elements of other types are skipped.
      CString joined;
      for (const auto& e : v)
        if (e.isString()) joined += Utf8ToCString(e.asString()) + u"#@!";
      return joined;
    }
    default:
      keep = false;
      return CString();
  }
}

}  // namespace

void CJsonRpc::Init() { dispatcher_ = GetModule<ITrdDispatch>(); }

CString CJsonRpc::BuildCallBody(const CString& method, int id, const JsonRpcParams& params) {
  CString members;
  for (const auto& [name, value] : params)
    members.AppendFormat(u"\"%s\":\"%s\",", name, JsonEscape(value));
  // Each pair was written with a comma after it; the last one must go for the object to be valid
  // JSON.
  if (!members.IsEmpty()) members = members.Left(members.GetLength() - 1);
  return CString::Formatted(
      u"{\t\t\t\"jsonrpc\":\"2.0\" ,\t\t\t\"method\":\"%s\" ,\t\t\t\"id\":\"%d\",\t\t\t\"params\":{%s}\t\t\t}",
      method, id, members);
}

// params is inserted as it stands, so it must already be JSON text, such as [1,2]. When it is
// empty the member is left out altogether.
CString CJsonRpc::BuildRawBody(const CString& method, int id, const CString& params) {
  CString part;
  if (!params.IsEmpty()) part = CString(u",\"params\":") + params;
  return CString::Formatted(
      u"{\t\t   \"jsonrpc\":\"2.0\" ,\t\t   \"method\":\"%s\" ,\t\t   \"id\":\"%d\" %s\t\t   }", method,
      id, part);
}

void CJsonRpc::ParseCallAnswer(const std::string& utf8, JsonRpcResult& result) {
  result.Code = -1;
  Json::Value root;
  if (!ParseRoot(utf8, root)) return;
  const Json::Value& error = root["error"];
  // A missing "error" reads as null, the same as an explicit null. Any other value makes the call
  // a failure: Code stays -1 and the server's own code goes into Value.
  if (!error.isNull()) {
    if (error.isObject()) {
      const Json::Value& code = error["code"];
      // isIntegral also accepts a floating-point number without a fraction, such as -32600.0.
      if (code.isIntegral() || code.isBool()) result.Value = IntegerValue(code);
      const Json::Value& message = error["message"];
      if (message.isString()) result.Text = Utf8ToCString(message.asString());
    }
    return;
  }
  const Json::Value& value = root["result"];
  switch (value.type()) {
    case Json::intValue:
    case Json::uintValue:
    case Json::booleanValue:
      result.Value = IntegerValue(value);
      result.Code = 0;
      break;
    case Json::objectValue:
      // getMemberNames is sorted by the UTF-8 bytes of the names.
      for (const auto& name : value.getMemberNames()) {
        bool keep = false;
        CString text = MemberText(value[name], keep);
        if (keep) result.Members.emplace_back(Utf8ToCString(name), text);
      }
      result.Code = 0;
      break;
    // A null or missing "result" counts as success here, whereas ParseRawAnswer treats it as a
    // failure.
    case Json::nullValue:
      result.Code = 0;
      break;
    default:  // a floating-point number, a string or an array is not understood
      break;
  }
}

void CJsonRpc::ParseRawAnswer(const std::string& utf8, JsonRpcRawResult& result) {
  result.Code = -1;
  Json::Value root;
  if (!ParseRoot(utf8, root)) return;
  if (!root["error"].isNull()) return;
  const Json::Value& value = root["result"];
  if (value.isNull()) return;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["commentStyle"] = "None";
  // The value is written out anew, so spacing may differ from the answer, and a string result
  // keeps its JSON quotes.
  result.Text = Utf8ToCString(Json::writeString(writer, value));
  result.Code = 0;
}

void CJsonRpc::Send(AsyContext* work, const TaskDelegate& task, const TaskDelegate& completion) {
  // Looks the dispatcher up again in case it was not registered yet when Init ran.
  if (!dispatcher_) dispatcher_ = GetModule<ITrdDispatch>();
  // When Post refuses, neither delegate will run and the work item still belongs to this side. The
  // completion called below frees it, on the caller's thread and before Call or CallRaw returns.
  if (dispatcher_ && dispatcher_->Post(task, NewThread, work, completion, UiThread)) return;
  // No thread for the request: answer at once so the caller still hears back once.
  completion(work);
}

void CJsonRpc::CallRaw(const CString& url, const CString& method, const CString& params,
                       const ResultDelegate& callback, AsyContext* context) {
  const int id = nextId_++;
  // The context is owned from here on, so a refused id has to free it; the callback is not called
  // in that case.
  if (!pending_.Add(id, context, callback)) {
    delete context;
    return;
  }
  auto* work = new RpcStrContext;
  // The same id goes into the request body and the work item; CallRawDone uses it to find the
  // pending entry.
  work->value = id;
  work->url = url;
  work->body = BuildRawBody(method, id, params);
  Send(work, MakeDelegate(this, &CJsonRpc::CallRawWorker),
       MakeDelegate(this, &CJsonRpc::CallRawDone));
}

void CJsonRpc::Call(const CString& url, const CString& method, const JsonRpcParams& params,
                    const ResultDelegate& callback, AsyContext* context) {
  const int id = nextId_++;
  if (!pending_.Add(id, context, callback)) {
    delete context;
    return;
  }
  auto* work = new RpcContext;
  work->value = id;
  work->url = url;
  work->body = BuildCallBody(method, id, params);
  Send(work, MakeDelegate(this, &CJsonRpc::CallWorker), MakeDelegate(this, &CJsonRpc::CallDone));
}

void CJsonRpc::CallWorker(void* arg) {
  // The cast relies on Call pairing this worker with an RpcContext; raw calls use RpcStrContext
  // and their own pair of methods.
  auto* work = static_cast<RpcContext*>(arg);
  work->result = JsonRpcResult{};
  CString answer;
  Poco::Net::HTTPResponse response;
  // A failed request returns with the fresh result unchanged; the completion still runs, so the
  // pending entry is fired either way.
  if (!HttpPost(answer, response, work->url, work->body, kHttpTimeoutSeconds)) return;
  ParseCallAnswer(CStringToUtf8(answer), work->result);
}

void CJsonRpc::CallRawWorker(void* arg) {
  auto* work = static_cast<RpcStrContext*>(arg);
  work->result = JsonRpcRawResult{};
  CString answer;
  Poco::Net::HTTPResponse response;
  if (!HttpPost(answer, response, work->url, work->body, kHttpTimeoutSeconds)) return;
  ParseRawAnswer(CStringToUtf8(answer), work->result);
}

void CJsonRpc::CallDone(void* arg) {
  std::unique_ptr<RpcContext> work(static_cast<RpcContext*>(arg));
  // The result lives inside the work item, which is freed on return, so a callback that needs it
  // later must copy it.
  pending_.Fire(work->value, &work->result);
}

void CJsonRpc::CallRawDone(void* arg) {
  std::unique_ptr<RpcStrContext> work(static_cast<RpcStrContext*>(arg));
  pending_.Fire(work->value, &work->result);
}
