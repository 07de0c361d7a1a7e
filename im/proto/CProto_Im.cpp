#include "im/proto/CProto_Im.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "core/text/Guid.h"
#include "core/text/LocalDateTimes.h"
#include "im/msgformat/ImHtmlParser.h"
#include "im/msgformat/ImPubAccBroadcastParser.h"
#include "im/msgformat/ImStdParser.h"
#include "im/msgformat/ImWyRichParser.h"
#include "im/msgformat/ImXNodeParser.h"
#include "im/msgformat/MessageEnvelope.h"
#include "im/proto/ImProtoTexts.h"
#include "im/storage/IStorage_Im.h"
#include "platform/base/TextConv.h"
#include "session/proto/IqFormats.h"
#include "session/proto/IqResult.h"
#include "session/proto/ProtoHelpers.h"
#include "session/proto/ProtocolConstants.h"
#include "session/proto/StanzaHeader.h"
#include "session/records/JidParts.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "session/usersession/IData_UserSession.h"
#include "session/xmpp/IRuvClient.h"

namespace {

constexpr char16_t kReceiptNs[] = u"urn:xmpp:receipts";

// The stamp of the first delay child that has one; empty when none does.
CString DelayStamp(const TiXmlElement* stanza) {
  for (const TiXmlElement* d = stanza->FirstChildElement("delay"); d;
       d = d->NextSiblingElement("delay")) {
    const char* stamp = d->Attribute("stamp");
    if (stamp && *stamp) return Utf8ToCString(stamp);
  }
  return CString();
}

CString AttrOf(const TiXmlElement* e, const char* name) {
  const char* v = e ? e->Attribute(name) : nullptr;
  return v ? Utf8ToCString(v) : CString();
}

// The server's time of an archive element, as a message read from it gets it, also
// when the message cannot be read.
Poco::LocalDateTime ArchiveEntryTime(const TiXmlElement* archive) {
  const TiXmlElement* content = archive->FirstChildElement("content");
  const TiXmlElement* message = content ? content->FirstChildElement("message") : nullptr;
  if (!message) return MinLocalDateTime();
  for (const TiXmlElement* d = message->FirstChildElement("delay"); d;
       d = d->NextSiblingElement("delay")) {
    const CString stamp = AttrOf(d, "stamp");
    if (!stamp.IsEmpty()) return IsoTextToLocalDateTime(stamp);
  }
  return MinLocalDateTime();
}

}  // namespace

// The request number of one archive query and where its answer's list lies.
class CProto_Im::ArchiveContext : public AsyContext {
 public:
  ArchiveContext(int32_t requestId, const char* path) : AsyContext(requestId), path(path) {}
  const char* path;
};

CProto_Im::CProto_Im() {
  if (readers_.empty()) {
    readers_.push_back(std::make_unique<ImHtmlParser>());
    readers_.push_back(std::make_unique<ImXNodeParser>());
    readers_.push_back(std::make_unique<ImWyRichParser>());
    readers_.push_back(std::make_unique<ImPubAccBroadcastParser>());
    readers_.push_back(std::make_unique<ImStdParser>());
  }
}

CProto_Im::~CProto_Im() = default;

void CProto_Im::SetReceiptTiming(uint32_t checkIntervalMs, uint32_t limitMs) {
  checkIntervalMs_ = checkIntervalMs;
  configuredLimitMs_ = limitMs;
}

void CProto_Im::Init() {
  session_ = GetModule<ICtrl_UserSession>();
  data_ = GetModule<IData_UserSession>();
  timer_ = GetModule<ITimer>();
  client_ = GetModule<IRuvClient>();
  limitMs_ = configuredLimitMs_;
  if (timer_) {
    timerId_ = timer_->SetTimer(checkIntervalMs_, MakeDelegate(this, &CProto_Im::OnReceiptTimer),
                                ITimer::kRepeatForever, nullptr);
  }
  if (client_) {
    client_->OnMsg.Connect(MakeDelegate(this, &CProto_Im::OnStanza));
    client_->OnRunEnd.Connect(MakeDelegate(this, &CProto_Im::OnRunEnd));
  }
}

