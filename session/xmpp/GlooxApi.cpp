#include "session/xmpp/GlooxApi.h"

#include <tinyxml.h>

#include <atomic>
#include <memory>
#include <vector>

#include "core/app/IApp.h"
#include "core/dispatch/ITrdDispatch.h"
#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "core/xml/XmlRead.h"
#include "platform/base/MessageLoop.h"
#include "platform/base/TextConv.h"
#include "platform/base/TickCount.h"
#include "platform/xmpp/Xamvo.h"
#include "session/proto/IqFormats.h"
#include "session/proto/IqResult.h"
#include "session/proto/ProtocolConstants.h"
#include "session/proto/StanzaHeader.h"

namespace {

std::atomic<int> g_nextHandle{1};
std::atomic<uint32_t> g_checkIntervalMs{GlooxApi::kTimeoutCheckMs};
// The wrapper the component's callbacks deliver to; set between Init and Uninit.
std::atomic<GlooxApi*> g_api{nullptr};
// The listener handle whose thread registers as key 4 (outlives g_api at exit).
std::atomic<int> g_handle{0};

template <typename T>
void FreeRecord(void* p) {
  delete static_cast<T*>(p);
}

// Copies a callback's data and posts it to the UI thread; a callback whose handle is
// not the wrapper's is ignored.
template <typename T>
void Deliver(int handle, void (GlooxApi::*task)(void*), T* record) {
  GlooxApi* api = g_api.load();
  if (!api || handle != api->Handle()) {
    delete record;
    return;
  }
  api->PostToUi(task, record, &FreeRecord<T>);
}

CString FromUtf8(const char* s) { return s ? Utf8ToCString(s) : CString(); }

// The component passes no stanza nested deeper than this; TinyXML would parse a
// deeper one by recursion and in time quadratic in its depth, on the UI thread.
constexpr int kMaxStanzaDepth = 256;

bool TooDeep(const std::string& xml, const char16_t* what) {
  if (!XmlNestsDeeperThan(xml.c_str(), kMaxStanzaDepth)) return false;
  LogPrint(u"Dropped %s nested deeper than %d levels (%d bytes)", what, kMaxStanzaDepth,
           static_cast<int>(xml.size()));
  return true;
}

// On the component's thread: the stanza made sound and parsed, unless it nests too
// deep (then left as it came, without a document).
template <typename Record>
Record* Prepared(Record* record, const char16_t* what) {
  if (record->xml.empty()) return record;
  if (TooDeep(record->xml, what)) {
    record->tooDeep = true;
    return record;
  }
  record->xml = SanitizeXmlText(record->xml);
  record->doc = std::make_shared<TiXmlDocument>();
  record->doc->SetTabSize(0);  // no line and column kept for each node: nobody reads them
  record->doc->Parse(record->xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
  return record;
}

}  // namespace

// C callbacks of the component; they run on its thread.
extern "C" {

static void CbPresence(int handle, const char* jid, const char* resource, int show,
                       const char* status);
static void CbIqAnswer(int handle, const char* xml, int id);
static void CbIqRequestA(int handle, const char* text, const char* xml, unsigned char* handled);
static void CbIqRequestB(int handle, const char* text, const char* xml, unsigned char* handled);
static void CbConnected(int handle, const char* jid);
static void CbDisconnected(int handle, int code);
static void CbProgress(int, int, int) {}
static void CbThreadStart(int handle);
static void CbThreadEnd(int handle);
static void CbMessage(int handle, const char* from, const char* xml);

}  // extern "C"

class GlooxApiAccess {
 public:
  static void Presence(int handle, const char* jid, const char* resource, int show,
                       const char* status) {
    auto* r = new GlooxApi::PresenceRecord{FromUtf8(jid), FromUtf8(resource),
                                           static_cast<uint8_t>(show & 0xFF), FromUtf8(status)};
    Deliver(handle, &GlooxApi::HandlePresence, r);
  }
  static void IqAnswer(int handle, const char* xml, int id) {
    GlooxApi* api = g_api.load();
    GlooxApi::Cap cap;
    if (api && handle == api->Handle() && api->TakeCap(id, cap)) {
      // A list of any length: cut and parsed on a thread of its own, so the stanzas
      // after it on this thread are not held behind it.
      auto* record = new GlooxApi::IqAnswerRecord{xml ? xml : "", id, false, nullptr, 0};
      if (api->PostListAnswer(record, std::move(cap))) return;
      delete record;
    }
    Deliver(handle, &GlooxApi::HandleIqAnswer,
            Prepared(new GlooxApi::IqAnswerRecord{xml ? xml : "", id, false, nullptr},
                     u"an IQ answer"));
  }
  static void IqRequest(int handle, const char* text, const char* xml, unsigned char* handled,
                        int flag) {
    if (handled) *handled = 1;  // the wrapper always answers, from the UI thread
    Deliver(handle, &GlooxApi::HandleIqRequest,
            new GlooxApi::IqRequestRecord{text ? text : "", xml ? xml : "", flag});
  }
  static void Connected(int handle, const char* jid) {
    Deliver(handle, &GlooxApi::HandleConnected,
            new GlooxApi::ConnectRecord{FromUtf8(jid), Xamvo_IsEncrypted(handle) != 0});
  }
  static void Disconnected(int handle, int code) {
    Deliver(handle, &GlooxApi::HandleDisconnected, new GlooxApi::DisconnectRecord{code});
  }
  static void Message(int handle, const char* from, const char* xml) {
    Deliver(handle, &GlooxApi::HandleMessage,
            Prepared(new GlooxApi::MessageRecord{FromUtf8(from), xml ? xml : "", false, nullptr},
                     u"a message"));
  }
  static void ThreadStart(int handle) {
    if (handle != g_handle.load()) return;
    if (ITrdDispatch* dispatcher = GetModule<ITrdDispatch>()) dispatcher->RegisterThread(XmppThread, 0);
  }
  static void ThreadEnd(int handle) {
    // At exit the dispatcher module may already be released: look it up afresh.
    if (handle != g_handle.load()) return;
    if (ITrdDispatch* dispatcher = GetModule<ITrdDispatch>()) dispatcher->UnregisterThread(XmppThread);
  }
};

extern "C" {
static void CbPresence(int h, const char* j, const char* r, int s, const char* st) {
  GlooxApiAccess::Presence(h, j, r, s, st);
}
static void CbIqAnswer(int h, const char* x, int id) { GlooxApiAccess::IqAnswer(h, x, id); }
static void CbIqRequestA(int h, const char* t, const char* x, unsigned char* handled) {
  GlooxApiAccess::IqRequest(h, t, x, handled, 1);
}
static void CbIqRequestB(int h, const char* t, const char* x, unsigned char* handled) {
  GlooxApiAccess::IqRequest(h, t, x, handled, 0);
}
static void CbConnected(int h, const char* j) { GlooxApiAccess::Connected(h, j); }
static void CbDisconnected(int h, int c) { GlooxApiAccess::Disconnected(h, c); }
static void CbThreadStart(int h) { GlooxApiAccess::ThreadStart(h); }
static void CbThreadEnd(int h) { GlooxApiAccess::ThreadEnd(h); }
static void CbMessage(int h, const char* f, const char* x) { GlooxApiAccess::Message(h, f, x); }
}  // extern "C"

GlooxApi::GlooxApi() = default;

GlooxApi::~GlooxApi() {
  *alive_ = nullptr;
  GlooxApi* self = this;
  g_api.compare_exchange_strong(self, nullptr);
}

void GlooxApi::SetTimeoutCheckInterval(uint32_t ms) { g_checkIntervalMs = ms; }

void GlooxApi::Init() {
  handle_ = g_nextHandle.fetch_add(1);
  connected_ = 0;
  uiThread_ = std::this_thread::get_id();
  dispatcher_ = GetModule<ITrdDispatch>();
  timer_ = GetModule<ITimer>();
  timerId_ = timer_->SetTimer(g_checkIntervalMs, MakeDelegate(this, &GlooxApi::CheckTimeouts),
                              ITimer::kRepeatForever, nullptr);
  g_api = this;
  g_handle = handle_;
  // From the end of the exit protocol on, modules start going away: stop delivering.
  if (IApp* app = GetModule<IApp>()) app->OnExitReady.Connect(MakeDelegate(this, &GlooxApi::StopDelivering));
  Xamvo_InitListener(handle_);
  Xamvo_RegFriendListListener(handle_, CbPresence, CbPresence);
  Xamvo_RegIqRequestListener(handle_, CbIqAnswer, CbIqRequestA, CbIqRequestB);
  Xamvo_RegLoginListener(handle_, CbConnected, CbDisconnected, CbProgress, CbThreadStart,
                         CbThreadEnd);
  Xamvo_RegSessionListener(handle_, CbMessage);
  Xamvo_RegIqRequest(handle_, CStringToUtf8(kNsOnlineFile).c_str());
}

void GlooxApi::StopDelivering() {
  GlooxApi* self = this;
  g_api.compare_exchange_strong(self, nullptr);
}

void GlooxApi::Uninit() {
  // Callbacks raised while the listener shuts down are dropped: the modules they
  // would post through may already be released.
  GlooxApi* self = this;
  g_api.compare_exchange_strong(self, nullptr);
  Xamvo_ReleaseListener(handle_);
  // The component's thread is gone: sends still queued never go out.
  toXmpp_.Clear();
  wakeUpDue_ = false;
  // The timer module is released before this one at exit; its window took the timer.
  timerId_ = 0;
}

void GlooxApi::PostToUi(void (GlooxApi::*task)(void*), void* record, void (*free)(void*)) {
  const bool queued = toUi_.Push({MakeDelegate(this, task), record, free}, [this](uint64_t batch) {
    return dispatcher_ && dispatcher_->Post(MakeDelegate(this, &GlooxApi::DrainToUi), UiThread,
                                            reinterpret_cast<void*>(batch), TaskDelegate(),
                                            XmppThread);
  });
  if (!queued) free(record);
}

void GlooxApi::DrainToUi(void* batch) {
  ++deliveryRuns_;
  toUi_.Drain(reinterpret_cast<uintptr_t>(batch));
  --deliveryRuns_;
  OnRunEnd.Fire();
}

void GlooxApi::DrainToXmpp(void* batch) {
  toXmpp_.Drain(reinterpret_cast<uintptr_t>(batch));
  SendGathered();
}

int GlooxApi::Login(const CString& user, const CString& password, const CString& server, int port,
                    bool allowUnencrypted) {
  const CString jid = user + u"@" + server + u"/" + kResourcePc;
  BeforeDirectCall();
  // Whatever the process-wide default, a login of the program never goes without TLS
  // unless the user allowed it for this server.
  Xamvo_SetLoginTlsPolicy(handle_, allowUnencrypted ? XAMVO_TLS_OPTIONAL : XAMVO_TLS_REQUIRED);
  return Xamvo_Login(handle_, CStringToUtf8(jid).c_str(), CStringToUtf8(server).c_str(),
                     CStringToUtf8(password).c_str(), port);
}

int GlooxApi::Logout() {
  BeforeDirectCall();
  return Xamvo_Logout(handle_);
}

int GlooxApi::PostSend(void (GlooxApi::*task)(void*), const CString& xml, int id) {
  auto* record = new SendRecord{CStringToUtf8(xml), id};
  const bool queued = toXmpp_.Push({MakeDelegate(this, task), record, &FreeRecord<SendRecord>},
                                   [this](uint64_t batch) { return WakeXmpp(batch); });
  if (queued) return 1;
  delete record;
  return 0;
}

bool GlooxApi::WakeXmpp(uint64_t batch) {
  if (!dispatcher_) return false;
  // The turn's first send goes at once (a single message waits for nothing); the ones
  // after it, while the thread is still woken for that one or has taken it already,
  // wait for the turn's end and share one wake-up.
  if (std::this_thread::get_id() == uiThread_ && turnEndAsked_) {
    dueBatch_ = batch;
    wakeUpDue_ = true;
    return true;
  }
  if (std::this_thread::get_id() == uiThread_) {
    turnEndAsked_ = RunAtTurnEnd([alive = alive_] {
      if (GlooxApi* api = *alive) {
        api->turnEndAsked_ = false;
        api->WakeXmppNow();
      }
    });
  }
  return dispatcher_->Post(MakeDelegate(this, &GlooxApi::DrainToXmpp), XmppThread,
                           reinterpret_cast<void*>(batch), TaskDelegate(), UiThread);
}

void GlooxApi::WakeXmppNow() {
  if (!wakeUpDue_) return;
  wakeUpDue_ = false;
  if (dispatcher_ &&
      dispatcher_->Post(MakeDelegate(this, &GlooxApi::DrainToXmpp), XmppThread,
                        reinterpret_cast<void*>(dueBatch_), TaskDelegate(), UiThread)) {
    return;
  }
  // No thread to take them (as a refused hand-over): what waits is dropped.
  toXmpp_.Clear();
}

int GlooxApi::SendPresence(const CString& xml) {
  return PostSend(&GlooxApi::DoSendPresence, xml, 0);
}

void GlooxApi::SendMessageSession(const CString& a, const CString& b, const CString& c,
                                  const CString& d, const CString& e) {
  BeforeDirectCall();
  Xamvo_SendMessageSession(handle_, CStringToUtf8(a).c_str(), CStringToUtf8(b).c_str(),
                           CStringToUtf8(c).c_str(), CStringToUtf8(d).c_str(),
                           CStringToUtf8(e).c_str());
}

void GlooxApi::CloseMessageSession(const CString& text) {
  BeforeDirectCall();
  Xamvo_CloseMessageSession(handle_, CStringToUtf8(text).c_str());
}

int GlooxApi::CloseAllMessageSession() {
  BeforeDirectCall();
  return Xamvo_CloseAllMessageSession(handle_);
}

int GlooxApi::SendIq(const CString& xml, const ResultDelegate& answer, AsyContext* context,
                     int timeoutMs) {
  const int id = NextRequestId();
  if (!requests_.Add(id, context, answer)) {
    delete context;
    return 0;
  }
  pending_[id] = PendingIq{id, xml, GetTickCount(), timeoutMs};
  // A failed post is noticed by the request's time-out, like a send the component
  // could not perform.
  return PostSend(&GlooxApi::DoSendIq, xml, id);
}

int GlooxApi::SendListIq(const CString& xml, const ListCap& cap, const ResultDelegate& answer,
                         AsyContext* context, int timeoutMs) {
  const int id = NextRequestId();
  if (!requests_.Add(id, context, answer)) {
    delete context;
    return 0;
  }
  pending_[id] = PendingIq{id, xml, GetTickCount(), timeoutMs};
  {
    std::lock_guard<std::mutex> lock(capsLock_);
    caps_[id] = Cap{cap.itemLevel, cap.itemName ? cap.itemName : "", cap.keep};
  }
  return PostSend(&GlooxApi::DoSendIq, xml, id);
}

bool GlooxApi::TakeCap(int id, Cap& out) {
  std::lock_guard<std::mutex> lock(capsLock_);
  auto it = caps_.find(id);
  if (it == caps_.end()) return false;
  out = std::move(it->second);
  caps_.erase(it);
  return true;
}

bool GlooxApi::PostListAnswer(IqAnswerRecord* record, Cap cap) {
  if (!dispatcher_) return false;
  auto* list = new ListAnswerRecord{record, std::move(cap), handle_};
  if (dispatcher_->Post(TaskDelegate(nullptr, &GlooxApi::PrepareListAnswer), NewThread, list,
                        TaskDelegate(), XmppThread))
    return true;
  delete list;
  return false;
}

void GlooxApi::PrepareListAnswer(void*, void* p) {
  std::unique_ptr<ListAnswerRecord> list(static_cast<ListAnswerRecord*>(p));
  IqAnswerRecord* record = list->record;
  if (!record->xml.empty() && !TooDeep(record->xml, u"an IQ answer")) {
    record->xml = KeepFirstXmlElements(SanitizeXmlText(record->xml), list->cap.itemLevel,
                                       list->cap.itemName.c_str(), list->cap.keep,
                                       &record->dropped);
  }
  Deliver(list->handle, &GlooxApi::HandleIqAnswer, Prepared(record, u"an IQ answer"));
}

int GlooxApi::SendIqRaw(const CString& xml, int id) {
  BeforeDirectCall();
  return Xamvo_SendIq(handle_, CStringToUtf8(xml).c_str(), id);
}

int GlooxApi::SendXml(const CString& xml) { return PostSend(&GlooxApi::DoSendXml, xml, 0); }

int GlooxApi::GetStreamError() { return Xamvo_GetStreamError(handle_); }

void GlooxApi::DoSendIq(void* p) {
  std::unique_ptr<SendRecord> record(static_cast<SendRecord*>(p));
  SendGathered();  // what was handed over before goes first
  Xamvo_SendIq(handle_, record->xml.c_str(), record->id);
}

void GlooxApi::DoSendPresence(void* p) {
  std::unique_ptr<SendRecord> record(static_cast<SendRecord*>(p));
  SendGathered();
  Xamvo_SendPresence(handle_, record->xml.c_str());
}

// A burst of messages handed over in one wake-up goes out in one write (one TLS record
// and one system call, not one per stanza).
void GlooxApi::DoSendXml(void* p) {
  std::unique_ptr<SendRecord> record(static_cast<SendRecord*>(p));
  if (gathered_.size() + record->xml.size() > kGatheredMax) SendGathered();
  gathered_ += record->xml;
  gatheredParts_.push_back(std::move(record->xml));
  if (gathered_.size() >= kGatheredMax) SendGathered();
}

void GlooxApi::SendGathered() {
  if (gatheredParts_.empty()) return;
  std::vector<std::string> parts;
  parts.swap(gatheredParts_);
  std::string text;
  text.swap(gathered_);
  // The component refuses text that is not whole stanzas: one such stanza does not
  // take the others with it.
  if (Xamvo_SendXml(handle_, text.c_str()) || parts.size() == 1) return;
  for (const std::string& part : parts) Xamvo_SendXml(handle_, part.c_str());
}

void GlooxApi::HandleConnected(void* p) {
  std::unique_ptr<ConnectRecord> record(static_cast<ConnectRecord*>(p));
  connected_ = 1;
  encrypted_ = record->encrypted;
  OnConnect.Fire(record->jid);
}

void GlooxApi::HandleDisconnected(void* p) {
  std::unique_ptr<DisconnectRecord> record(static_cast<DisconnectRecord*>(p));
  connected_ = 0;
  // The answers to what was asked on the ended connection can no longer come: the
  // requests fail now rather than at their time-outs.
  std::vector<int> lost;
  for (const auto& [id, iq] : pending_) lost.push_back(id);
  pending_.clear();
  OnDisConnect.Fire(record->code);
  for (int id : lost) {
    IqResult result;  // Code -1, empty texts, no Root
    requests_.Fire(id, &result);
  }
}

void GlooxApi::HandleMessage(void* p) {
  std::unique_ptr<MessageRecord> record(static_cast<MessageRecord*>(p));
  if (!record->doc) return;  // empty or too deep
  const TiXmlDocument& doc = *record->doc;
  const TiXmlElement* stanza = doc.RootElement();
  if (doc.Error() || !stanza) return;
  StanzaHeader header;
  ParseStanzaHeader(stanza, header);
  const CString text = Utf8ToCString(record->xml);
  OnMsg.Fire(&header, stanza, &text);
}

void GlooxApi::HandleIqAnswer(void* p) {
  std::unique_ptr<IqAnswerRecord> record(static_cast<IqAnswerRecord*>(p));
  if (record->tooDeep) record->xml.clear();  // answers as a failure
  auto it = pending_.find(record->id);
  if (it != pending_.end()) {
    TiXmlDocument none;
    IqResult result;
    FillIqResult(record->xml, record->doc ? *record->doc : none, result);
    result.DroppedItems = record->dropped;
    if (result.Code != 0) {
      LogText(u"Dump Error Iq:");
      LogText(it->second.request);
      LogText(Utf8ToCString(record->xml));
    }
    pending_.erase(it);
    requests_.Fire(record->id, &result);
  }
  OnIqResult.Fire(&record->xml, record->id);
}

void GlooxApi::HandleIqRequest(void* p) {
  std::unique_ptr<IqRequestRecord> record(static_cast<IqRequestRecord*>(p));
  if (TooDeep(record->xml, u"an IQ request")) return;
  record->xml = SanitizeXmlText(record->xml);
  TiXmlDocument doc;
  doc.Parse(record->xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
  const TiXmlElement* iq = doc.RootElement();
  StanzaHeader header;
  if (iq) ParseIqRequestHeader(iq, Utf8ToCString(record->text), header);
  int handled = 0;
  OnIqRequest.Fire(&header, &record->xml, &handled);
  if (handled) return;
  CString reply;
  BuildIqError(header, IqRefusal::kServiceUnavailable, reply);
  SendXml(reply);
}

void GlooxApi::HandlePresence(void* p) {
  std::unique_ptr<PresenceRecord> record(static_cast<PresenceRecord*>(p));
  OnPresence.Fire(&record->jid, &record->resource, record->show, &record->status);
}

void GlooxApi::CheckTimeouts(AsyContext*, const TimerInfo*) {
  const uint32_t now = GetTickCount();
  std::vector<int> expired;
  for (auto it = pending_.begin(); it != pending_.end();) {
    const int32_t elapsed = static_cast<int32_t>(now - it->second.sendTime);
    if (elapsed > it->second.timeoutMs) {
      LogPrint(u"Iq Time Out: %s", it->second.request);
      expired.push_back(it->first);
      Cap unused;
      TakeCap(it->first, unused);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  for (int id : expired) {
    IqResult result;  // Code -1, empty texts, no Root
    requests_.Fire(id, &result);
  }
}
