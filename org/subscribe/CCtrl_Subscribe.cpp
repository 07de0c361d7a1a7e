/*
 * Caches presence by user and resource, from pushes and from request answers, and remembers which
 * users GetPresence subscribed. Subscribing requests wrap the caller's callback in a CbContext,
 * which OnPresenceResult unwraps after updating the cache. Pushes and answers are cached at once
 * but announced only while notify_ is set, from OnDataPrepared until logout. A disconnect empties
 * the cache but keeps the subscribed set, from which OnConnect subscribes again.
 */
#include "org/subscribe/CCtrl_Subscribe.h"

#include <cassert>

#include "core/config/IConfig.h"
#include "core/module/ModuleRegistry.h"
#include "org/subscribe/IProto_Subscribe.h"
#include "session/proto/ProtocolConstants.h"
#include "session/usersession/ICtrl_UserSession.h"

namespace {

constexpr char16_t kIsFirstLoginKey[] = u"User_Profile.IsFirstLogin";

IniFile* UserConfig() {
  IConfig* config = GetModule<IConfig>();
  return config ? config->GetUserConfig() : nullptr;
}

}  // namespace

void CCtrl_Subscribe::Init() {
  proto_ = GetModule<IProto_Subscribe>();
  session_ = GetModule<ICtrl_UserSession>();
  if (proto_) proto_->OnPresence.Connect(MakeDelegate(this, &CCtrl_Subscribe::OnPresenceChanged));
  if (!session_) return;
  session_->OnLogin.Connect(MakeDelegate(this, &CCtrl_Subscribe::OnLogin));
  session_->OnLogout.Connect(MakeDelegate(this, &CCtrl_Subscribe::OnLogout));
  session_->OnConnect.Connect(MakeDelegate(this, &CCtrl_Subscribe::OnConnect));
  session_->OnDisConnect.Connect(MakeDelegate(this, &CCtrl_Subscribe::OnDisConnect));
  session_->OnDataPrepared.Connect(MakeDelegate(this, &CCtrl_Subscribe::OnDataPrepared));
  // Registered for both graphs, so the own presence is sent after a reconnect as well as after a
  // login.
  for (int graph : {kLoginGraph, kReconnectGraph}) {
    session_->AddJob(graph, {kDataOfflineMessages},
                     MakeDelegate(this, &CCtrl_Subscribe::OnLoginDataJob), 0);
  }
}

void CCtrl_Subscribe::Uninit() {
  if (proto_)
    proto_->OnPresence.Disconnect(MakeDelegate(this, &CCtrl_Subscribe::OnPresenceChanged));
}

int CCtrl_Subscribe::GetPresence(const CString& jid, PresenceInfo& out) {
  // Only the first call for a jid sends a request. Until a presence is cached the result is 0 and
  // out stays untouched.
  if (!subscribed_.count(jid)) {
    if (proto_) proto_->subscribeUsers({jid}, Own(), nullptr);
    subscribed_.insert(jid);
  }
  auto it = presences_.find(jid);
  if (it == presences_.end()) return 0;
  out = it->second;
  return 1;
}

void CCtrl_Subscribe::SendOwnPresence(const CString& show) {
  if (!proto_) return;
  // The flag is cleared in memory and in the user's configuration, so later sends, in this session
  // or after another login, go out as normal.
  if (firstLogin_ == 1) {
    firstLogin_ = 0;
    if (IniFile* ini = UserConfig()) ini->SetInt(kIsFirstLoginKey, 0);
    proto_->SendPresence(show, u"localFirstLogin");
  } else {
    proto_->SendPresence(show, u"normal");
  }
}

void CCtrl_Subscribe::GetChatRoomPresences(const std::vector<CString>& roomJids,
                                           const ResultDelegate& callback, AsyContext* context) {
  // The context is taken over by this call: with no protocol to hand it to, it is freed here and
  // the callback is not called.
  if (!proto_) return void(delete context);
  proto_->getChatRoomPresences(roomJids, Own(), new CbContext(callback, context));
}

void CCtrl_Subscribe::SubscribeUsers(const std::vector<CString>& jids,
                                     const ResultDelegate& callback, AsyContext* context) {
  if (!proto_) return void(delete context);
  proto_->subscribeUsers(jids, Own(), new CbContext(callback, context));
}

