/*
 * Turns file-transfer calls into XML requests, hands the parsed answers back, and handles what the
 * server and other users send unasked. Send and SendToPeer register the callback under a new id;
 * the answer reaches OnAnswer, which builds the result type for the request's kind, while Fail
 * builds that same type for a failure. Pushes arrive in OnMsg and peers' requests in OnIqRequest,
 * and are passed on as signals. A peer's ping instead runs on a worker thread, with a running
 * count and a waiting list shared by the ping methods. Init comes first: it fetches the client and
 * connects both handlers.
 */
#include "filetransfer/proto/CProto_FileTransfer.h"

#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/URI.h>
#include <tinyxml.h>

#include <algorithm>
#include <cassert>
#include <limits>

#include "core/dispatch/ITrdDispatch.h"
#include "core/jsonrpc/HttpPost.h"
#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "core/text/LocalDateTimes.h"
#include "core/xml/XmlRead.h"
#include "core/xml/XmlWrite.h"
#include "platform/base/TextConv.h"
#include "session/proto/IqFormats.h"
#include "session/proto/IqResult.h"
#include "session/proto/ProtoHelpers.h"
#include "session/proto/ProtocolConstants.h"
#include "session/records/JidParts.h"
#include "session/usersession/IData_UserSession.h"
#include "session/xmpp/IRuvClient.h"

