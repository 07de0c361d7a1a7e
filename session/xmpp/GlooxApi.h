#pragma once
// IRuvClient over the XMPP component. The component calls back on its own thread
// (dispatcher key 4); every callback copies its data into a heap record and posts it
// to the UI thread, which owns the request table, the pending IQs and all signals.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/module/IModule.h"
#include "core/timer/ITimer.h"
#include "session/xmpp/HandOverQueue.h"
#include "session/xmpp/IRuvClient.h"

class ITrdDispatch;
class TiXmlDocument;

class GlooxApi : public IRuvClient, public ModuleBase<GlooxApi> {
 public:
  static constexpr uint32_t kTimeoutCheckMs = 1000;

  GlooxApi();
  ~GlooxApi() override;
  void Init() override;
  void Uninit() override;

  int Login(const CString& user, const CString& password, const CString& server, int port,
            bool allowUnencrypted) override;
  int Logout() override;
  int SendPresence(const CString& xml) override;
  void SendMessageSession(const CString& a, const CString& b, const CString& c, const CString& d,
                          const CString& e) override;
  void CloseMessageSession(const CString& text) override;
  int CloseAllMessageSession() override;
  int SendIq(const CString& xml, const ResultDelegate& answer, AsyContext* context,
             int timeoutMs) override;
  int SendListIq(const CString& xml, const ListCap& cap, const ResultDelegate& answer,
                 AsyContext* context, int timeoutMs) override;
  int SendIqRaw(const CString& xml, int id) override;
  int SendXml(const CString& xml) override;
  int GetStreamError() override;
  int IsConnected() override { return connected_; }
  int IsEncrypted() override { return connected_ && encrypted_; }
  bool InDeliveryRun() const override { return deliveryRuns_ > 0; }

  int Handle() const { return handle_; }
  // Tests: how often pending IQs are checked for their time-out (before Init).
  static void SetTimeoutCheckInterval(uint32_t ms);
  size_t PendingCount() const { return pending_.size(); }
  // Records handed to the UI thread and not yet taken (tests that let a burst pile up).
  size_t QueuedToUi() { return toUi_.Size(); }
  bool WaitQueuedToUi(size_t count, std::chrono::milliseconds limit) {
    return toUi_.WaitForSize(count, limit);
  }

  // Records crossing from the component's thread; public for the C callbacks.
  struct SendRecord {
    std::string xml;  // UTF-8
    int id = 0;
  };
  struct ConnectRecord {
    CString jid;
    bool encrypted = false;
  };
  struct DisconnectRecord { int code = 0; };
  // A message or IQ answer comes already made sound and parsed (on the component's
  // thread: a large stanza costs the UI thread nothing to read); tooDeep: left unparsed.
  struct MessageRecord {
    CString from;
    std::string xml;
    bool tooDeep = false;
    std::shared_ptr<TiXmlDocument> doc;
  };
  struct IqAnswerRecord {
    std::string xml;
    int id = 0;
    bool tooDeep = false;
    std::shared_ptr<TiXmlDocument> doc;
    size_t dropped = 0;  // list items left out (a capped request's answer)
  };
  // The cap of a list request: the component's thread looks it up for the answer.
  struct Cap {
    int itemLevel = 0;
    std::string itemName;
    size_t keep = 0;
  };
  bool TakeCap(int id, Cap& out);
  // Records the list answer goes to a thread of its own to be cut and parsed.
  struct ListAnswerRecord {
    IqAnswerRecord* record = nullptr;
    Cap cap;
    int handle = 0;
  };
  // On that thread: cuts and parses the answer, then hands it to the UI thread. Uses
  // nothing of the wrapper, which may be gone by then (the hand-over checks).
  static void PrepareListAnswer(void* unused, void* record);
  // Hands a list answer to a thread of its own; false when none could be had.
  bool PostListAnswer(IqAnswerRecord* record, Cap cap);
  struct IqRequestRecord { std::string text, xml; int flag = 0; };
  struct PresenceRecord { CString jid, resource; uint8_t show = 0; CString status; };

  void PostToUi(void (GlooxApi::*task)(void*), void* record, void (*free)(void*));

 private:
  friend class GlooxApiAccess;  // the component's C callbacks

  struct PendingIq {
    int id;
    CString request;
    uint32_t sendTime;
    int timeoutMs;
  };

  int PostSend(void (GlooxApi::*task)(void*), const CString& xml, int id);
  // The wake-up of the component's thread for the sends queued under `batch`: at once,
  // except from the UI thread after its turn's first (then once the turn ends: a burst of
  // sends is two wake-ups).
  bool WakeXmpp(uint64_t batch);
  // Posts the wake-up a turn's end still owes, at once (before a direct hand-over, which
  // must not overtake what was queued before it).
  void WakeXmppNow();
  // Handed over directly: what is queued before goes first.
  void BeforeDirectCall() {
    WakeXmppNow();
    toXmpp_.Barrier();
  }
  // Wake-ups of the hand-over queues, on the receiving thread (argument: the batch).
  void DrainToUi(void* batch);
  void DrainToXmpp(void* batch);
  void DoSendIq(void* record);
  void DoSendPresence(void* record);
  void DoSendXml(void* record);
  // Sends the stanzas gathered by DoSendXml in one write to the component.
  void SendGathered();

  void HandleConnected(void* record);
  void HandleDisconnected(void* record);
  void HandleMessage(void* record);
  void HandleIqAnswer(void* record);
  void HandleIqRequest(void* record);
  void HandlePresence(void* record);
  void CheckTimeouts(AsyContext* context, const TimerInfo* info);
  void StopDelivering();

  int handle_ = 0;
  int connected_ = 0;
  bool encrypted_ = false;  // the connection runs over TLS
  ITrdDispatch* dispatcher_ = nullptr;
  ITimer* timer_ = nullptr;
  uint32_t timerId_ = 0;
  RequestTable requests_;
  // Callback records on their way to the UI thread, sends on their way to the
  // component's thread: in order, one wake-up per burst.
  HandOverQueue toUi_;
  HandOverQueue toXmpp_;
  // The UI thread's wake-up of the component's thread that waits for its turn's end.
  std::thread::id uiThread_;
  bool wakeUpDue_ = false;
  bool turnEndAsked_ = false;  // the turn's first wake-up went, its end is awaited
  uint64_t dueBatch_ = 0;
  std::shared_ptr<GlooxApi*> alive_ = std::make_shared<GlooxApi*>(this);  // cleared when gone
  int deliveryRuns_ = 0;  // DrainToUi calls under way (a handler's nested loop adds one)
  // Stanzas of one wake-up of the component's thread, sent together at its end (or
  // before a send of another kind, or once they fill kGatheredMax); that thread only.
  static constexpr size_t kGatheredMax = 64 * 1024;
  std::string gathered_;
  std::vector<std::string> gatheredParts_;
  std::map<int, PendingIq> pending_;
  std::mutex capsLock_;
  std::map<int, Cap> caps_;  // by request id, until the answer or its time-out
};
