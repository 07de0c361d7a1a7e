/*
 * Looks up a typed account name by a JSON-RPC post before the login and asks two SIP questions
 * over XMPP. The look-up blocks its caller while a worker thread does the post and a modal loop
 * runs here; an atomic flag lets program exit cut it short. A SIP query stores the caller's
 * delegate and context in requests_ under a new id and sends the IQ with that id as its context;
 * the handler parses the result and fires the stored entry.
 */
#include "session/usersession/CProto_UserSession.h"

#include <json/json.h>

#include <Poco/Net/HTTPResponse.h>
#include <memory>
#include <thread>

#include "core/app/IApp.h"
#include "core/jsonrpc/HttpPost.h"
#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "core/xml/XmlRead.h"
#include "platform/base/ModalLoop.h"
#include "platform/base/SignalStack.h"
#include "platform/base/TextConv.h"
#include "platform/xpath/XPathProcessor.h"
#include "session/proto/IqFormats.h"
#include "session/proto/IqResult.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/IData_UserSession.h"
#include "session/xmpp/IRuvClient.h"

namespace {

constexpr int kLookupTimeoutSeconds = 5;

HttpLimits DefaultLookupLimits() {
  HttpLimits limits;
  limits.connectMs = limits.ioMs = kLookupTimeoutSeconds * 1000;
  limits.deadlineMs = 3 * kLookupTimeoutSeconds * 1000;
  return limits;
}

HttpLimits g_lookupLimits = DefaultLookupLimits();

// Null, [] and {} count as absent, so "error": {} beside a result is still a success; an empty
// string or 0 is not absent.
bool IsEmptyMember(const Json::Value& v) {
  return v.isNull() || ((v.isArray() || v.isObject()) && v.empty());
}

// A missing member, a null, an object or an array gives an empty text. The type check comes first
// because JsonCpp refuses a lookup by name on a value such as a number or a string.
CString MemberText(const Json::Value& object, const char* name) {
  if (!object.isObject()) return CString();
  const Json::Value& v = object[name];
  if (v.isString()) return Utf8ToCString(v.asString());
  if (v.isNull() || v.isObject() || v.isArray()) return CString();
  // Numbers and booleans become their JSON text: 5 gives "5", true gives "true".
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  return Utf8ToCString(Json::writeString(w, v));
}

CString Attribute(const TiXmlElement* e, const char* name) {
  const char* v = e->Attribute(name);
  return v ? Utf8ToCString(v) : CString();
}

}  // namespace

void CProto_UserSession::Init() {
  client_ = GetModule<IRuvClient>();
  if (IApp* app = GetModule<IApp>()) app->OnExit.Connect(MakeDelegate(this, &CProto_UserSession::OnAppExit));
}

void CProto_UserSession::SetLookupLimits(const HttpLimits& limits) { g_lookupLimits = limits; }

// May run from inside GetAccount's modal loop. exiting_ makes later look-ups begin cancelled; the
// flag behind lookupCancel_ cancels the one in progress.
void CProto_UserSession::OnAppExit() {
  exiting_ = true;
  if (lookupCancel_) *lookupCancel_ = true;
}

std::string CProto_UserSession::BuildAccountRequest(const CString& typedName) {
  Json::Value root;
  root["id"] = "01";
  root["jsonrpc"] = "2.0";
  root["method"] = "utils.client.searchUsername";
  root["params"]["key"] = CStringToUtf8(typedName);
  Json::FastWriter writer;  // compact, names in order, one line feed at the end
  return writer.write(root);
}

// True means readable, not successful: for a JSON-RPC error only ErrorMessage is written and
// out.Code keeps the caller's -1.
bool CProto_UserSession::ParseAccountAnswer(const std::string& utf8, AccountResult& out) {
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  try {
    if (!reader->parse(utf8.data(), utf8.data() + utf8.size(), &root, &errors)) return false;
  } catch (const std::exception&) {
    return false;  // nested deeper than the reader allows
  }
  if (!root.isObject()) return false;
  const Json::Value& error = root["error"];
  if (IsEmptyMember(error)) {
    const Json::Value& result = root["result"];
    out.Status = MemberText(result, "status");
    out.UserName = MemberText(result, "username");
    out.Code = 0;
  } else {
    out.ErrorMessage = MemberText(error, "message");
  }
  return true;
}

