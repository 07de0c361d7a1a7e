/*
 * Sends account requests to a JSON-RPC server and turns the replies into typed answers. A request
 * first makes sure an endpoint has been looked for, then stores the caller's callback and context
 * in pending_ under a new id and calls the client with a context of its own carrying that id. The
 * reply arrives in OnAnswer or OnGeneralConfig, where a static function converts it and
 * pending_.Fire passes it on under the same id. Init has to run before the first request, because
 * rpc_ is used without a check.
 */
#include "session/accountmanage/CProto_AccountManage.h"

#include <cassert>

#include <Poco/Net/HTTPResponse.h>
#include <json/json.h>

#include "core/app/ProcessGlobals.h"
#include "core/config/IConfig.h"
#include "core/config/IniFile.h"
#include "core/jsonrpc/HttpPost.h"
#include "core/jsonrpc/IJsonRpc.h"
#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "core/util/WToI.h"
#include "platform/base/TextConv.h"
#include "session/usersession/IData_UserSession.h"

namespace {

constexpr int kProbeTimeoutSeconds = 1;

CString RpcUrlFor(const CString& host) {
  return CString(u"http://") + host + u":9090/plugins/rodiruvid/jsonrpc";
}

// The returned pointer refers into rpc.Members and is valid only as long as that result. Null
// means the member is absent, which callers treat differently from a member that is present but
// empty.
const CString* FindMember(const JsonRpcResult& rpc, const char16_t* name) {
  for (const auto& [key, value] : rpc.Members)
    if (key == name) return &value;
  return nullptr;
}

}  // namespace

UpdateInformation& GetUpdateInformation() {
  // One instance for the whole process, built on first use; callers share it by reference, so a
  // change made through one is seen by all.
  static UpdateInformation info;
  return info;
}

// Carries the request id in the base class and the slot beside it, so that one OnAnswer can serve
// every call made through Send and still know which answer type to build.
class CProto_AccountManage::CallContext : public AsyContext {
 public:
  CallContext(int32_t id, Slot slot) : AsyContext(id), slot(slot) {}
  Slot slot;
};

class CProto_AccountManage::IsExistContext : public CallContext {
 public:
  explicit IsExistContext(int32_t id) : CallContext(id, kIsRegistered) {}
};

void CProto_AccountManage::Init() { rpc_ = GetModule<IJsonRpc>(); }

void CCtrl_AccountManage::Init() { GetModule<IProto_AccountManage>(); }

void CProto_AccountManage::ProbeEndpoint() {
  IConfig* config = GetModule<IConfig>();
  const CString servers = config ? GetXmppServerAddr(*config->GetServerConfig()) : CString();
  // An unchanged list is probed again while no server of it has answered, so a server
  // that was down at the first attempt is found once it is up.
  if (servers == probedServers_ && !servers.IsEmpty() && !rpcUrl_.IsEmpty()) return;
  probedServers_ = servers;
  IData_UserSession* data = GetModule<IData_UserSession>();
  if (!data) return;
  ServerInfo& info = data->GetServerInfo();
  // Has to come before the loop, which walks the parsed entries in info.XmppServers.
  info.ParseXmppServers(servers);
  for (const ServerEntry& server : info.XmppServers) {
    const CString url = RpcUrlFor(server.Host);
    CString answer;
    Poco::Net::HTTPResponse response;
    // The probe is a post with an empty body to the same address the real calls use. Servers are
    // tried in list order and the first that answers wins, so their order is their priority.
    if (HttpPost(answer, response, url, CString(), kProbeTimeoutSeconds) == 1) {
      rpcUrl_ = url;
      // Shared with the rest of the session: CBGTask, for one, takes the address for its crash
      // dump and log uploads from here.
      info.CurrentServerAddr = server.Host;
      info.CurrentServerPort = server.Port;
      break;
    }
  }
  if (rpcUrl_.IsEmpty()) LogText(u"Find no avilable addr for rpc");
}

void CProto_AccountManage::Send(Slot slot, const CString& method, const JsonRpcParams& params,
                                const ResultDelegate& callback, AsyContext* context) {
  ProbeEndpoint();
  // GetGeneralConfig draws from the same counter, which keeps ids distinct within the one pending_
  // table both use.
  const int32_t id = nextId_++;
  // The entry is made before the call goes out, so an answer finds its callback however early it
  // arrives. When the table refuses the entry, the caller's context is deleted here and no call is
  // made.
  if (!pending_.Add(id, context, callback)) {
    delete context;
    return;
  }
  // The client gets this separate context; the caller's own stays with the pending entry and does
  // not travel with the call.
  AsyContext* mine = slot == kIsRegistered ? new IsExistContext(id) : new CallContext(id, slot);
  rpc_->Call(rpcUrl_, method, params, ResultDelegate(this, &CProto_AccountManage::OnAnswer), mine);
}