bool CProto_Im::InReceiveRun() const { return client_ && client_->InDeliveryRun(); }

int CProto_Im::SendMsg(const ImMsg& msg, const ResultDelegate& callback, AsyContext* context) {
  ImMsg sent = msg;
  sent.DateTime = GetServerNow();
  if (!pending_.emplace(sent.Id, sent).second) return 0;
  if (!requests_.AddByKey(sent.Id, context, callback)) delete context;

  CString stanza;
  if (!rich_.Serialize(sent, stanza) && !xnode_.Serialize(sent, stanza)) {
    html_.Serialize(sent, stanza);
  }
  if (client_) client_->SendXml(stanza);
  return 1;
}

void CProto_Im::OnReceiptTimer(AsyContext*, const TimerInfo*) { CheckReceipts(); }

void CProto_Im::CheckReceipts() {
  if (!session_ || session_->IsLogin() == 0) return;
  const Poco::LocalDateTime now = GetServerNow();
  std::vector<ImMsg> expired;
  for (auto it = pending_.begin(); it != pending_.end();) {
    const Poco::Timespan age = now - it->second.DateTime;
    if (age.totalMilliseconds() >= static_cast<int64_t>(limitMs_)) {
      expired.push_back(std::move(it->second));
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  // A callback may send again (a resend), so the map is left alone while they run.
  for (ImMsg& msg : expired) {
    SendResult result;
    result.Code = -1;
    result.Time = Poco::LocalDateTime();
    result.Msg = std::move(msg);
    requests_.FireByKey(result.Msg.Id, &result);
  }
}

bool CProto_Im::IsFromServerSide(const CString& from) const {
  return data_ && IsFromOwnService(from, data_->GetLoginInfo().Domain, kServiceMessage, true);
}

// A peer speaks only for its own conversation: messages stored in it and its own
// conversation id. False when nothing is left.
bool CProto_Im::KeepPeersOwn(const CString& peer, std::vector<CString>& ids,
                             std::vector<CString>& withs) const {
  IStorage_Im* storage = GetModule<IStorage_Im>();
  if (peer.Find(u'@') <= 0) {
    ids.clear();
    withs.clear();
    return false;
  }
  std::erase_if(ids, [&](const CString& id) { return !storage || !storage->Exists(peer, id); });
  std::erase_if(withs, [&](const CString& with) { return with.CompareNoCase(peer) != 0; });
  return !ids.empty() || !withs.empty();
}

bool CProto_Im::IsFromPeer(const CString& from, const CString& peer) {
  return !peer.IsEmpty() && BareJidOf(from).CompareNoCase(BareJidOf(peer)) == 0;
}

void CProto_Im::OnReceipt(const CString& from, const TiXmlElement* stanza) {
  CString id;
  for (const TiXmlElement* r = stanza->FirstChildElement("received"); r;
       r = r->NextSiblingElement("received")) {
    id = AttrOf(r, "id");
    if (!id.IsEmpty()) break;
  }
  auto it = pending_.find(id);
  if (id.IsEmpty() || it == pending_.end()) return;
  // A server may relay the receipt from the peer's own client; anyone else could
  // settle messages that never arrived.
  const bool fromServer = IsFromServerSide(from);
  if (!fromServer && !IsFromPeer(from, it->second.To)) {
    LogPrint(u"Ignored receipt from %s", from);
    return;
  }
  SendResult result;
  result.Code = 0;
  result.Msg = std::move(it->second);
  pending_.erase(it);
  // Only the server's stamp is the server's time: a peer's client may stamp its receipt
  // with any time it likes, which would then move the synchronisation stamp.
  const CString stamp = fromServer ? DelayStamp(stanza) : CString();
  result.Time = stamp.IsEmpty() ? MinLocalDateTime() : IsoTextToLocalDateTime(stamp);
  // A receipt without a readable stamp still settles the message, at the server's
  // time as we know it, rather than at 1970.
  if (LocalDateTimeToTimestamp(result.Time) == 0) result.Time = GetServerNow();
  requests_.FireByKey(id, &result);
}

void CProto_Im::OnStanza(const StanzaHeader* header, const TiXmlElement* stanza, const CString*) {
  if (!header || !stanza) return;
  CString eventTag;
  const TiXmlElement* event = FindWyEventChild(stanza, eventTag);

  if (header->Namespace == kNsMessageState && eventTag == u"processed") {
    // The marks may name messages held so far.
    ReceivedDue.Fire();
    std::vector<CString> ids, withs;
    ReadProcessed(event, ids, withs);
    const bool fromServer = IsFromServerSide(header->From);
    const CString peer = BareJidOf(header->From);
    if (!fromServer && !KeepPeersOwn(peer, ids, withs)) {
      LogPrint(u"Ignored processed event from %s", header->From);
      return;
    }
    Processed.Fire(ids, withs, fromServer ? CString() : peer);
    return;
  }

  if (header->Child == u"received") {
    const TiXmlElement* first = nullptr;
    for (const TiXmlElement* r = stanza->FirstChildElement("received"); r;
         r = r->NextSiblingElement("received")) {
      if (!AttrOf(r, "xmlns").IsEmpty()) {
        first = r;
        break;
      }
    }
    if (first && AttrOf(first, "xmlns") == kReceiptNs) {
      OnReceipt(header->From, stanza);
      return;
    }
  }

  StanzaHeader innerHeader;
  const StanzaHeader* useHeader = header;
  const TiXmlElement* useStanza = stanza;
  if (header->Namespace == kNsMessage && eventTag == u"userSendMsgSynchronize") {
    if (!IsFromServerSide(header->From)) {
      LogPrint(u"Ignored userSendMsgSynchronize from %s", header->From);
      return;
    }
    if (const TiXmlElement* inner = event->FirstChildElement("message")) {
      ParseStanzaHeader(inner, innerHeader);
      useHeader = &innerHeader;
      useStanza = inner;
    }
  }

  ImMsg msg;
  if (!DecodeStanza(*useHeader, useStanza, msg)) return;
  // Messages are told apart by their ids: a second message without one would be taken
  // for the first and lost.
  if (msg.Id.IsEmpty()) msg.Id = u"noid-" + NewGuidString();
  // The sender's client may add a delay of its own, which a server might pass on: only
  // the server's stamp dates the message, else the time it reached us by the server's
  // clock as we know it.
  const CString stamp = ServerDelayStamp(useStanza);
  msg.DateTime = stamp.IsEmpty() ? GetServerNow() : IsoTextToLocalDateTime(stamp);
  if (LocalDateTimeToTimestamp(msg.DateTime) == 0) msg.DateTime = GetServerNow();
  MessageReceived.Fire(msg);
}

CString CProto_Im::ServerDelayStamp(const TiXmlElement* stanza) const {
  for (const TiXmlElement* d = stanza->FirstChildElement("delay"); d;
       d = d->NextSiblingElement("delay")) {
    const CString stamp = AttrOf(d, "stamp");
    if (!stamp.IsEmpty() && IsFromServerSide(AttrOf(d, "from"))) return stamp;
  }
  return CString();
}

int CProto_Im::DecodeStanza(const StanzaHeader& header, const TiXmlElement* message, ImMsg& out) {
  const LoginInfo& login = data_ ? data_->GetLoginInfo() : LoginInfo();
  if (!DecodeMessageEnvelope(out, header, message, login.Domain, login.BareJid)) return 0;
  for (const auto& reader : readers_) {
    if (reader->Parse(out, message)) return 1;
  }
  return 0;
}

namespace {

// "noid-" and the 64-bit FNV-1a hash of the element's text, in hex.
CString ContentId(const TiXmlElement* element) {
  TiXmlPrinter printer;
  printer.SetStreamPrinting();
  element->Accept(&printer);
  uint64_t hash = 1469598103934665603ull;
  for (const unsigned char c : std::string_view(printer.CStr(), printer.Size())) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  std::u16string id = u"noid-";
  for (int shift = 60; shift >= 0; shift -= 4)
    id.push_back(u"0123456789abcdef"[(hash >> shift) & 0xf]);
  return CString(std::move(id));
}

}  // namespace

void CProto_Im::ParseArchives(const TiXmlElement* archives, std::vector<ArchivedMessage>& out) {
  if (!archives) return;
  for (const TiXmlElement* a = archives->FirstChildElement("archive"); a;
       a = a->NextSiblingElement("archive")) {
    ArchivedMessage entry;
    const TiXmlElement* flag = a->FirstChildElement("isProcessed");
    const char* flagText = flag ? flag->GetText() : nullptr;
    entry.IsProcessed = (flagText && std::string(flagText) == "false") ? 0 : 1;
    const TiXmlElement* content = a->FirstChildElement("content");
    const TiXmlElement* message = content ? content->FirstChildElement("message") : nullptr;
    if (!message) continue;
    StanzaHeader header;
    ParseStanzaHeader(message, header);
    if (!DecodeStanza(header, message, entry.Msg)) continue;
    // An archived message without an id gets one from what it holds, the same at every
    // fetch, so a second fetch does not store it twice.
    if (entry.Msg.Id.IsEmpty()) entry.Msg.Id = ContentId(message);
    out.push_back(std::move(entry));
  }
}

void CProto_Im::SendArchiveIq(const CString& payload, const char* answerPath,
                              const ResultDelegate& callback, AsyContext* context) {
  const CString domain = data_ ? data_->GetLoginInfo().Domain : CString();
  const CString iq = FormatIqRequest(kIqGet, kServiceMessage, domain, kNsMessage, payload);
  const int32_t requestId = NextRequestId();
  if (!requests_.Add(requestId, context, callback)) {
    delete context;
    return;
  }
  if (!client_) {
    ArchiveResult none;
    requests_.Fire(requestId, &none);
    return;
  }
  // The client answers every request once, by its answer or its time-out.
  client_->SendIq(iq, MakeDelegate(this, &CProto_Im::OnArchiveAnswer),
                  new ArchiveContext(requestId, answerPath), archiveTimeoutMs_);
}

void CProto_Im::OnArchiveAnswer(AsyContext* context, void* result) {
  auto* ctx = static_cast<ArchiveContext*>(context);
  const auto* answer = static_cast<const IqResult*>(result);
  ArchiveResult list;
  const TiXmlElement* archives =
      answer ? SelectIqExtensionChild(*answer, ctx->path, list.Code) : nullptr;
  if (!archives) list.Code = -1;
  ParseArchives(archives, list.Messages);
  if (archives) {
    for (const TiXmlElement* a = archives->FirstChildElement("archive"); a;
         a = a->NextSiblingElement("archive")) {
      ++list.Entries;
      list.EntryTimes.push_back(ArchiveEntryTime(a));
    }
  }
  requests_.Fire(ctx->value, &list);
}

void CProto_Im::QueryArchive(const ArchiveQuery& query) {
  // A caller asking for everything up to now passes a freshly made current time.
  const Poco::LocalDateTime now;
  const int64_t end = LocalDateTimeToTimestamp(query.EndTime);
  const bool open = end >= kMaxTimestamp || end / 1000 == LocalDateTimeToTimestamp(now) / 1000;
  SendArchiveIq(BuildQueryArchivePayload(query, open), "/queryArchive/archives", query.Callback,
                query.Context);
}

void CProto_Im::QueryArchivesById(const std::vector<CString>& ids, const ResultDelegate& callback,
                                  AsyContext* context) {
  SendArchiveIq(BuildQueryArchivesByIdPayload(ids), "/queryArchivesById/archives", callback,
                context);
}

void CProto_Im::SendProcessed(const std::vector<CString>& msgIds,
                              const std::vector<CString>& withs) {
  if (!data_ || !client_) return;
  const LoginInfo& login = data_->GetLoginInfo();
  client_->SendXml(
      BuildProcessedStanza(login.Domain, NewGuidString(), login.FullJid, msgIds, withs));
}

void CProto_Im::RequestOffline() {
  if (client_) client_->SendXml(BuildOfflineRequest(NextRequestId()));
}
