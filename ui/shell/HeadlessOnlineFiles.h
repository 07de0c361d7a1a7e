#pragma once
// Peer-to-peer files without windows: --send-online-file offers a local file peer to
// peer to --to once the login's data is prepared (given several times, every file is
// offered at once); --send-file-online-first first asks
// whether the peer reaches this client and goes peer to peer when it does, through
// the server otherwise. --accept-online-files accepts every peer-to-peer offer into a
// folder, --refuse-online-files refuses each one, and --print-transfers reports
// offers, stages, progress and results on standard output. UI thread.

#include <QCommandLineParser>
#include <map>
#include <vector>

#include "core/module/AsyContext.h"
#include "platform/base/CString.h"
#include "session/records/TransferItem.h"

struct TransferCodeResult;

void AddOnlineFileOptions(QCommandLineParser& parser);

class HeadlessOnlineFiles {
 public:
  explicit HeadlessOnlineFiles(const QCommandLineParser& parser);
  // Connects to the session and the file-transfer module (before the login).
  void Start();

 private:
  void OnDataPrepared(int graph, int value);
  void OnFileNotice(const TransferItem& notice);
  void OnStateChanged(CString id, int32_t stage);
  void OnProgress(CString id, int64_t total, double speed, double fraction);
  void OnOfferWithdrawn(CString fileId, CString peer);
  void OnPingAnswer(AsyContext* context, const TransferCodeResult* result);
  void SendOnline();
  void SendThroughServer();
  CString PeerFullJid() const;
  void Print(const CString& line);

  std::vector<CString> sendFiles_;
  CString fileTo_;
  bool askFirst_ = false;
  CString acceptDir_;
  bool refuse_ = false;
  bool print_ = false;
  bool sent_ = false;
  std::map<CString, int> tenths_;  // progress printed so far, by transfer
};