void CProto_AccountManage::IsAuthKeyRegistered(const CString& key, const CString& type,
                                               const ResultDelegate& callback,
                                               AsyContext* context) {
  Send(kIsRegistered, u"org.user.isAuthKeyRegistered", {{u"key", key}, {u"type", type}}, callback,
       context);
}

void CProto_AccountManage::ApplyAuthCode(const CString& value, const CString& keyName,
                                         const CString& type, const CString& sendChannel,
                                         const ResultDelegate& callback, AsyContext* context) {
  // The caller picks the name of the first parameter: keyName "phone" with value "123" sends a
  // member phone holding 123. AuthCode does the same.
  Send(kApplyCode, u"utils.client.applyAuthCode",
       {{keyName, value}, {u"type", type}, {u"sendChannel", sendChannel}}, callback, context);
}

void CProto_AccountManage::AuthCode(const CString& value, const CString& keyName,
                                    const CString& code, const ResultDelegate& callback,
                                    AsyContext* context) {
  Send(kAuthCode, u"utils.client.authCode", {{keyName, value}, {u"authCode", code}}, callback,
       context);
}

void CProto_AccountManage::Register(const CString& phone, const CString& name,
                                    const CString& code, const CString& password,
                                    const ResultDelegate& callback, AsyContext* context) {
  Send(kRegister, u"org.user.register",
       {{u"phone", phone}, {u"name", name}, {u"authCode", code}, {u"password", password}},
       callback, context);
}

void CProto_AccountManage::ModifyPwd(const CString& phone, const CString& code,
                                     const CString& password, const ResultDelegate& callback,
                                     AsyContext* context) {
  Send(kModifyPwd, u"utils.client.modifyPwd",
       {{u"authPhone", phone}, {u"authCode", code}, {u"password", password}}, callback, context);
}

void CProto_AccountManage::QueryInstallation(const ResultDelegate& callback, AsyContext* context) {
  Send(kInstallation, u"utils.client.queryInstallation", {{u"type", u"windows"}}, callback,
       context);
}

CString CProto_AccountManage::BuildGeneralConfigParams(const std::vector<CString>& propNames) {
  // An empty list gives empty text, not an object with an empty array. It also keeps the trimming
  // below from working on an empty string.
  if (propNames.empty()) return CString();
  CString names;
  // Names are the program's own property keys; escaped anyway so the text stays JSON.
  for (const CString& name : propNames) names.AppendFormat(u"\"%s\",", JsonEscape(name));
  // Drops the comma after the last name: for a and b the list "a","b", becomes "a","b" and the
  // result is {"propNames":["a","b"]}.
  names = names.Left(names.GetLength() - 1);
  return CString::Formatted(u"{\"propNames\":[%s]}", names);
}

void CProto_AccountManage::GetGeneralConfig(const std::vector<CString>& propNames,
                                            const ResultDelegate& callback, AsyContext* context) {
  ProbeEndpoint();
  const int32_t id = nextId_++;
  if (!pending_.Add(id, context, callback)) {
    delete context;
    return;
  }
  // Uses the raw call because the parameters are ready-made JSON with an array in it. The answer
  // has its own handler, so a plain context with the id is enough and no slot is needed.
  rpc_->CallRaw(rpcUrl_, u"utils.client.getGeneralConfig", BuildGeneralConfigParams(propNames),
                ResultDelegate(this, &CProto_AccountManage::OnGeneralConfig), new AsyContext(id));
}

void CProto_AccountManage::FillAccountAnswer(int slot, const JsonRpcResult& rpc,
                                             AccountAnswer& out) {
  // Resets a reused object, so each early return below leaves Code at -1.
  out = AccountAnswer{};
  // The other slots keep the reply's value and text even when the call failed, so the caller can
  // show the reason. A failed registration check reports only Code -1.
  if (slot != kIsRegistered) {
    out.Value = rpc.Value;
    out.Message = rpc.Text;
  }
  if (rpc.Code != 0) return;
  if (slot == kIsRegistered) {
    if (const CString* v = FindMember(rpc, u"isRegistered")) {
      out.Code = 0;
      // Anything other than the exact text "false" counts as registered, an empty member included.
      out.Value = *v == u"false" ? 0 : 1;
    }
    return;
  }
  if (const CString* v = FindMember(rpc, u"result")) {
    out.Code = 0;
    // Replaces the value copied from the reply above; the message stays.
    out.Value = WToI(v->view());
  }
}

void CProto_AccountManage::FillRegisterAnswer(const JsonRpcResult& rpc, RegisterAnswer& out) {
  out = RegisterAnswer{};
  out.Value = rpc.Value;
  out.Message = rpc.Text;
  if (rpc.Code != 0) return;
  if (const CString* v = FindMember(rpc, u"userId")) out.UserId = *v;
  if (const CString* v = FindMember(rpc, u"phone")) out.Phone = *v;
  if (const CString* v = FindMember(rpc, u"name")) out.Name = *v;
  // Success needs a user id that is not empty. Phone and name are optional and stay empty when
  // absent.
  if (!out.UserId.IsEmpty()) out.Code = 0;
}