namespace {

// A null element gives empty text, so callers can pass the result of FirstChildElement unchecked.
// The caller cannot tell a missing attribute from an empty one.
CString Attr(const TiXmlElement* e, const char* name) {
  const char* v = e ? e->Attribute(name) : nullptr;
  return v ? Utf8ToCString(v) : CString();
}

// 64-bit decimal; text that is no number gives 0.
int64_t ParseInt64(const CString& text) {
  // Reading stops at the first character that is no digit, so "12abc" gives 12, and empty text
  // gives 0.
  const std::string s = CStringToUtf8(text);
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  int64_t value = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    const int digit = s[i] - '0';
    // Checked before multiplying, because signed overflow is undefined. With digit 7 the bound is
    // 922337203685477580, so 9223372036854775807 still passes; with digit 8 the bound is one lower
    // and the text gives 0. The sign is applied last, so the lowest 64-bit value, whose magnitude
    // does not fit, gives 0 too.
    if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

CString Dec(int64_t v) {
  CString s;
  s.Format(u"%I64d", v);
  return s;
}

// Outside text is put through this once, where it enters an element. Fragments already built here
// are inserted as they are; escaping them again would turn their tags into text.
CString E(const CString& text) { return XmlEscape(text); }

// Each status is a separate bit, so that a query can combine them: GetOfflineFiles tests the same
// values against StatusFlags. Unknown or missing text counts as 2, the value for "dead".
int32_t StatusOf(const CString& text) {
  if (text == u"active") return 1;
  if (text == u"dead") return 2;
  if (text == u"received") return 4;
  if (text == u"refused") return 8;
  if (text == u"ignore") return 16;
  return 2;
}

// A Timespan built from one number counts microseconds, so 1000 is one millisecond.
CString IsoPlusOneMs(const Poco::LocalDateTime& t) {
  return LocalDateTimeToIsoText(t + Poco::Timespan(1000));
}

// The millis part may be negative and moves the instant back: 200 seconds with -1 becomes 199.999.
// The factor 1000 is there because Poco timestamps count microseconds.
CString CalendarSecondsToIso(int64_t seconds, int millis) {
  Poco::Timestamp ts = Poco::Timestamp::fromEpochTime(static_cast<std::time_t>(seconds));
  ts += static_cast<Poco::Timestamp::TimeDiff>(millis) * 1000;
  return LocalDateTimeToIsoText(Poco::LocalDateTime(ts));
}

// Both sides are brought to UTC first, so two values with different zone offsets are equal when
// they mean the same moment.
bool SameInstant(const Poco::LocalDateTime& a, const Poco::LocalDateTime& b) {
  return a.utc().timestamp() == b.utc().timestamp();
}

}  // namespace

// A missing client is tolerated: no handler is connected then, and a later request ends in Fail
// instead of being sent.
void CProto_FileTransfer::Init() {
  dispatch_ = GetModule<ITrdDispatch>();
  client_ = GetModule<IRuvClient>();
  session_ = GetModule<IData_UserSession>();
  if (client_) {
    client_->OnMsg.Connect(MakeDelegate(this, &CProto_FileTransfer::OnMsg));
    client_->OnIqRequest.Connect(MakeDelegate(this, &CProto_FileTransfer::OnIqRequest));
  }
}

// An empty domain has an effect beyond addressing: OnIqRequest refuses every peer while it is
// empty.
CString CProto_FileTransfer::Domain() const {
  return session_ ? session_->GetLoginInfo().Domain : CString();
}

// ---- requests ----

void CProto_FileTransfer::Send(const CString& service, const CString& ns, const CString& payload,
                               Answer kind, const char* path, const ResultDelegate& done,
                               AsyContext* context) {
  const int32_t id = NextRequestId();
  // The id is registered before anything is sent, so an answer finds its callback whenever it
  // comes. If it cannot be registered, the context is deleted here and the method ends without
  // calling Fail.
  if (!requests_.Add(id, context, done)) {
    delete context;
    return;
  }
  const CString xml = FormatIqRequest(kIqGet, service, Domain(), ns, payload);
  const ResultDelegate answer(this, &CProto_FileTransfer::OnAnswer);
  auto* request = new RequestContext(id, kind, path);
  // The lists' items: iq, extension, request, then the files (in a room of the
  // user's rooms one level deeper).
  static constexpr IRuvClient::ListCap kOfflineCap{4, "file", kMaxListedFiles};
  // The depth counts elements from the iq down. In this list the files stand directly under the
  // request element; in the next one a chatRoom element lies between, hence 5 and not 4. A change
  // in the shape of an answer must be followed here as well as in the reading code.
  static constexpr IRuvClient::ListCap kRoomCap{4, "chatRoomShared", kMaxListedFiles};
  static constexpr IRuvClient::ListCap kOwnRoomsCap{5, "chatRoomShared", kMaxListedFiles};
  // Kinds that are no list get no cap and go out through plain SendIq.
  const IRuvClient::ListCap* cap = kind == kOfflineList       ? &kOfflineCap
                                   : kind == kChatRoomList    ? &kRoomCap
                                   : kind == kOwnChatRoomList ? &kOwnRoomsCap
                                                              : nullptr;
  if (client_ && (cap ? client_->SendListIq(xml, *cap, answer, request, timeoutMs_)
                      : client_->SendIq(xml, answer, request, timeoutMs_))) {
    return;
  }
  // With a client the request was handed over in the call, so it is not deleted here even when
  // sending failed. Without one nobody else holds it.
  if (!client_) delete request;
  Fail(id, kind);
}

// The request text is inserted unescaped, as ready XML, so callers must escape the values inside
// it. The answer is judged by its code alone: the kind is kCodeOnly with an empty path.
void CProto_FileTransfer::SendToPeer(const CString& peerFullJid, const CString& request,
                                     int timeoutMs, const ResultDelegate& done,
                                     AsyContext* context) {
  const int32_t id = NextRequestId();
  if (!requests_.Add(id, context, done)) {
    delete context;
    return;
  }
  CString xml;
  xml.Format(u"<iq type='set' to='%s'><wyExtension xmlns='%s'>%s</wyExtension></iq>",
             E(peerFullJid), E(kNsOnlineFile), request);
  // The request context is created inside the condition, after the test of client_, so without a
  // client none is allocated and there is nothing to free.
  if (client_ && client_->SendIq(xml, ResultDelegate(this, &CProto_FileTransfer::OnAnswer),
                                 new RequestContext(id, kCodeOnly, ""), timeoutMs)) {
    return;
  }
  Fail(id, kCodeOnly);
}

// The callback gets an untyped pointer and reads it as the result type of its own request, so the
// type fired here must match the one OnAnswer fires for the same kind. Code keeps its default,
// where OnAnswer sets 0. A new kind needs a case in both switches, or its caller is given a
// ProtoCodeResult. The result lives on the stack and is valid only during Fire.
void CProto_FileTransfer::Fail(int32_t id, Answer kind) {
  switch (kind) {
    case kToken: {
      TokenResult r;
      requests_.Fire(id, &r);
      return;
    }
    case kUpload:
    case kUploadChatRoom: {
      UploadAnswer r;
      requests_.Fire(id, &r);
      return;
    }
    case kTranspond: {
      TranspondResult r;
      requests_.Fire(id, &r);
      return;
    }
    case kOfflineList: {
      OfflineFileListResult r;
      requests_.Fire(id, &r);
      return;
    }
    case kChatRoomList:
    case kOwnChatRoomList: {
      ChatRoomFileListResult r;
      requests_.Fire(id, &r);
      return;
    }
    case kCount: {
      ProtoCountResult r;
      requests_.Fire(id, &r);
      return;
    }
    case kDownloaded: {
      DownloadedResult r;
      requests_.Fire(id, &r);
      return;
    }
    case kLimits: {
      LimitsResult r;
      requests_.Fire(id, &r);
      return;
    }
    case kCodeOnly:
    default: {
      ProtoCodeResult r;
      requests_.Fire(id, &r);
      return;
    }
  }
}

void CProto_FileTransfer::OnAnswer(RequestContext* ctx, const IqResult* answer) {
  assert(ctx && answer);
  const IqResult& iq = *answer;
  int code = -1;
  const TiXmlElement* e = nullptr;
  // A path names the element expected inside the answer, and its lookup sets the code. With an
  // empty path nothing is looked up and e stays null, so a kind whose case below reads e must be
  // sent with a path.
  if (ctx->Path[0]) {
    e = SelectIqExtensionChild(iq, ctx->Path, code);
  } else {
    code = iq.Code == 0 && iq.Type == u"result" ? 0 : -1;
  }
  // Any code but 0 ends here, so the cases below deal with success only and set Code to 0
  // themselves.
  if (code != 0) {
    Fail(ctx->value, ctx->Kind);
    return;
  }
  switch (ctx->Kind) {
    case kToken: {
      TokenResult r;
      r.Code = 0;
      GetChildText(e, "token", r.Token);
      requests_.Fire(ctx->value, &r);
      return;
    }
    case kUpload:
    case kUploadChatRoom: {
      UploadAnswer r;
      r.Code = 0;
      ReadUploadAnswer(e, ctx->Kind == kUpload ? "file" : "chatRoomShared", r);
      requests_.Fire(ctx->value, &r);
      return;
    }
    case kTranspond: {
      TranspondResult r;
      r.Code = 0;
      const TiXmlElement* f = e->FirstChildElement("offlineFile");
      r.NewId = Attr(f, "newId");
      r.SrcId = Attr(f, "srcId");
      r.Receiver = Attr(f, "receiver");
      requests_.Fire(ctx->value, &r);
      return;
    }
    case kOfflineList: {
      OfflineFileListResult r;
      r.Code = 0;
      ReadOfflineFiles(e, r.Files);
      requests_.Fire(ctx->value, &r);
      return;
    }
    case kChatRoomList: {
      ChatRoomFileListResult r;
      r.Code = 0;
      // The files are children of the request element itself, beside the chatRoom element that
      // names the room, so the jid is read separately and given to each file.
      ReadChatRoomFiles(e, Attr(e->FirstChildElement("chatRoom"), "jid"), r.Files);
      requests_.Fire(ctx->value, &r);
      return;
    }
    case kOwnChatRoomList: {
      ChatRoomFileListResult r;
      r.Code = 0;
      // Here the files are nested inside their rooms. All rooms are appended to one list, and each
      // entry's ChatRoom tells where it belongs.
      for (const TiXmlElement* room = e->FirstChildElement("chatRoom"); room;
           room = room->NextSiblingElement("chatRoom")) {
        ReadChatRoomFiles(room, Attr(room, "jid"), r.Files);
      }
      requests_.Fire(ctx->value, &r);
      return;
    }
    case kCount: {
      ProtoCountResult r;
      r.Code = 0;
      CString text;
      GetChildText(e, "count", text);
      r.Count = static_cast<int32_t>(ParseInt64(text));
      requests_.Fire(ctx->value, &r);
      return;
    }
    case kDownloaded: {
      DownloadedResult r;
      r.Code = 0;
      XPathText(e, r.Id, "/downloadedChatRoomShared/chatRoomShared/@id");
      CString count;
      XPathText(e, count, "/downloadedChatRoomShared/chatRoomShared/@downloadCount");
      r.DownloadCount = static_cast<int32_t>(ParseInt64(count));
      requests_.Fire(ctx->value, &r);
      return;
    }
    case kLimits: {
      LimitsResult r;
      r.Code = 0;
      ReadLimits(e, r.Limits);
      requests_.Fire(ctx->value, &r);
      return;
    }
    case kCodeOnly:
    default: {
      ProtoCodeResult r;
      r.Code = 0;
      requests_.Fire(ctx->value, &r);
      return;
    }
  }
}

// Appends to out without clearing it. The operator is given once for the whole list and copied
// into every entry. An entry without a status comes out as 2, which is why OnMsg sets the status
// itself for new files.
void CProto_FileTransfer::ReadOfflineFiles(const TiXmlElement* list,
                                           std::vector<OfflineFileInfo>& out) {
  if (!list) return;
  CString op;
  GetChildText(list, "operator", op);
  for (const TiXmlElement* f = list->FirstChildElement("file"); f;
       f = f->NextSiblingElement("file")) {
    OfflineFileInfo info;
    info.Id = Attr(f, "id");
    info.Name = Attr(f, "name");
    info.Sender = Attr(f, "sender");
    info.Receiver = Attr(f, "receiver");
    info.Url = Attr(f, "accessableURL");
    info.Digest = Attr(f, "digest");
    info.Size = ParseInt64(Attr(f, "size"));
    info.CreateTime = IsoTextToLocalDateTime(Attr(f, "creationDate"));
    info.Operator = op;
    info.Status = StatusOf(Attr(f, "status"));
    out.push_back(std::move(info));
  }
}

void CProto_FileTransfer::ReadChatRoomFiles(const TiXmlElement* list, const CString& roomJid,
                                            std::vector<ChatRoomFileInfo>& out) {
  if (!list) return;
  for (const TiXmlElement* f = list->FirstChildElement("chatRoomShared"); f;
       f = f->NextSiblingElement("chatRoomShared")) {
    ChatRoomFileInfo info;
    info.Id = Attr(f, "id");
    info.Name = Attr(f, "name");
    info.Uploader = Attr(f, "uploader");
    info.Url = Attr(f, "accessableURL");
    info.Digest = Attr(f, "digest");
    info.Size = ParseInt64(Attr(f, "size"));
    info.CreateTime = IsoTextToLocalDateTime(Attr(f, "creationDate"));
    info.DownloadCount = static_cast<int32_t>(ParseInt64(Attr(f, "downloadCount")));
    // Only the exact text "false" gives 0; a missing attribute counts as processed.
    info.IsProcessed = Attr(f, "isProcessed") == u"false" ? 0 : 1;
    info.ChatRoom = roomJid;
    out.push_back(std::move(info));
  }
}

// The meaning of Url depends on NoUpload: with 1 it is the address of the copy the server already
// has, with 0 the address to upload to. Callers must look at NoUpload first.
void CProto_FileTransfer::ReadUploadAnswer(const TiXmlElement* answer, const char* storedChild,
                                           UploadAnswer& out) {
  if (!answer) return;
  const char* need = answer->Attribute("isNeedUpload");
  // Only the exact text "false" skips the upload. With the attribute missing or different, the
  // upload goes ahead.
  if (need && std::string(need) == "false") {
    out.NoUpload = 1;
    const TiXmlElement* f = answer->FirstChildElement(storedChild);
    out.FileId = Attr(f, "id");
    out.Url = Attr(f, "accessableURL");
    return;
  }
  out.NoUpload = 0;
  // Before an upload the id comes from a "file" child for both kinds; storedChild matters only for
  // a file that is already stored.
  out.FileId = Attr(answer->FirstChildElement("file"), "id");
  GetChildText(answer, "uploadURL", out.Url);
}

// Starts from default limits, so nothing of an earlier answer survives and a property that is not
// sent keeps its default. Unknown keys are skipped, and when a key is repeated the last value
// wins.
void CProto_FileTransfer::ReadLimits(const TiXmlElement* answer, TransferLimits& out) {
  out = TransferLimits();
  if (!answer) return;
  for (const TiXmlElement* p = answer->FirstChildElement("property"); p;
       p = p->NextSiblingElement("property")) {
    const CString key = Attr(p, "key");
    const CString value = Attr(p, "value");
    if (key == u"plugin.ruv.virtualFS.temp.maxUploadFileSize") {
      out.TempFileBytes = ParseInt64(value);
    } else if (key == u"plugin.ruv.virtualFS.image.maxUploadFileSize") {
      out.ImageBytes = ParseInt64(value);
    } else if (key == u"plugin.ruv.virtualFS.offline.maxUploadFileSize") {
      out.OfflineFileBytes = ParseInt64(value);
    } else if (key == u"plugin.ruv.virtualFS.chatRoomShared.maxUploadFileSize") {
      out.ChatRoomFileBytes = ParseInt64(value);
    } else if (key == u"plugin.ruv.virtualFS.maxTransmittingConnections") {
      const int64_t n = ParseInt64(value);
      // The range is checked before narrowing, since a plain cast would give an unrelated number:
      // 3000000000 is out of range for 32 bits and becomes 0.
      out.MaxConnections = n > INT32_MAX || n < INT32_MIN ? 0 : static_cast<int32_t>(n);
    }
  }
}

void CProto_FileTransfer::ApplyDownloadToken(const ResultDelegate& done, AsyContext* context) {
  Send(kServiceVfs, kNsFileSystem, u"<applyDownloadToken />", kToken, "/applyDownloadToken", done,
       context);
}

// The type chooses the request: 4 asks for a head image, 2 for a temporary file marked as a chat
// image, and any other value for a plain temporary file. The path given to Send must name the same
// element as the payload, or the answer is not found.
void CProto_FileTransfer::ApplyUpload(const CString& name, int type, const CString& mimeType,
                                      int64_t size, const CString& digest,
                                      const ResultDelegate& done, AsyContext* context) {
  CString file;
  file.Format(u"<file name='%s' mimeType='%s' size='%s' digest='%s'/>", E(name), E(mimeType),
              Dec(size), E(digest));
  CString payload;
  if (type == 4) {
    payload.Format(
        u"<applyUploadImg type='headImg'>\t%s\t<isHighQuality>false</isHighQuality></applyUploadImg>",
        file);
    Send(kServiceVfs, kNsFileSystem, payload, kUpload, "/applyUploadImg", done, context);
    return;
  }
  payload.Format(u"<applyUploadTempFile type='%s'>\t%s\t</applyUploadTempFile>",
                 type == 2 ? u"chatImg" : u"temp", file);
  Send(kServiceVfs, kNsFileSystem, payload, kUpload, "/applyUploadTempFile", done, context);
}

// Uses the kUpload kind like ApplyUpload, so the callback gets an UploadAnswer and the same
// NoUpload rule holds.
void CProto_FileTransfer::ApplySendOfflineFile(const CString& name, const CString& receiverJid,
                                               int64_t size, const CString& digest,
                                               const ResultDelegate& done, AsyContext* context) {
  CString payload;
  payload.Format(
      u"<applySendOfflineFile>\t<file name=\"%s\" size='%s' digest='%s'/>\t<receiver "
      u"jid='%s'/>\t</applySendOfflineFile>",
      E(name), Dec(size), E(digest), E(receiverJid));
  Send(kServiceVfs, kNsFileSystem, payload, kUpload, "/applySendOfflineFile", done, context);
}

// Sent with an empty path, as are the refuse, delete and ignore requests below: only success or
// failure comes back, and the content of the answer is not read.
void CProto_FileTransfer::ReceivedOfflineFile(const CString& fileId, const ResultDelegate& done,
                                              AsyContext* context) {
  CString payload;
  payload.Format(u"<receivedOfflineFile><file id='%s'/></receivedOfflineFile>", E(fileId));
  Send(kServiceVfs, kNsFileSystem, payload, kCodeOnly, "", done, context);
}

void CProto_FileTransfer::RefuseOfflineFile(const CString& fileId, const ResultDelegate& done,
                                            AsyContext* context) {
  CString payload;
  payload.Format(u"<refuseOfflineFile><file id='%s'/></refuseOfflineFile>", E(fileId));
  Send(kServiceVfs, kNsFileSystem, payload, kCodeOnly, "", done, context);
}

void CProto_FileTransfer::DelOfflineFile(const CString& fileId, const ResultDelegate& done,
                                         AsyContext* context) {
  CString payload;
  payload.Format(u"<delOfflineFile><file id='%s'/></delOfflineFile>", E(fileId));
  Send(kServiceVfs, kNsFileSystem, payload, kCodeOnly, "", done, context);
}

// One request covers all the ids, so there is a single result for the whole batch and none for
// each file.
void CProto_FileTransfer::IgnoreOfflineFile(const std::vector<CString>& fileIds,
                                            const ResultDelegate& done, AsyContext* context) {
  CString files;
  AppendAttrElements(u"file", u"id", fileIds, files);
  Send(kServiceVfs, kNsFileSystem, u"<ignoreOfflineFile>" + files + u"</ignoreOfflineFile>",
       kCodeOnly, "", done, context);
}

void CProto_FileTransfer::TranspondOfflineFile(const CString& srcId, const CString& receiverJid,
                                               const ResultDelegate& done, AsyContext* context) {
  CString payload;
  payload.Format(
      u"<transpondOfflineFile><offlineFile srcId='%s' receiver='%s'/></transpondOfflineFile>",
      E(srcId), E(receiverJid));
  Send(kServiceVfs, kNsFileSystem, payload, kTranspond, "/transpondOfflineFile", done, context);
}

// Shares the kOfflineList kind with GetOfflineFile and GetOfflineFiles; all three are read by
// ReadOfflineFiles and sent with the same list cap.
void CProto_FileTransfer::GetUnProcessedOfflineFiles(const ResultDelegate& done,
                                                     AsyContext* context) {
  Send(kServiceVfs, kNsFileSystem, u"<getUnProcessedOfflineFiles />", kOfflineList,
       "/getUnProcessedOfflineFiles", done, context);
}

void CProto_FileTransfer::GetChatRoomShared(const CString& roomJid, int startIndex, int maxNumber,
                                            const ResultDelegate& done, AsyContext* context) {
  CString payload;
  payload.Format(
      u"<getChatRoomShared>\t<chatRoom jid='%s'/>\t<startIndex>%d</startIndex>\t<maxNumber>%d"
      u"</maxNumber>\t</getChatRoomShared>",
      E(roomJid), startIndex, maxNumber);
  Send(kServiceChatRoom, kNsChatRoom, payload, kChatRoomList, "/getChatRoomShared", done,
       context);
}

// The lowest and highest possible times stand for an open end, and their element is then left out.
// A real start goes out one millisecond later than given, while the end is sent unchanged.
void CProto_FileTransfer::GetOwnChatRoomShared(const OwnChatRoomQuery& query,
                                               const ResultDelegate& done, AsyContext* context) {
  CString payload = u"<getOwnChatRoomShared>";
  if (!SameInstant(query.Start, MinLocalDateTime()))
    payload += u"<startTime>" + IsoPlusOneMs(query.Start) + u"</startTime>";
  if (!SameInstant(query.End, MaxLocalDateTime()))
    payload += u"<endTime>" + LocalDateTimeToIsoText(query.End) + u"</endTime>";
  CString rest;
  rest.Format(u"<isASC>%s</isASC><startIndex>%d</startIndex><maxNumber>%d</maxNumber>",
              BoolToText(query.Ascending), query.StartIndex, query.MaxNumber);
  payload += rest + u"</getOwnChatRoomShared>";
  Send(kServiceChatRoom, kNsChatRoom, payload, kOwnChatRoomList, "/getOwnChatRoomShared", done,
       context);
}

// The bounds are whole epoch seconds, and the end is moved back by one millisecond. With start 100
// and end 200 the request covers 100.000 to 199.999, so adjoining ranges do not share the instant
// 200.
void CProto_FileTransfer::GetOfflineFilesCount(const CString& peerJid, int64_t start, int64_t end,
                                               const ResultDelegate& done, AsyContext* context) {
  CString payload;
  payload.Format(
      u"<getOfflineFilesCount><startTime>%s</startTime><endTime>%s</endTime><with>%s</with>"
      u"</getOfflineFilesCount>",
      CalendarSecondsToIso(start, 0), CalendarSecondsToIso(end, -1), E(peerJid));
  Send(kServiceVfs, kNsFileSystem, payload, kCount, "/getOfflineFilesCount", done, context);
}

void CProto_FileTransfer::GetOfflineFile(const std::vector<CString>& fileIds,
                                         const ResultDelegate& done, AsyContext* context) {
  CString files;
  AppendAttrElements(u"file", u"id", fileIds, files);
  Send(kServiceVfs, kNsFileSystem, u"<getOfflineFile>" + files + u"</getOfflineFile>",
       kOfflineList, "/getOfflineFile", done, context);
}

void CProto_FileTransfer::GetOfflineFiles(const OfflineFilesQuery& query,
                                          const ResultDelegate& done, AsyContext* context) {
  CString payload = u"<getOfflineFiles>";
  // With no flag set the statuses element is left out altogether. The values follow the order of
  // the table and not that of the bits: flags 7 give active, received, dead. The bits must stay
  // the same as in StatusOf.
  if (query.StatusFlags) {
    payload += u"<statuses>";
    static const std::pair<int, const char16_t*> kOrder[] = {
        {1, u"active"}, {4, u"received"}, {8, u"refused"}, {2, u"dead"}};
    for (const auto& [flag, text] : kOrder) {
      if (query.StatusFlags & flag) payload += CString(u"<status>") + text + u"</status>";
    }
    payload += u"</statuses>";
  }
  // Unlike GetOwnChatRoomShared, both times are always sent here, even at their extreme values.
  payload += u"<startTime>" + IsoPlusOneMs(query.Start) + u"</startTime>";
  payload += u"<endTime>" + LocalDateTimeToIsoText(query.End) + u"</endTime>";
  if (!query.PeerJid.IsEmpty()) payload += u"<with>" + E(query.PeerJid) + u"</with>";
  CString rest;
  rest.Format(u"<isASC>%s</isASC><startIndex>%d</startIndex><maxNumber>%d</maxNumber>",
              BoolToText(query.Ascending), query.StartIndex, query.MaxNumber);
  payload += rest + u"</getOfflineFiles>";
  Send(kServiceVfs, kNsFileSystem, payload, kOfflineList, "/getOfflineFiles", done, context);
}

void CProto_FileTransfer::ApplySendChatRoomShared(const CString& name, int64_t size,
                                                  const CString& roomJid, const CString& digest,
                                                  const ResultDelegate& done,
                                                  AsyContext* context) {
  CString payload;
  payload.Format(
      u"<applySendChatRoomShared>\t<file name='%s' size='%s' digest='%s'/>\t<chatRoom "
      u"jid='%s'/>\t</applySendChatRoomShared>",
      E(name), Dec(size), E(digest), E(roomJid));
  Send(kServiceChatRoom, kNsChatRoom, payload, kUploadChatRoom, "/applySendChatRoomShared", done,
       context);
}

// The answer repeats the file's id with its download count, and OnAnswer returns both in a
// DownloadedResult.
void CProto_FileTransfer::DownloadedChatRoomShared(const CString& fileId,
                                                   const ResultDelegate& done,
                                                   AsyContext* context) {
  CString payload;
  payload.Format(
      u"<downloadedChatRoomShared><chatRoomShared id='%s'/></downloadedChatRoomShared>",
      E(fileId));
  Send(kServiceChatRoom, kNsChatRoom, payload, kDownloaded, "/downloadedChatRoomShared", done,
       context);
}

void CProto_FileTransfer::GetChatRoomSharedCount(const CString& roomJid,
                                                 const ResultDelegate& done,
                                                 AsyContext* context) {
  CString payload;
  payload.Format(u"<getChatRoomSharedCount><chatRoom jid='%s'/></getChatRoomSharedCount>",
                 E(roomJid));
  Send(kServiceChatRoom, kNsChatRoom, payload, kCount, "/getChatRoomSharedCount", done, context);
}

void CProto_FileTransfer::GetSystemProperties(const ResultDelegate& done, AsyContext* context) {
  Send(kServicePrivacy, kNsPrivacy, u"<getSystemProperties />", kLimits, "/getSystemProperties",
       done, context);
}

// OnIqRequest on the receiving side reads these same element and attribute names, so the two must
// change together. The time is called createTime here, not creationDate as in the server's lists.
void CProto_FileTransfer::SendOnlineFile(const ServerFile& file, const CString& peerFullJid,
                                         const ResultDelegate& done, AsyContext* context) {
  CString request;
  request.Format(
      u"<sendOnlineFile><file id='%s' name='%s' size='%s' createTime='%s'/><transfer "
      u"type='http' addr='%s'/></sendOnlineFile>",
      E(file.Id), E(file.Name), Dec(file.Size), LocalDateTimeToIsoText(file.CreateTime),
      E(file.Url));
  SendToPeer(peerFullJid, request, timeoutMs_, done, context);
}

void CProto_FileTransfer::CancelOnlineFile(const CString& peerFullJid, const CString& fileId,
                                           const ResultDelegate& done, AsyContext* context) {
  SendToPeer(peerFullJid,
             u"<cancelOnlineFile><fileId>" + E(fileId) + u"</fileId></cancelOnlineFile>",
             timeoutMs_, done, context);
}

// Waits pingTimeoutMs_ instead of the usual time-out, because the peer answers only after it has
// tried the address itself. No overTime or retryCount is sent.
void CProto_FileTransfer::PingHttpServer(const CString& peerFullJid, const CString& serverAddr,
                                         const ResultDelegate& done, AsyContext* context) {
  SendToPeer(peerFullJid,
             u"<pingHttpServer><serverAddr>" + E(serverAddr) + u"</serverAddr></pingHttpServer>",
             pingTimeoutMs_, done, context);
}

// ---- pushes ----

void CProto_FileTransfer::OnMsg(const StanzaHeader* header, const TiXmlElement* stanza,
                                const CString*) {
  if (!header || !stanza) return;
  // The namespace also decides which service the sender must be: the file system's for one, the
  // chat rooms' for the other.
  const bool files = header->Namespace == kNsFileSystem;
  const bool rooms = header->Namespace == kNsChatRoom;
  if (!files && !rooms) return;
  CString tag;
  const TiXmlElement* event = FindWyEventChild(stanza, tag);
  if (!event) return;
  static const char16_t* const kNames[] = {u"sendOfflineFile",    u"createOfflineFile",
                                           u"receivedOfflineFile", u"refuseOfflineFile",
                                           u"delOfflineFile",     u"ignoreOfflineFile",
                                           u"createChatRoomShared"};
  // Other events are dropped before the sender is checked, so the log line below is written only
  // for file pushes.
  if (std::none_of(std::begin(kNames), std::end(kNames),
                   [&](const char16_t* n) { return tag == n; })) {
    return;
  }
  // Anyone can send a message of this shape; only the services' own pushes count.
  if (!IsFromOwnService(header->From, Domain(), files ? kServiceVfs : kServiceChatRoom, true)) {
    LogPrint(u"Ignored file push %s from %s", tag, header->From);
    return;
  }
  if (tag == u"createChatRoomShared") {
    CString room;
    FindChildAttribute(event, "jid", "chatRoom", room);
    std::vector<ChatRoomFileInfo> list;
    ReadChatRoomFiles(event, room, list);
    // Only the first file is reported, even if the push holds more. Listeners get a pointer into a
    // local list and must copy what they want to keep; the same goes for the signals below.
    if (!list.empty()) OnChatRoomFileCreated.Fire(&list.front());
    return;
  }
  std::vector<OfflineFileInfo> list;
  ReadOfflineFiles(event, list);
  if (list.empty()) return;
  if (tag == u"sendOfflineFile") {
    CString op;
    GetChildText(event, "operator", op);
    // When the push names an operator, it replaces the sender read from the file element;
    // otherwise that sender stays.
    if (!op.IsEmpty()) list.front().Sender = op;
    // A file just sent is active whatever the push says. Without this, a push with no status would
    // be reported as dead.
    list.front().Status = 1;
    OnOfflineFileSent.Fire(&list.front());
  } else if (tag == u"createOfflineFile") {
    list.front().Status = 1;
    OnOfflineFileCreated.Fire(&list.front());
  } else if (tag == u"receivedOfflineFile") {
    OnOfflineFileReceived.Fire(&list.front());
  } else if (tag == u"refuseOfflineFile") {
    OnOfflineFileRefused.Fire(&list.front());
  } else if (tag == u"delOfflineFile") {
    OnOfflineFileDeleted.Fire(&list.front());
  } else if (tag == u"ignoreOfflineFile") {
    // The one signal that carries the whole list, since several files can be ignored in one step.
    OnOfflineFilesIgnored.Fire(&list);
  }
}

// ---- peers' requests ----

bool CProto_FileTransfer::IsAllowedPingAddress(const CString& url) {
  try {
    Poco::URI uri(CStringToUtf8(url));
    if (uri.getScheme() != "http" || !uri.getUserInfo().empty()) return false;
    Poco::Net::IPAddress address;
    // An IP literal only: no name is looked up for a peer.
    if (!Poco::Net::IPAddress::tryParse(uri.getHost(), address)) return false;
    if (address.isWildcard() || address.isBroadcast() || address.isMulticast()) return false;
    const std::string& path = uri.getPath();
    // A longer path must end in "/ping/" with the slash: "/ab/ping/" has 9 characters and is
    // compared from position 3. The size test keeps the subtraction from wrapping below zero.
    return path == "/ping" || path == "/ping/" ||
           (path.size() > 6 && path.compare(path.size() - 6, 6, "/ping/") == 0);
  } catch (const Poco::Exception&) {
    return false;
  }
}

void CProto_FileTransfer::OnIqRequest(const StanzaHeader* header, const std::string* xml,
                                      int* handled) {
  // A request that another handler has already taken is left alone, so that it is not answered
  // twice.
  if (!header || !xml || !handled || *handled) return;
  TiXmlDocument doc;
  doc.Parse(xml->c_str(), nullptr, TIXML_ENCODING_UTF8);
  const TiXmlElement* iq = doc.RootElement();
  const TiXmlElement* ext = iq ? iq->FirstChildElement("wyExtension") : nullptr;
  if (!ext || Attr(ext, "xmlns") != kNsOnlineFile) return;
  const TiXmlElement* request = ext->FirstChildElement();
  if (!request) return;
  const CString name = Utf8ToCString(request->ValueStr());
  // Unknown requests leave handled untouched, so another handler can still take them. A known one
  // is marked as taken before the sender is checked, because a refused request is answered here
  // too.
  if (name != u"sendOnlineFile" && name != u"pingHttpServer" && name != u"cancelOnlineFile")
    return;
  *handled = 1;
  // Only another user of the own server (a full JID, not a service) may ask.
  CString node, domain, resource;
  ParseJid(header->From, node, domain, resource);
  // The domain must be known and equal, ignoring case. A sender without a node or a resource is
  // refused as well.
  const bool fromUser = !node.IsEmpty() && !resource.IsEmpty() && !Domain().IsEmpty() &&
                        domain.CompareNoCase(Domain()) == 0;
  CString reply;
  if (!fromUser) {
    LogPrint(u"Ignored %s from %s", name, header->From);
    BuildIqError(*header, IqRefusal::kForbidden, reply);
    if (client_) client_->SendXml(reply);
    return;
  }
  if (name == u"sendOnlineFile") {
    OnlineFile file;
    const JidParts from = SplitJid(header->From);
    const JidParts to = SplitJid(header->To);
    file.From = from.Bare;
    file.FromRes = from.Resource;
    file.To = to.Bare;
    file.ToRes = to.Resource;
    const TiXmlElement* f = request->FirstChildElement("file");
    file.Id = Attr(f, "id");
    file.Name = Attr(f, "name");
    file.Size = ParseInt64(Attr(f, "size"));
    file.CreateTime = IsoTextToLocalDateTime(Attr(f, "createTime"));
    for (const TiXmlElement* t = request->FirstChildElement("transfer"); t;
         t = t->NextSiblingElement("transfer")) {
      // Transfers of other types are passed over. If there are several of type http the last one
      // wins; with none, Url stays empty.
      if (Attr(t, "type") == u"http") file.Url = Attr(t, "addr");
    }
    // No reply is sent here, unlike for a cancel. The header goes along with the signal so that a
    // listener can address one.
    OnOnlineFileOffered.Fire(&file, header);
    return;
  }
  if (name == u"cancelOnlineFile") {
    CString fileId;
    GetChildText(request, "fileId", fileId);
    OnOnlineFileCancelled.Fire(fileId, header->From);
    BuildIqResult(*header, kNsOnlineFile, CString(), reply);
    if (client_) client_->SendXml(reply);
    return;
  }
  OnPingRequest(*header, request);
}

// Each path ends in PingDone, which replies and frees the context: a refused ping gets there
// directly, a running one after its worker, a waiting one after it has been started.
void CProto_FileTransfer::OnPingRequest(const StanzaHeader& header, const TiXmlElement* request) {
  CString addr, overTime, retry;
  GetChildText(request, "serverAddr", addr);
  GetChildText(request, "overTime", overTime);
  GetChildText(request, "retryCount", retry);
  auto* ping = new PingContext;
  ping->ServerAddr = addr;
  // Text that is no number parses to 0 and is raised to 1, so the ping runs at least once with at
  // least one second. The upper limits keep a peer from occupying a worker for as long as it
  // likes.
  ping->TimeoutSeconds = static_cast<int>(std::clamp<int64_t>(ParseInt64(overTime), 1,
                                                              kMaxPingSeconds));
  ping->Attempts =
      static_cast<int>(std::clamp<int64_t>(ParseInt64(retry), 1, kMaxPingAttempts));
  // The header is copied, because the ping can outlive the request that brought it and the reply
  // is built from it.
  ping->Header = header;
  ping->Owner = this;
  if (!IsAllowedPingAddress(addr)) {
    LogPrint(u"Refused ping of %s from %s", addr, header.From);
    ping->Refusal = IqRefusal::kNotAcceptable;
    PingDone(ping);
    return;
  }
  if (pingsRunning_.load() >= kMaxPingsAtOnce && !RoomToWait(header.From)) {
    LogPrint(u"Refused ping of %s from %s: too many waiting", addr, header.From);
    ping->Refusal = IqRefusal::kResourceConstraint;
    PingDone(ping);
    return;
  }
  // A peer offering several files at once asks for as many pings: the ones over the
  // number that run at once wait, and are not failed (that would fail their files).
  if (pingsRunning_.load() >= kMaxPingsAtOnce) {
    // The list owns a waiting ping until PingDone takes it out.
    pingsWaiting_.emplace_back(ping);
    return;
  }
  StartPing(ping);
}

bool CProto_FileTransfer::RoomToWait(const CString& fromJid) const {
  if (pingsWaiting_.size() >= static_cast<size_t>(kMaxPingsWaiting)) return false;
  // One user's pings to an address that never answers would hold the places for
  // minutes: its own (any of its resources) wait only so many.
  const CString bare = BareJidOf(fromJid);
  // Bare JIDs are compared without regard to case, so a@d/x and A@d/y count as one user. Pings
  // already running are not counted.
  const auto mine = std::count_if(pingsWaiting_.begin(), pingsWaiting_.end(), [&](const auto& p) {
    return BareJidOf(p->Header.From).CompareNoCase(bare.GetString()) == 0;
  });
  return mine < kMaxPingsWaitingPerPeer;
}

void CProto_FileTransfer::StartPing(PingContext* ping) {
  // Counted before posting, since the worker may finish and count down before Post returns. A
  // failed post takes the count back itself, because RunPing will not run.
  ++pingsRunning_;
  if (!dispatch_ || !dispatch_->Post(TaskDelegate(this, &CProto_FileTransfer::RunPing), NewThread,
                                     ping, TaskDelegate(this, &CProto_FileTransfer::PingDone),
                                     UiThread)) {
    --pingsRunning_;
    ping->Refusal = IqRefusal::kResourceConstraint;
    // PingDone may call StartPing again for the next waiting ping. This comes to an end because
    // each round removes one from the list.
    PingDone(ping);
  }
}

void CProto_FileTransfer::RunPing(PingContext* ping) {
  HttpLimits limits;
  // The limits apply to each attempt, not to the ping as a whole: 3 attempts of 5 seconds can keep
  // the worker for about 15 seconds.
  limits.connectMs = limits.ioMs = ping->TimeoutSeconds * 1000;
  limits.deadlineMs = ping->TimeoutSeconds * 1000;
  limits.maxBodyBytes = 4096;
  // Runs on a worker thread, so it touches nothing but its own context and the counter; the reply
  // is left to PingDone on the UI thread. The first answer with status 200 ends the loop, and any
  // other status counts as a failed attempt.
  for (int i = 0; i < ping->Attempts && !ping->Reached; ++i) {
    CString answer;
    Poco::Net::HTTPResponse response;
    if (HttpPost(answer, response, ping->ServerAddr, CString(), limits) &&
        response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK) {
      ping->Reached = 1;
    }
  }
  // Given back here, before PingDone runs, so PingDone already finds the place free when it looks
  // for the next ping.
  --pingsRunning_;
}

void CProto_FileTransfer::PingDone(PingContext* done) {
  // Takes ownership, so the context is freed on return and callers must not touch it after the
  // call.
  std::unique_ptr<PingContext> ping(done);
  CString reply;
  if (ping->Reached)
    BuildIqResult(ping->Header, kNsOnlineFile, CString(), reply);
  else
    BuildIqError(ping->Header, ping->Refusal, reply);
  if (client_) client_->SendXml(reply);
  // The next waiting ping takes the place this one left.
  while (!pingsWaiting_.empty() && pingsRunning_.load() < kMaxPingsAtOnce) {
    // Released before the entry is popped; the other way round, pop_front would delete the ping
    // that is about to start.
    PingContext* next = pingsWaiting_.front().release();
    pingsWaiting_.pop_front();
    StartPing(next);
  }
}
