/*
 * Turns the command line's file options into sends, receives and refusals, and the modules' events
 * into printed lines. Connect hooks up the handlers and Start begins the work after the login;
 * from then on the handlers drive it. Offers come in by notice, by chat message or from the
 * login's listing, and meet in Offer and Receive, where seen_ drops repeats. The ids in sending_
 * and receiving_ tell this run's transfers from others and, with two flags, make up Busy().
 * OnEnded is posted to the event loop, so its receiver sees the state the finished handler left.
 */
#include "ui/shell/HeadlessFiles.h"

#include <QFileInfo>
#include <QTimer>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/file/FileChecks.h"
#include "core/file/PathSplit.h"
#include "core/module/ModuleRegistry.h"
#include "core/text/Guid.h"
#include "filetransfer/ctrl/ICtrl_FileTransfer.h"
#include "im/ctrl/ICtrl_Im.h"
#include "platform/base/OutputLine.h"
#include "platform/base/TextConv.h"
#include "session/proto/ProtocolConstants.h"
#include "session/records/JidParts.h"
#include "session/usersession/IData_UserSession.h"
#include "ui/chatview/fragments/MessageItems.h"

// Carries the transfer id from Receive to OnReceived, which needs it to find the entry in
// receiving_.
class HeadlessFiles::ReceiveContext : public AsyContext {
 public:
  CString Id;
};