void CProto_AccountManage::FillModifyPwdAnswer(const JsonRpcResult& rpc, ModifyPwdAnswer& out) {
  out = ModifyPwdAnswer{};
  out.Value = rpc.Value;
  out.Message = rpc.Text;
  if (rpc.Code != 0) return;
  if (const CString* v = FindMember(rpc, u"userId")) {
    out.Code = 0;
    out.UserId = *v;
  }
}

void CProto_AccountManage::FillGeneralConfigAnswer(const JsonRpcRawResult& rpc,
                                                   GeneralConfigAnswer& out) {
  out = GeneralConfigAnswer{};
  if (rpc.Code != 0) return;
  Json::Value root;
  Json::CharReaderBuilder builder;
  // Bounds the parser's recursion. JsonCpp throws when the nesting goes deeper instead of
  // returning false, hence the try block around the parse.
  builder["stackLimit"] = 64;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  const std::string text = CStringToUtf8(rpc.Text);
  std::string errors;
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) return;
  } catch (const std::exception&) {
    return;  // nested beyond the limit: not an answer
  }
  // Must come before the member lookup, since JsonCpp's operator[] with a name throws on a value
  // that is neither an object nor null.
  if (!root.isObject()) return;
  const Json::Value& props = root["properties"];
  // A missing or null list is a valid answer without properties and gives Code 0; a list of
  // another type leaves Code at -1.
  if (!props.isNull() && !props.isArray()) return;
  out.Code = 0;
  for (const Json::Value& e : props) {
    if (!e.isObject()) continue;
    const Json::Value& name = e["name"];
    const Json::Value& value = e["value"];
    // A name or value that is missing or not a string becomes empty text, and the pair is still
    // added. Only entries that are not objects are dropped.
    out.Properties.emplace_back(Utf8ToCString(name.isString() ? name.asString() : std::string()),
                                Utf8ToCString(value.isString() ? value.asString() : std::string()));
  }
}

bool CProto_AccountManage::ApplyInstallationAnswer(const JsonRpcResult& rpc,
                                                   const CString& runningVersion) {
  UpdateInformation& info = GetUpdateInformation();
  // Cleared even when the call failed, so old log lines do not outlive a new query. The version
  // and download address keep their earlier values until an answer brings new ones.
  info.VersionLogLines.clear();
  if (rpc.Code != 0) return false;
  CString extControl;
  if (const CString* v = FindMember(rpc, u"version")) info.LatestVersion = *v;
  if (const CString* v = FindMember(rpc, u"downloadURL")) info.LatestDownloadUrl = *v;
  if (const CString* v = FindMember(rpc, u"extControl")) extControl = *v;
  if (const CString* v = FindMember(rpc, u"versionLog")) {
    CString rest = *v;
    // The marker ends a line: "a#@!b#@!" gives the two lines a and b. The 3 below is the marker's
    // length.
    for (int at = rest.Find(u"#@!"); at >= 0; at = rest.Find(u"#@!")) {
      info.VersionLogLines.push_back(rest.Left(at));
      rest = rest.Mid(at + 3);
    }
  }
  // Taken from this answer and not from info.LatestVersion, which may still hold the version of an
  // earlier answer and would then force an update this one did not offer.
  const CString offered = FindMember(rpc, u"version") ? *FindMember(rpc, u"version") : CString();
  // Any difference from the running version counts, not only a newer one: running 2.0 with 1.9
  // offered and "force" set gives true.
  return extControl == u"force" && !offered.IsEmpty() &&
         offered.CompareNoCase(runningVersion.GetString()) != 0;
}

void CProto_AccountManage::OnAnswer(CallContext* call, const JsonRpcResult* result) {
  assert(call && result);  // the JSON-RPC client answers every call it took with both
  const JsonRpcResult& rpc = *result;
  switch (call->slot) {
    case kIsRegistered:
    case kApplyCode:
    case kAuthCode: {
      AccountAnswer out;
      FillAccountAnswer(call->slot, rpc, out);
      // Callbacks receive the address of a local variable, so whatever is needed after this
      // function returns has to be copied. The same holds for the other answers.
      pending_.Fire(call->value, &out);
      break;
    }
    case kRegister: {
      RegisterAnswer out;
      FillRegisterAnswer(rpc, out);
      pending_.Fire(call->value, &out);
      break;
    }
    case kModifyPwd: {
      ModifyPwdAnswer out;
      FillModifyPwdAnswer(rpc, out);
      pending_.Fire(call->value, &out);
      break;
    }
    case kInstallation: {
      bool forced = ApplyInstallationAnswer(rpc, ProgramVersionText());
      pending_.Fire(call->value, &forced);
      break;
    }
  }
}

void CProto_AccountManage::OnGeneralConfig(AsyContext* context, const JsonRpcRawResult* result) {
  assert(context && result);  // the JSON-RPC client answers every call it took with both
  GeneralConfigAnswer out;
  FillGeneralConfigAnswer(*result, out);
  pending_.Fire(context->value, &out);
}
