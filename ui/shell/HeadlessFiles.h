#pragma once
// The headless program's file transfers: sends files, pictures and voice clips to a
// user or a chat room once logged in, prints the files offered to the user and
// their outcome, and receives offered files into a folder (or refuses them). UI
// thread.

#include <QCommandLineParser>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "platform/base/CString.h"
#include "session/records/ImMsg.h"
#include "session/records/TransferItem.h"

class AsyContext;
struct TransferCodeResult;
struct TransferListResult;

struct HeadlessFileOptions {
  std::vector<CString> sendFiles;   // offline files (a room file when `to` is a room)
  std::vector<CString> sendImages;  // pictures inside chat messages
  std::vector<CString> sendVoices;  // voice clips inside chat messages
  CString to;                       // user name, bare JID or room JID
  bool printFiles = false;          // offers, outcomes, finished downloads
  CString receiveDir;               // offered files are received here
  bool refuseFiles = false;         // offered files are refused
  int64_t cancelAfterBytes = -1;    // a send is cancelled once this far (-1: never)
  int exitAfterFiles = 0;           // exit once this many transfers ended (0: never)
  CString listRoom;                 // a chat room whose shared files are printed once ready

  bool Any() const {
    return !sendFiles.empty() || !sendImages.empty() || !sendVoices.empty() || printFiles ||
           !receiveDir.IsEmpty() || refuseFiles || !listRoom.IsEmpty();
  }
};

void AddHeadlessFileOptions(QCommandLineParser& parser);
// A file or folder given on the command line, made absolute against the current
// folder (empty stays empty): the modules take a file's name from after its last "/".
CString PathOptionValue(const QString& value);
HeadlessFileOptions ReadHeadlessFileOptions(const QCommandLineParser& parser,
                                            const CString& sendTo);

class HeadlessFiles {
 public:
  explicit HeadlessFiles(HeadlessFileOptions options);
  // Called after every transfer that ended.
  std::function<void()> OnEnded;
  // Called with every picture or voice message handed to the IM module.
  std::function<void(const ImMsg&)> OnMediaSent;
  // Connects to the file-transfer and IM modules.
  void Connect();
  // Once logged in: starts the sends.
  void Start(const CString& peerJid);
  // Transfers started here that have not ended.
  bool Busy() const {
    return !sending_.empty() || !receiving_.empty() || listing_ || askingOffers_;
  }
  bool Enough() const {
    return options_.exitAfterFiles > 0 && ended_ >= options_.exitAfterFiles;
  }

 private:
  void OnStage(CString id, int32_t stage);
  void OnProgress(CString id, int64_t total, double speed, double fraction);
  void OnIdChanged(CString previous, const TransferItem& record);
  void OnFileNotice(const TransferItem& record);
  void OnRefused(const TransferItem& record);
  void OnDeleted(const TransferItem& record);
  void OnReceivedByPeer(const TransferItem& record);
  class ReceiveContext;
  void OnReceived(ReceiveContext* context, const TransferCodeResult* code);
  void OnRoomFiles(AsyContext* context, const TransferListResult* list);
  void OnStillOffered(AsyContext* context, const TransferListResult* list);
  void OnMessageUpdated(const ImMsg& msg);
  void OnMessageReceived(const ImMsg& msg);
  // Prints the offer (once a file) and receives or refuses the file.
  void Offer(const TransferItem& record);
  void Receive(const TransferItem& record);
  void SendMedia(const CString& peer, const CString& path, const char16_t* type);
  void Ended();
  static void Print(const CString& line);

  HeadlessFileOptions options_;
  std::set<CString> sending_;
  std::map<CString, CString> receiving_;  // transfer id -> local path
  std::set<CString> cancelled_;
  std::set<CString> seen_;  // offered files already acted on
  int ended_ = 0;
  bool listing_ = false;
  bool askingOffers_ = false;
};