void CProto_UserSession::GetAccount(const CString& typedName, const ServerEntry& server,
                                    AccountResult& out) {
  // Only these two fields are reset here; the texts keep what the caller passed, so LoginHelper
  // hands in a fresh AccountResult for each server.
  out.Code = -1;
  out.NetworkError = 0;
  const CString url =
      CString::Formatted(u"http://%s:9090/plugins/rodiruvid/jsonrpc", server.Host);
  // The exchange runs on a thread of its own while this thread keeps handling its
  // messages (timers, the stop request), as under a modal dialog; the caller still
  // sees one blocking call.
  struct Exchange {
    CString answer;
    int ok = 0;
    std::atomic<bool> cancel{false};
  } exchange;
  exchange.cancel = exiting_;  // the login's next server is not waited for either
  HttpLimits limits = g_lookupLimits;
  limits.cancel = &exchange.cancel;
  const CString body = Utf8ToCString(BuildAccountRequest(typedName));
  ModalLoop wait;
  // The lambda refers to locals of this function, so the thread has to be joined before any
  // return. End comes last, once ok and answer are written.
  std::thread worker([&] {
    GiveThreadSignalStack();
    Poco::Net::HTTPResponse response;
    exchange.ok = HttpPost(exchange.answer, response, url, body, limits);
    wait.End(1);
  });
  // Points into this stack frame, hence the reset to null after the join; OnAppExit would
  // otherwise write to a dead variable.
  lookupCancel_ = &exchange.cancel;
  wait.Run();
  worker.join();
  lookupCancel_ = nullptr;
  if (!exchange.ok) {
    out.NetworkError = 1;
    return;
  }
  if (!ParseAccountAnswer(CStringToUtf8(exchange.answer), out)) {
    // An answer nobody can read is the server's failure, like no answer at all.
    LogPrint(u"GetAccount: unreadable answer from %s", server.Host);
    out.NetworkError = 1;
  }
}

// out is cleared first and Code turns 0 only at the end, so an answer without Root or without the
// accountitem element gives -1 and empty texts.
void CProto_UserSession::ParseSipAccount(const IqResult& result, SipAccountResult& out) {
  out = SipAccountResult{};
  const TiXmlElement* item =
      result.Root ? XPathElement(result.Root, "/iq/querysipaccount/accountitem") : nullptr;
  if (!item) return;
  out.Type = Attribute(item, "type");
  out.UserName = Attribute(item, "username");
  out.Password = Attribute(item, "password");
  out.Server = Attribute(item, "server");
  out.Port = Attribute(item, "port");
  out.Code = 0;
}

void CProto_UserSession::ParseSipConfig(const IqResult& result, SipConfigResult& out) {
  out = SipConfigResult{};
  int code = -1;
  const TiXmlElement* e = SelectIqExtensionChild(result, "/getPrivacySipConfig", code);
  out.Code = code;
  if (!e) return;
  CString sbc, state, dtmf;
  GetChildText(e, "sipServer", out.SipServer);
  GetChildText(e, "sbcServer", sbc);
  GetChildText(e, "state", state);
  GetChildText(e, "useDTMFInnerFlag", dtmf);
  GetChildText(e, "speechCodec", out.SpeechCodec);
  GetChildText(e, "callPrefix", out.CallPrefix);
  // Splits at the first semicolon only: "a;b;c" gives "a" and "b;c", and "a" alone leaves
  // SbcServer2 empty.
  const int semi = sbc.Find(u';');
  out.SbcServer1 = semi < 0 ? sbc : sbc.Left(semi);
  out.SbcServer2 = semi < 0 ? CString() : sbc.Mid(semi + 1);
  out.State = AtoiText(CStringToUtf8(state).c_str());
  // Only the exact text "false" turns the flag off; an empty text, "0" or "False" leaves it on.
  out.UseDtmfInnerFlag = dtmf != u"false";
}

void CProto_UserSession::QuerySipAccount(const ResultDelegate& answer, AsyContext* context) {
  const int32_t id = NextRequestId();
  // A refused entry will not fire its answer, so the context handed over by the caller is freed
  // here.
  if (!requests_.Add(id, context, answer)) {
    delete context;
    return;
  }
  const CString xml = CString(u"<iq type='get'><querysipaccount xmlns='") + kNsGroupAndUser +
                      u"'/></iq>";
  client_->SendIq(xml, MakeDelegate(this, &CProto_UserSession::OnSipAccount), new AsyContext(id),
                  kIqTimeoutMs);
}

// result is dereferenced at once and must not be null. The receiver gets a pointer to a local and
// has to copy what it keeps.
void CProto_UserSession::OnSipAccount(AsyContext* context, void* result) {
  SipAccountResult out;
  ParseSipAccount(*static_cast<IqResult*>(result), out);
  requests_.Fire(context->value, &out);
}

void CProto_UserSession::GetPrivacySipConfig(const ResultDelegate& answer, AsyContext* context) {
  const int32_t id = NextRequestId();
  if (!requests_.Add(id, context, answer)) {
    delete context;
    return;
  }
  const CString domain = GetModule<IData_UserSession>()->GetLoginInfo().Domain;
  const CString xml =
      FormatIqRequest(kIqGet, kServiceCti, domain, kNsCti, u"<getPrivacySipConfig />");
  client_->SendIq(xml, MakeDelegate(this, &CProto_UserSession::OnSipConfig), new AsyContext(id),
                  kIqTimeoutMs);
}

void CProto_UserSession::OnSipConfig(AsyContext* context, void* result) {
  SipConfigResult out;
  ParseSipConfig(*static_cast<IqResult*>(result), out);
  requests_.Fire(context->value, &out);
}
