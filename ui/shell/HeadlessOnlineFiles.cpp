/*
 * Drives peer-to-peer file transfers from the command line: offers files to one peer, answers
 * incoming offers and prints what happens. The constructor settles the options, and Start connects
 * the handlers, which has to happen before the login's data is ready because the sends hang on
 * that signal. With the online-first option a ping decides between the direct way and the server.
 * Incoming offers are handled as they arrive, independently of any send.
 */
#include "ui/shell/HeadlessOnlineFiles.h"

#include <cstdio>

#include "core/module/ModuleRegistry.h"
#include "filetransfer/ctrl/ICtrl_FileTransfer.h"
#include "platform/base/OutputLine.h"
#include "platform/base/TextConv.h"
#include "session/proto/ProtocolConstants.h"
#include "session/records/JidParts.h"
#include "session/records/ServerFile.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "session/usersession/IData_UserSession.h"
#include "ui/shell/HeadlessFiles.h"

namespace {

CString OnlineFromQ(const QString& q) { return CString(reinterpret_cast<const char16_t*>(q.utf16())); }

}  // namespace

void AddOnlineFileOptions(QCommandLineParser& parser) {
  parser.addOption(
      {"send-online-file",
       "Offer this file peer to peer to --to once ready (repeat it to offer several at once).",
       "path"});
  parser.addOption({"send-file-online-first",
                    "Send this file to --to: peer to peer when the peer reaches this "
                    "client, through the server otherwise.",
                    "path"});
  parser.addOption(
      {"accept-online-files", "Accept every peer-to-peer offer into this folder.", "dir"});
  parser.addOption({"refuse-online-files", "Refuse every peer-to-peer offer."});
  parser.addOption({"print-transfers", "Print file offers, stages, progress and results."});
}

HeadlessOnlineFiles::HeadlessOnlineFiles(const QCommandLineParser& parser) {
  // The online-first option takes a single file and shuts out --send-online-file; if it is
  // repeated, value() gives the last one.
  if (parser.isSet("send-file-online-first")) {
    sendFiles_.push_back(PathOptionValue(parser.value("send-file-online-first")));
    askFirst_ = true;
  } else {
    for (const QString& value : parser.values("send-online-file")) {
      const CString path = PathOptionValue(value);
      if (!path.IsEmpty()) sendFiles_.push_back(path);
    }
  }
  fileTo_ = OnlineFromQ(parser.value("to"));
  acceptDir_ = PathOptionValue(parser.value("accept-online-files"));
  if (!acceptDir_.IsEmpty() && acceptDir_.Right(1) != u"/") acceptDir_ += u"/";
  refuse_ = parser.isSet("refuse-online-files");
  // Sending, accepting and refusing switch printing on as well, and Start connects nothing while
  // print_ is false.
  print_ =
      parser.isSet("print-transfers") || !sendFiles_.empty() || !acceptDir_.IsEmpty() || refuse_;
}

void HeadlessOnlineFiles::Start() {
  if (!print_) return;
  auto* files = GetModule<ICtrl_FileTransfer>();
  auto* session = GetModule<ICtrl_UserSession>();
  if (!files || !session) return;
  session->OnDataPrepared.Connect(MakeDelegate(this, &HeadlessOnlineFiles::OnDataPrepared));
  files->OnFileNotice.Connect(MakeDelegate(this, &HeadlessOnlineFiles::OnFileNotice));
  files->OnStateChanged.Connect(MakeDelegate(this, &HeadlessOnlineFiles::OnStateChanged));
  files->OnProgress.Connect(MakeDelegate(this, &HeadlessOnlineFiles::OnProgress));
  files->OnOnlineOfferWithdrawn.Connect(MakeDelegate(this, &HeadlessOnlineFiles::OnOfferWithdrawn));
}

void HeadlessOnlineFiles::Print(const CString& line) {
  PrintLine(line);  // escaped: one event, one line
}

CString HeadlessOnlineFiles::PeerFullJid() const {
  CString bare = fileTo_;
  const int slash = bare.Find(u'/');
  if (slash >= 0) return bare;
  if (bare.Find(u"@") < 0) bare += u"@" + GetModule<IData_UserSession>()->GetLoginInfo().Domain;
  return bare + u"/" + kResourcePc;
}

