#pragma once
// The IM protocol layer module. UI thread only: every operation, the receipt timer
// and the stanza handler run there; outgoing stanzas are handed to IRuvClient, which
// sends them on the XMPP thread.
//
// Own-device copies are taken only from the server side (the user's domain or its
// message service). Receipts and "processed" events are also taken from the peer
// the message went to, as a server may relay them from the peer's client; from
// anyone else they are ignored and logged.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/module/IModule.h"
#include "core/timer/ITimer.h"
#include "im/msgformat/ImContentParser.h"
#include "im/msgformat/ImHtmlSerializer.h"
#include "im/msgformat/ImWyRichSerializer.h"
#include "im/msgformat/ImXNodeSerializer.h"
#include "im/proto/IProto_Im.h"

class ICtrl_UserSession;
class IData_UserSession;
class IRuvClient;
struct StanzaHeader;

class CProto_Im : public IProto_Im, public ModuleBase<CProto_Im> {
 public:
  static constexpr uint32_t kReceiptCheckMs = 20000;
  static constexpr uint32_t kReceiptLimitMs = 21000;
  static constexpr int kArchiveTimeoutMs = 40000;

  CProto_Im();
  ~CProto_Im() override;

  // Tests shorten the receipt check; takes effect at the next Init.
  static void SetReceiptTiming(uint32_t checkIntervalMs, uint32_t limitMs);
  static void ResetReceiptTiming() {
    SetReceiptTiming(kReceiptCheckMs, kReceiptLimitMs);
    SetArchiveTimeout(kArchiveTimeoutMs);
  }
  // Tests shorten the archive queries' time-out.
  static void SetArchiveTimeout(int ms) { archiveTimeoutMs_ = ms; }

  // Starts the receipt timer, which runs for the life of the program (the timer
  // module is registered, and so released, before this one).
  void Init() override;

  void QueryHistory(const HistoryQuery& query) override {}
  void QueryArchivesById(const std::vector<CString>& ids, const ResultDelegate& callback,
                         AsyContext* context) override;
  void QueryArchive(const ArchiveQuery& query) override;
  int SendMsg(const ImMsg& msg, const ResultDelegate& callback, AsyContext* context) override;
  void SendProcessed(const std::vector<CString>& msgIds,
                     const std::vector<CString>& withs) override;
  void RequestOffline() override;
  bool InReceiveRun() const override;

  // Fails every message pending for the limit or longer (the timer's work).
  void CheckReceipts();
  size_t PendingCount() const { return pending_.size(); }

  // Envelope and reader chain: 1 when the stanza was a chat message some reader took.
  int DecodeStanza(const StanzaHeader& header, const TiXmlElement* message, ImMsg& out);
  // The archive elements under an answer's archives element, decoded in order.
  void ParseArchives(const TiXmlElement* archives, std::vector<ArchivedMessage>& out);

 private:
  class ArchiveContext;

  void OnStanza(const StanzaHeader* header, const TiXmlElement* stanza, const CString* xml);
  void OnRunEnd() { ReceivedDue.Fire(); }
  void OnReceiptTimer(AsyContext* context, const TimerInfo* info);
  void OnArchiveAnswer(AsyContext* context, void* result);
  void SendArchiveIq(const CString& payload, const char* answerPath, const ResultDelegate& callback,
                     AsyContext* context);
  bool IsFromServerSide(const CString& from) const;
  // The stamp of the first delay the server wrote (its from names the server); empty
  // when there is none.
  CString ServerDelayStamp(const TiXmlElement* stanza) const;
  static bool IsFromPeer(const CString& from, const CString& peer);
  bool KeepPeersOwn(const CString& peer, std::vector<CString>& ids,
                    std::vector<CString>& withs) const;
  void OnReceipt(const CString& from, const TiXmlElement* stanza);

  ImHtmlSerializer html_;
  ImXNodeSerializer xnode_;
  ImWyRichSerializer rich_;
  std::vector<std::unique_ptr<ImContentParser>> readers_;
  RequestTable requests_;
  std::map<CString, ImMsg> pending_;

  ICtrl_UserSession* session_ = nullptr;
  IData_UserSession* data_ = nullptr;
  ITimer* timer_ = nullptr;
  IRuvClient* client_ = nullptr;
  uint32_t timerId_ = 0;
  uint32_t limitMs_ = kReceiptLimitMs;

  static inline uint32_t checkIntervalMs_ = kReceiptCheckMs;
  static inline uint32_t configuredLimitMs_ = kReceiptLimitMs;
  static inline int archiveTimeoutMs_ = kArchiveTimeoutMs;
};