namespace {

CString FilesFromQ(const QString& text) { return CString(text.toStdU16String()); }

ICtrl_FileTransfer* Files() { return GetModule<ICtrl_FileTransfer>(); }

template <class Iface>
bool FilesRegistered() {
  // Lets callers ask whether a module is there before they fetch it and use the pointer unchecked.
  return ModuleRegistry::Find(typeid(Iface)) != nullptr;
}

// The length of an AMR clip (RFC 4867's file format, narrow or wide band): 20 ms a
// frame. 0 for a file that is not one.
int AmrLengthMs(const CString& path) {
  static constexpr char kNarrow[] = "#!AMR\n";
  static constexpr char kWide[] = "#!AMR-WB\n";
  // Speech bytes after each frame's header byte, by frame type.
  static constexpr int kNarrowSizes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
  static constexpr int kWideSizes[16] = {17, 23, 32, 36, 40, 46, 50, 58, 60, 5, 0, 0, 0, 0, 0, 0};
  // The whole clip is read into memory. A file that cannot be opened gives an empty string,
  // matches neither signature and so ends as length 0.
  std::ifstream in(std::filesystem::path(CStringToUtf8(path)), std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const int* sizes = nullptr;
  size_t at = 0;
  // rfind with position 0 is a "starts with" test. The two signatures differ in their sixth
  // character, so a file matches at most one. sizeof counts the closing NUL, hence the - 1: frames
  // start at byte 9 in a wide band file and at byte 6 in a narrow band one.
  if (bytes.rfind(kWide, 0) == 0) {
    sizes = kWideSizes;
    at = sizeof kWide - 1;
  } else if (bytes.rfind(kNarrow, 0) == 0) {
    sizes = kNarrowSizes;
    at = sizeof kNarrow - 1;
  } else {
    return 0;
  }
  int frames = 0;
  while (at < bytes.size()) {
    // The frame type sits in bits 3 to 6 of the header byte. A narrow band header 0x3C gives type
    // 7, so 31 speech bytes and a step of 32. A clip of 6 + 50 * 32 = 1606 bytes thus counts 50
    // frames, or 1000 ms. The added 1 is the header itself, which also keeps the loop moving on
    // types of size 0.
    at += 1 + static_cast<size_t>(sizes[(static_cast<unsigned char>(bytes[at]) >> 3) & 0x0F]);
    if (at > bytes.size()) break;  // a cut-off last frame
    ++frames;
  }
  return frames * 20;
}

// Empty when the session module is not there.
CString FilesOwnBareJid() {
  IData_UserSession* data = GetModule<IData_UserSession>();
  return data ? data->GetLoginInfo().BareJid : CString();
}

}  // namespace

CString PathOptionValue(const QString& value) {
  return value.isEmpty() ? CString() : FilesFromQ(QFileInfo(value).absoluteFilePath());
}

void AddHeadlessFileOptions(QCommandLineParser& parser) {
  parser.addOption({"send-file", "Send this file once logged in (repeatable).", "path"});
  parser.addOption({"send-image", "Send this picture in a chat message (repeatable).", "path"});
  parser.addOption({"send-voice", "Send this voice clip in a chat message (repeatable).", "path"});
  parser.addOption({"to", "Whom files go to: a user (name or JID) or a chat room (JID).", "user"});
  parser.addOption({"print-files", "Print file offers, their outcome and finished downloads."});
  parser.addOption({"receive-files", "Receive offered files into this folder.", "folder"});
  parser.addOption({"refuse-files", "Refuse every offered file."});
  parser.addOption(
      {"cancel-after-bytes", "Cancel a file being sent once this many bytes went.", "n"});
  parser.addOption({"exit-after-files", "Exit once this many file transfers ended.", "n"});
  parser.addOption({"list-room-files", "Print the shared files of this chat room (JID).", "jid"});
}

HeadlessFileOptions ReadHeadlessFileOptions(const QCommandLineParser& parser,
                                            const CString& sendTo) {
  HeadlessFileOptions o;
  for (const QString& p : parser.values("send-file")) o.sendFiles.push_back(PathOptionValue(p));
  for (const QString& p : parser.values("send-image")) o.sendImages.push_back(PathOptionValue(p));
  for (const QString& p : parser.values("send-voice")) o.sendVoices.push_back(PathOptionValue(p));
  // An explicit --to wins over the recipient the caller passes in.
  o.to = parser.isSet("to") ? FilesFromQ(parser.value("to")) : sendTo;
  o.printFiles = parser.isSet("print-files");
  o.receiveDir = PathOptionValue(parser.value("receive-files"));
  // The absolute path has no closing slash, so "/tmp/in" becomes "/tmp/in/"; the root folder
  // already ends in one and stays as it is.
  if (!o.receiveDir.IsEmpty() && o.receiveDir.Right(1) != u"/") o.receiveDir += u"/";
  o.refuseFiles = parser.isSet("refuse-files");
  // Read only when given, because an absent option would convert to 0, and 0 cancels at the first
  // progress report instead of never.
  if (parser.isSet("cancel-after-bytes"))
    o.cancelAfterBytes = parser.value("cancel-after-bytes").toLongLong();
  // A negative number or text that is no number ends up as 0, which means never.
  o.exitAfterFiles = std::max(0, parser.value("exit-after-files").toInt());
  o.listRoom = FilesFromQ(parser.value("list-room-files"));
  return o;
}

HeadlessFiles::HeadlessFiles(HeadlessFileOptions options) : options_(std::move(options)) {}

void HeadlessFiles::Print(const CString& line) {
  PrintLine(line);  // escaped: one event, one line
}

void HeadlessFiles::Connect() {
  ICtrl_FileTransfer* files = Files();
  if (!files) {
    Print(u"files: not available in this build");
    return;
  }
  files->OnStateChanged.Connect(MakeDelegate(this, &HeadlessFiles::OnStage));
  files->OnProgress.Connect(MakeDelegate(this, &HeadlessFiles::OnProgress));
  files->OnIdChanged.Connect(MakeDelegate(this, &HeadlessFiles::OnIdChanged));
  files->OnFileNotice.Connect(MakeDelegate(this, &HeadlessFiles::OnFileNotice));
  files->OnOfflineFileRefused.Connect(MakeDelegate(this, &HeadlessFiles::OnRefused));
  files->OnOfflineFileDeleted.Connect(MakeDelegate(this, &HeadlessFiles::OnDeleted));
  files->OnOfflineFileReceived.Connect(MakeDelegate(this, &HeadlessFiles::OnReceivedByPeer));
  if (FilesRegistered<ICtrl_Im>()) {
    GetModule<ICtrl_Im>()->MessageUpdated.Connect(
        MakeDelegate(this, &HeadlessFiles::OnMessageUpdated));
    GetModule<ICtrl_Im>()->MessageReceived.Connect(
        MakeDelegate(this, &HeadlessFiles::OnMessageReceived));
  }
}

// The room listing and the query for open offers do not depend on peerJid; an empty one only skips
// the sends.
void HeadlessFiles::Start(const CString& peerJid) {
  ICtrl_FileTransfer* files = Files();
  if (!files) return;
  if (!options_.listRoom.IsEmpty()) {
    // Set before the request, so that an answer arriving inside the call is not overwritten and
    // Busy() does not stay true.
    listing_ = true;
    files->GetChatRoomFiles(options_.listRoom, 0, 100,
                            ResultDelegate(this, &HeadlessFiles::OnRoomFiles), nullptr);
  }
  if (!options_.receiveDir.IsEmpty() || options_.refuseFiles) {
    // Offers a failed download left are offered again: the server still holds them,
    // though the history that brought them is not delivered again.
    askingOffers_ = true;
    // The range runs from the start of 2000 to this time tomorrow, so records made today fall
    // inside it whatever their hour.
    TransferQuery unprocessed;
    unprocessed.OnlyUnprocessed = 1;
    unprocessed.Start = Poco::LocalDateTime(2000, 1, 1);
    unprocessed.End = Poco::LocalDateTime() + Poco::Timespan(1, 0, 0, 0, 0);
    files->GetAllFiles(unprocessed, ResultDelegate(this, &HeadlessFiles::OnStillOffered), nullptr);
  }
  if (peerJid.IsEmpty()) return;
  // Type 3 stands for a chat room and 1 for a single user, the same numbers Receive later tells
  // offers apart by.
  const int type = peerJid.Find(kServiceChatRoom) >= 0 ? 3 : 1;
  for (const CString& path : options_.sendFiles) {
    const CString id = files->SendLocalFile(path, peerJid, type);
    // A file that cannot be sent is reported and passed over; the remaining paths are still tried.
    if (id.IsEmpty()) {
      Print(CString::Formatted(u"file send failed: path=%s", path));
      continue;
    }
    // From here on OnProgress, OnIdChanged and OnStage recognise this send as one of this run's.
    sending_.insert(id);
    Print(CString::Formatted(u"file sending: id=%s to=%s path=%s", LineValue(id),
                             LineValue(peerJid), path));
  }
  // Pictures and voice clips do not enter sending_, so Busy() does not cover them; the caller
  // learns of them through OnMediaSent.
  for (const CString& path : options_.sendImages) SendMedia(peerJid, path, kItemImage);
  for (const CString& path : options_.sendVoices) SendMedia(peerJid, path, kItemVoice);
}

// A picture goes as the chat's editor sends one, a voice clip as the chat's recorder
// does: the same items, so peers read the same placeholder text and length.
void HeadlessFiles::SendMedia(const CString& peer, const CString& path, const char16_t* type) {
  if (!FilesRegistered<ICtrl_Im>()) return;
  ImMsg msg;
  msg.SessionId = peer;
  // Stays 0 for a picture and for a clip AmrLengthMs cannot read; the printed line then has no
  // length.
  int lengthMs = 0;
  if (CString(type) == kItemVoice) {
    lengthMs = AmrLengthMs(path);
    msg.CItems.push_back(VoiceItem(path, lengthMs));
  } else {
    CString folder, name;
    SplitDirFile(folder, path, name);
    // The style items go in first and the picture after them, the order the chat's editor is said
    // to use.
    AddEditorStyleItems(CString(), msg);
    msg.CItems.push_back(PictureItem(CString(NewGuidHex()), name, path));
  }
  // No id is set on msg here, so the line that prints msg.Id has to come after Send.
  GetModule<ICtrl_Im>()->Send(msg);
  if (lengthMs > 0)
    Print(CString::Formatted(u"media sending: id=%s type=%s path=%s length=%d", LineValue(msg.Id),
                             type, LineValue(path), lengthMs));
  else
    Print(
        CString::Formatted(u"media sending: id=%s type=%s path=%s", LineValue(msg.Id), type, path));
  if (OnMediaSent) OnMediaSent(msg);
}

// Moves a tracked send to its new id. Without this the later stage event would carry an id
// sending_ does not know, the end would go unnoticed and Busy() would stay true. Ids this run did
// not send are ignored.
void HeadlessFiles::OnIdChanged(CString previous, const TransferItem& record) {
  if (!sending_.erase(previous)) return;
  sending_.insert(record.Id);
  if (options_.printFiles)
    Print(CString::Formatted(u"file accepted: id=%s was=%s", LineValue(record.Id), previous));
}

// Cancels one of this run's sends when it has gone far enough. The bytes gone are total *
// fraction: with a total of 1000000, a fraction of 0.25 and a limit of 200000, 250000 is past the
// limit and the send is stopped.
void HeadlessFiles::OnProgress(CString id, int64_t total, double, double fraction) {
  if (options_.cancelAfterBytes < 0 || !sending_.count(id) || cancelled_.count(id)) return;
  if (static_cast<double>(total) * fraction < static_cast<double>(options_.cancelAfterBytes))
    return;
  // Noted at once, since the stop itself waits for the event loop and further progress reports may
  // come before it runs.
  cancelled_.insert(id);
  Print(CString::Formatted(u"file cancelling: id=%s", id));
  // Not from inside the engine's fire.
  QTimer::singleShot(0, [id] { Files()->StopTransfer(id); });
}

void HeadlessFiles::OnStage(CString id, int32_t stage) {
  // Stage 8 is the one taken as the end here; the other stages are passed over.
  if (stage != 8) return;
  const bool sent = sending_.count(id) != 0;
  const auto received = receiving_.find(id);
  // The module reports on other transfers too, and only those this run started may count.
  if (!sent && received == receiving_.end()) return;
  TransferItem record;
  Files()->FindTransfer(id, record);
  // A send is dropped from its set and printed here. A receive keeps its entry, because OnReceived
  // still needs the path stored there.
  if (sent) {
    sending_.erase(id);
    Print(CString::Formatted(u"file sent: id=%s name=%s result=%d", LineValue(id),
                             LineValue(record.Name), record.Result));
  }
  Ended();
}

void HeadlessFiles::OnFileNotice(const TransferItem& record) {
  if (record.Direction != TransferItem::kIncoming) return;
  // Bare JIDs are compared, so files the same account sends from another client are left out as
  // well.
  if (BareJidOf(record.Sender) == FilesOwnBareJid()) return;
  Offer(record);
}

// Files offered while the user was away come as file messages of the synchronisation.
void HeadlessFiles::OnMessageReceived(const ImMsg& msg) {
  if (msg.CItems.empty()) return;
  // Only the first item decides whether the message is a file message.
  const ImMsgItem& item = msg.CItems.front();
  if (GetItemValue(kAttrType, item) != kItemFile) return;
  const CString fileType = GetItemValue(kAttrFileType, item);
  if (fileType != kFileTypeOffline && fileType != kFileTypeChatRoom) return;
  if (GetItemValue(kAttrState, item) != u"1" || msg.From == FilesOwnBareJid()) return;
  // Spares building the record for a file already dealt with; Offer tests again for the other ways
  // in.
  if (seen_.count(GetItemValue(kAttrId, item))) return;
  TransferItem record;
  // The id attribute becomes the record's id, the key seen_ uses to match this file with the same
  // one from a notice or listing.
  record.Id = record.XmppId = GetItemValue(kAttrId, item);
  record.Name = GetItemValue(kAttrName, item);
  record.Url = GetItemValue(kAttrUrl, item);
  record.Digest = GetItemValue(kAttrDigest, item);
  // atoll gives 0 when the size is missing or not a number.
  record.Size = std::atoll(CStringToUtf8(GetItemValue(kAttrSize, item)).c_str());
  // The full JID is put together again, as in "ann@host/pc", because Receive splits it into
  // address and resource.
  record.Sender = msg.FromRs.IsEmpty() ? msg.From : msg.From + u"/" + msg.FromRs;
  record.Receiver = msg.To;
  record.GroupId = fileType == kFileTypeChatRoom ? msg.SessionId : CString();
  record.Type = fileType == kFileTypeChatRoom ? 3 : 1;
  record.Direction = TransferItem::kIncoming;
  record.CreateDate = msg.DateTime;
  Offer(record);
}

// The service's push, the login's listing and the history may each bring one file: it is
// offered once.
void HeadlessFiles::Offer(const TransferItem& record) {
  // Looks the id up but does not add it: Receive adds it, and would return at once if it were
  // already there.
  if (seen_.count(record.Id)) return;
  if (options_.printFiles) {
    Print(CString::Formatted(u"file offered: id=%s type=%d from=%s room=%s name=%s size=%I64d",
                             LineValue(record.Id), record.Type, LineValue(record.Sender),
                             LineValue(record.GroupId), LineValue(record.Name), record.Size));
  }
  Receive(record);
}

// Marks the file as seen and then refuses it, receives it or leaves it alone. Refusing comes
// first, so with both options set a user's file is refused while a chat room's file is still
// received.
void HeadlessFiles::Receive(const TransferItem& record) {
  if (!seen_.insert(record.Id).second) return;
  ICtrl_FileTransfer* files = Files();
  if (options_.refuseFiles && record.Type == 1) {
    // The offer is entered as a transfer before it is stopped. The id this returns may be empty,
    // and then the offer's own is used.
    const CString id = files->AddIncomingRecord(record);
    files->StopTransfer(id.IsEmpty() ? record.Id : id);
    Print(CString::Formatted(u"file refusing: id=%s", record.Id));
    return;
  }
  // Other types, such as the peer-to-peer offers HeadlessOnlineFiles takes, end here, though they
  // have been printed and marked as seen.
  if (options_.receiveDir.IsEmpty() || (record.Type != 1 && record.Type != 3)) return;
  // With an error_code the call does not throw when the folder cannot be made; one that already
  // exists is no error.
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(CStringToUtf8(options_.receiveDir)),
                                      error);
  OfflineFile offline;
  ChatRoomFile room;
  // The cast gives both branches one type, as pointers to two sibling classes have no common one.
  // Both objects live until the function returns, so the pointer holds through ReceiveFile.
  SessionFile* file = record.Type == 3 ? static_cast<SessionFile*>(&room) : &offline;
  file->Id = record.Id;
  file->Name = record.Name;
  file->Url = record.Url;
  file->Digest = record.Digest;
  file->Size = record.Size;
  file->CreateTime = record.CreateDate;
  const JidParts from = SplitJid(record.Sender);
  file->From = from.Bare;
  file->FromRes = from.Resource;
  const JidParts to = SplitJid(record.Receiver);
  file->To = to.Bare;
  file->ToRes = to.Resource;
  file->FromAs = record.GroupId;
  // Entered before ReceiveFile, because OnReceived may run inside that call. It then erases the
  // entry, and the lookup below finds nothing and leaves out the "receiving" line.
  receiving_[record.Id] = CString();
  auto* ctx = new ReceiveContext;
  ctx->Id = record.Id;
  // The name is the sender's: the file transfer picks a new file's name from it inside
  // the folder.
  const CString path = files->ReceiveFile(*file, options_.receiveDir,
                                          ResultDelegate(this, &HeadlessFiles::OnReceived), ctx);
  const auto receiving = receiving_.find(record.Id);
  if (receiving == receiving_.end() || path.IsEmpty()) return;  // ended already
  receiving->second = path;
  Print(CString::Formatted(u"file receiving: id=%s path=%s", LineValue(record.Id), path));
}