void HeadlessOnlineFiles::OnDataPrepared(int graph, int value) {
  if (graph != kLoginGraph || value != 1 || sent_ || sendFiles_.empty() || fileTo_.IsEmpty())
    return;
  // Set before anything is sent, so a repeated signal does not send the files again.
  sent_ = true;
  if (!askFirst_) {
    SendOnline();
    return;
  }
  GetModule<ICtrl_FileTransfer>()->PingPeer(
      PeerFullJid(), ResultDelegate(this, &HeadlessOnlineFiles::OnPingAnswer), nullptr);
}

void HeadlessOnlineFiles::OnPingAnswer(AsyContext*, const TransferCodeResult* result) {
  // An answer without a result counts as -1, so it leads to the server just as a failed ping does.
  const int32_t code = result ? result->Code : -1;
  Print(CString::Formatted(u"ping: code=%d", code));
  if (code == 0)
    SendOnline();
  else
    SendThroughServer();
}

void HeadlessOnlineFiles::SendOnline() {
  for (const CString& path : sendFiles_) {
    LocalFileInfo file;
    file.Path = path;
    const CString id = GetModule<ICtrl_FileTransfer>()->SendOnlineFile(file, PeerFullJid());
    Print(CString::Formatted(u"online send: id=%s path=%s", id, LineValue(path)));
  }
}

void HeadlessOnlineFiles::SendThroughServer() {
  LocalFileInfo file;
  // This way is reached only after the ping, and then the constructor has put exactly one path in
  // the list.
  file.Path = sendFiles_.front();
  // The server's way takes the bare JID, without the resource the ping was aimed at.
  const JidParts peer = SplitJid(PeerFullJid());
  const CString id = GetModule<ICtrl_FileTransfer>()->SendFile(file, peer.Bare, 0);
  Print(CString::Formatted(u"offline send: id=%s", id));
}

void HeadlessOnlineFiles::OnFileNotice(const TransferItem& notice) {
  // Type 6 marks a peer-to-peer offer; HeadlessFiles receives types 1 and 3 from the same signal.
  if (notice.Type != 6) return;
  Print(CString::Formatted(u"online offer: id=%s name=%s size=%I64d from=%s", LineValue(notice.Id),
                           LineValue(notice.Name), notice.Size, notice.Sender));
  auto* files = GetModule<ICtrl_FileTransfer>();
  // Refusing is tested first, so it wins when an accept folder is given too.
  if (refuse_) {
    files->StopTransfer(notice.Id);
    Print(CString::Formatted(u"online refused: id=%s", notice.Id));
    return;
  }
  if (acceptDir_.IsEmpty()) return;
  // No result delegate goes with the receive below; its outcome is printed by OnStateChanged.
  OnlineFile file;
  file.Id = notice.Id;
  file.Name = notice.Name;
  file.Url = notice.Url;
  file.Size = notice.Size;
  // The name is the peer's: the file transfer picks a new file's name from it inside
  // the folder.
  const CString path = files->ReceiveFile(file, acceptDir_, ResultDelegate(), nullptr);
  if (path.IsEmpty()) {
    Print(CString::Formatted(u"online not taken: id=%s", LineValue(notice.Id)));
    return;
  }
  Print(CString::Formatted(u"online accepted: id=%s path=%s", LineValue(notice.Id), path));
}

void HeadlessOnlineFiles::OnStateChanged(CString id, int32_t stage) {
  Print(CString::Formatted(u"transfer stage: id=%s stage=%d", LineValue(id), stage));
  // The result and byte count are read from the record at stage 7 only; other stages print just
  // their number.
  if (stage != 7) return;
  TransferItem record;
  if (GetModule<ICtrl_FileTransfer>()->FindTransfer(id, record))
    Print(CString::Formatted(u"transfer result: id=%s result=%d bytes=%I64d", LineValue(id),
                             record.Result, record.CompleteSize));
}

// Prints a line only when a further tenth is reached. A fraction of 0.37 gives 3 and prints 30%,
// 0.39 gives 3 again and stays silent, 0.41 prints 40%.
void HeadlessOnlineFiles::OnProgress(CString id, int64_t total, double, double fraction) {
  const int tenth = static_cast<int>(fraction * 10);
  // A new id starts at 0 in the map, so nothing is printed below 10%.
  int& printed = tenths_[id];
  if (tenth <= printed) return;
  printed = tenth;
  Print(CString::Formatted(u"transfer progress: id=%s done=%d%% of %I64d", LineValue(id),
                           tenth * 10, total));
}

void HeadlessOnlineFiles::OnOfferWithdrawn(CString fileId, CString peer) {
  Print(CString::Formatted(u"online offer withdrawn: id=%s peer=%s", LineValue(fileId), peer));
}