void CCtrl_Subscribe::SubscribeTopContacts(const ResultDelegate& callback, AsyContext* context) {
  if (!proto_) return void(delete context);
  proto_->subscribeTopContacts(Own(), new CbContext(callback, context));
}

void CCtrl_Subscribe::QueryChatRoomPresences(const std::vector<CString>& roomJids,
                                             const ResultDelegate& callback, AsyContext* context) {
  if (!proto_) return void(delete context);
  // The callback goes to the protocol unwrapped, so this answer bypasses OnPresenceResult and
  // leaves the cache as it was.
  proto_->getChatRoomPresences(roomJids, callback, context);
}

void CCtrl_Subscribe::QueryUserPresences(const std::vector<CString>& jids,
                                         const ResultDelegate& callback, AsyContext* context) {
  if (!proto_) return void(delete context);
  proto_->getUserPresences(jids, callback, context);
}

void CCtrl_Subscribe::QueryTopContactPresences(const ResultDelegate& callback,
                                               AsyContext* context) {
  if (!proto_) return void(delete context);
  proto_->getTopContactPresences(callback, context);
}

void CCtrl_Subscribe::OnPresenceChanged(CString jid, CString resource, CString show) {
  PresenceInfo& entry = presences_[jid];
  auto it = entry.Shows.find(resource);
  // An unknown resource counts as having an empty show, so a first push with an empty show ends at
  // the comparison below, as does a repeated one.
  const CString old = it == entry.Shows.end() ? CString() : it->second;
  if (old == show) return;
  entry.Shows[resource] = show;
  if (notify_) OnPresence.Fire(jid, resource, show);
}

void CCtrl_Subscribe::OnPresenceResult(AsyContext* context, PresenceResult* answer) {
  assert(answer);  // the protocol answers every request with a result, failed or not
  const PresenceResult& result = *answer;
  for (const PresenceItem& item : result.Items) {
    // Unlike a push, an item is not compared with the cached value: it is announced even when
    // nothing changed.
    presences_[item.Jid].Shows[item.Resource] = item.Show;
    if (notify_) OnPresence.Fire(item.Jid, item.Resource, item.Show);
  }
  // A null context, as GetPresence passes, gives a null cb here, so the answer then only updates
  // the cache.
  auto* cb = dynamic_cast<CbContext*>(context);
  if (cb && !cb->Callback.IsEmpty()) cb->Callback(cb->Caller, answer);
}

void CCtrl_Subscribe::OnLogin() {
  IniFile* ini = UserConfig();
  // A missing value or configuration counts as a first login.
  firstLogin_ = ini ? ini->GetInt(kIsFirstLoginKey, 1) : 1;
}

void CCtrl_Subscribe::OnLogout(int) {
  notify_ = false;
  presences_.clear();
  subscribed_.clear();
}

void CCtrl_Subscribe::OnConnect() {
  if (!proto_) return;
  proto_->subscribeUsers({subscribed_.begin(), subscribed_.end()}, Own(), nullptr);
  // Whatever was cached before the connection is dropped; the answers and pushes that follow fill
  // the cache anew.
  presences_.clear();
  proto_->subscribeTopContacts(ResultDelegate(this, &CCtrl_Subscribe::OnDroppedResult), nullptr);
}

void CCtrl_Subscribe::OnDisConnect(int) {
  presences_.clear();
  // Copied because a handler may call GetPresence, which can insert into subscribed_ during the
  // loop. The cache is already empty, so such a handler finds no old presence.
  const std::vector<CString> jids(subscribed_.begin(), subscribed_.end());
  for (const CString& jid : jids) OnPresence.Fire(jid, kResourcePc, kShowUnavailable);
}

void CCtrl_Subscribe::OnDataPrepared(int, int value) {
  // Other values do not lower the flag; OnLogout does that.
  if (value == 1) notify_ = true;
}

void CCtrl_Subscribe::OnLoginDataJob(int32_t, int32_t*) {
  SendOwnPresence(kShowChat);
  if (session_) session_->DataPrePared(kDataSubscriptions);
}