void HeadlessFiles::OnReceived(ReceiveContext* context, const TransferCodeResult* code) {
  assert(context && code);  // the transfer answers every receive it took with both
  const CString id = context->Id;
  auto it = receiving_.find(id);
  if (it == receiving_.end()) return;
  CString path = it->second;
  // Taken out before Ended, so Busy() no longer counts this file when OnEnded runs.
  receiving_.erase(it);
  // The name it landed under, when another file took the first one meanwhile.
  TransferItem record;
  // FilePath and Name are joined with nothing between them, so FilePath has to end in a slash.
  // Without a record the path from the start of the receive stands.
  if (Files()->FindTransfer(id, record) && !record.Name.IsEmpty())
    path = record.FilePath + record.Name;
  if (code->Code == 0) {
    // The size is read from the file on disk, not from the offer.
    Print(CString::Formatted(u"file downloaded: id=%s path=%s size=%I64d", LineValue(id),
                             LineValue(path), GetFileSize64(path)));
  } else {
    Print(CString::Formatted(u"file download failed: id=%s path=%s code=%d", LineValue(id),
                             LineValue(path), code->Code));
  }
  Ended();
}

// Announces the end through OnEnded without calling Ended, so a listing does not count towards
// --exit-after-files.
void HeadlessFiles::OnRoomFiles(AsyContext*, const TransferListResult* list) {
  assert(list);  // the transfer answers every listing with a result
  listing_ = false;
  for (const TransferItem& r : list->Items) {
    Print(CString::Formatted(u"room file: id=%s name=%s size=%I64d by=%s downloads=%d",
                             LineValue(r.Id), LineValue(r.Name), r.Size, LineValue(r.Sender),
                             r.DownloadCount));
  }
  Print(CString::Formatted(u"room files: code=%d count=%d", list->Code,
                           static_cast<int>(list->Items.size())));
  if (OnEnded) QTimer::singleShot(0, OnEnded);
}

