#pragma once
// One run of the synchronisation after a login or reconnection: the messages since
// the stored time stamp, and older ones the user has not read, fetched from the
// server's archive and collected into one batch. One instance is reused for every
// run. UI thread only.
//
// File transfers of the same period come from the file-transfer module as file
// messages; without that module their two answers count as given, with nothing.

#include <Poco/LocalDateTime.h>

#include <set>
#include <utility>
#include <vector>

#include "core/module/RequestTable.h"
#include "im/proto/IProto_Im.h"

class IniFile;
class ICtrl_FileTransfer;
struct TransferListResult;

// What the completion gets (as SyncResult*).
struct SyncResult {
  int Code = 0;
  std::vector<ArchivedMessage> Messages;
  Poco::LocalDateTime Now;  // the server time at the start of the run
  // 0 when the archive did not answer the query for the messages since the time
  // stamp: the history is not known to be complete up to Now.
  int WindowComplete = 1;
};

class ImIncrementSync {
 public:
  static constexpr int kDefaultImDays = 3;
  static constexpr int kDefaultFileDays = 7;
  static constexpr int kDefaultUnreadDays = 30;
  static constexpr int kMaxNumber = 1000;
  // Pages of one query at most: a full page asks for the next, so a long absence is
  // fetched whole rather than only its newest page.
  static constexpr int kMaxPages = 200;

  void SetProto(IProto_Im* proto) { proto_ = proto; }
  void SetFiles(ICtrl_FileTransfer* files) { files_ = files; }

  // Ignored while a run is pending. config: the per-user configuration (may be null).
  void Start(IniFile* config, const ResultDelegate& completion, AsyContext* context);
  bool IsPending() const { return pending_; }

 private:
  void OnWindowAnswer(AsyContext* context, ArchiveResult* answer);
  void OnUnreadAnswer(AsyContext* context, ArchiveResult* answer);
  void OnFilesAnswer(AsyContext* context, TransferListResult* answer);
  void OnUnreadFilesAnswer(AsyContext* context, TransferListResult* answer);
  void CollectFiles(TransferListResult* answer);
  void Collect(ArchiveResult* answer);
  // True when the answer was a full page and the query's next page was sent; it starts
  // overlap entries before the end of this one.
  bool AskNextPage(ArchiveQuery& query, int& pages, const ArchiveResult* answer, int overlap);
  // How many entries at the end of a full page the next page starts with again.
  static int PageOverlap(const ArchiveResult& answer);
  void CompleteWhenAnswered();

  IProto_Im* proto_ = nullptr;
  ICtrl_FileTransfer* files_ = nullptr;
  bool pending_ = false;
  ResultDelegate completion_;
  AsyContext* context_ = nullptr;
  bool windowAnswered_ = false;
  bool unreadAnswered_ = false;
  bool filesAnswered_ = false;
  bool unreadFilesAnswered_ = false;
  bool windowFailed_ = false;
  ArchiveQuery windowQuery_;
  ArchiveQuery unreadQuery_;
  int windowPages_ = 0;
  int unreadPages_ = 0;
  Poco::LocalDateTime now_;
  std::vector<ArchivedMessage> collected_;
  std::set<std::pair<CString, CString>> collectedIds_;  // (conversation, id) collected
};