// Receives begun in the loop are already in receiving_ when the posted OnEnded runs, so Busy()
// does not drop to false between the answer and those downloads.
void HeadlessFiles::OnStillOffered(AsyContext*, const TransferListResult* list) {
  assert(list);  // the transfer answers every listing with a result
  askingOffers_ = false;
  for (const TransferItem& r : list->Items) {
    // Of the open records only files from a user are taken up; chat room files are left out.
    if (r.Direction != TransferItem::kIncoming || r.Type != 1) continue;
    if (BareJidOf(r.Sender) == FilesOwnBareJid()) continue;
    Offer(r);
  }
  if (OnEnded) QTimer::singleShot(0, OnEnded);
}

void HeadlessFiles::OnRefused(const TransferItem& record) {
  if (options_.printFiles)
    Print(CString::Formatted(u"file refused: id=%s name=%s result=%d", LineValue(record.Id),
                             LineValue(record.Name), record.Result));
}

void HeadlessFiles::OnDeleted(const TransferItem& record) {
  if (options_.printFiles)
    Print(CString::Formatted(u"file withdrawn: id=%s name=%s", LineValue(record.Id), record.Name));
}

void HeadlessFiles::OnReceivedByPeer(const TransferItem& record) {
  if (options_.printFiles)
    Print(CString::Formatted(u"file taken: id=%s name=%s", LineValue(record.Id), record.Name));
}

// Without --print-files this returns at once, so media downloads count towards --exit-after-files
// only when it is given. A message with several pictures counts once.
void HeadlessFiles::OnMessageUpdated(const ImMsg& msg) {
  if (!options_.printFiles) return;
  for (const ImMsgItem& item : msg.CItems) {
    const CString type = GetItemValue(kAttrType, item);
    if (type != kItemImage && type != kItemVoice) continue;
    const CString path = GetItemValue(kAttrLocalPath, item);
    Print(CString::Formatted(u"media downloaded: msg=%s type=%s path=%s size=%I64d",
                             LineValue(msg.Id), LineValue(type), LineValue(path),
                             GetFileSize64(path)));
  }
  Ended();
}

void HeadlessFiles::Ended() {
  // Counted before OnEnded is posted, so Enough() already includes this transfer: with
  // --exit-after-files 2 it turns true at the second call.
  ++ended_;
  if (OnEnded) QTimer::singleShot(0, OnEnded);
}
