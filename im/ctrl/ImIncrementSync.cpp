#include "im/ctrl/ImIncrementSync.h"

#include "core/config/IniFile.h"
#include "core/log/Log.h"
#include "core/text/LocalDateTimes.h"
#include "filetransfer/ctrl/ICtrl_FileTransfer.h"
#include "im/ctrl/ImMsgFileTransfer.h"
#include "session/proto/ProtoHelpers.h"

namespace {

Poco::Timespan Days(int days) { return Poco::Timespan(days, 0, 0, 0, 0); }
Poco::Timespan Seconds(int seconds) { return Poco::Timespan(0, 0, 0, seconds, 0); }

}  // namespace

void ImIncrementSync::Start(IniFile* config, const ResultDelegate& completion,
                            AsyContext* context) {
  if (pending_) {
    delete context;
    return;
  }
  pending_ = true;
  windowAnswered_ = unreadAnswered_ = filesAnswered_ = unreadFilesAnswered_ = false;
  windowFailed_ = false;
  collected_.clear();
  collectedIds_.clear();
  completion_ = completion;
  context_ = context;

  const int imDays =
      config ? config->GetInt(u"User_Profile.MaxImUpdateDay", kDefaultImDays) : kDefaultImDays;
  const int fileDays = config ? config->GetInt(u"User_Profile.MaxFileUpdateDay", kDefaultFileDays)
                              : kDefaultFileDays;
  const int unreadDays =
      config ? config->GetInt(u"User_Profile.MaxUnreadUpdateDay", kDefaultUnreadDays)
             : kDefaultUnreadDays;
  const int64_t stamp = config ? config->GetInt64(u"User_Profile.ImTimestamp") : 0;

  now_ = GetServerNow();
  const Poco::LocalDateTime unreadStart = now_ - Days(unreadDays);
  Poco::LocalDateTime msgStart = now_ - Days(imDays);
  Poco::LocalDateTime fileStart = now_ - Days(fileDays);
  // A stamp beyond the server's present was moved there by a time from outside (an
  // earlier version took a peer's): the default window fetches what it skipped.
  if (stamp != 0 && stamp <= LocalDateTimeToTimestamp(now_))
    msgStart = fileStart = TimestampToLocalDateTime(stamp);
  LogPrint(u"Update Im Time : %s, %s, %s, %s", LocalDateTimeToIsoText(msgStart),
           LocalDateTimeToIsoText(fileStart), LocalDateTimeToIsoText(unreadStart),
           LocalDateTimeToIsoText(now_));

  if (files_) {
    TransferQuery window;
    window.Start = fileStart - Seconds(5);
    window.End = now_ + Seconds(3);
    window.MaxNumber = kMaxNumber;
    files_->GetAllFiles(window, ResultDelegate(this, &ImIncrementSync::OnFilesAnswer), nullptr);
    TransferQuery unread;
    unread.Start = unreadStart;
    unread.End = fileStart - Seconds(5);
    unread.MaxNumber = kMaxNumber;
    unread.OnlyUnprocessed = 1;
    files_->GetAllFiles(unread, ResultDelegate(this, &ImIncrementSync::OnUnreadFilesAnswer),
                        nullptr);
  } else {
    filesAnswered_ = unreadFilesAnswered_ = true;
  }

  ArchiveQuery window;
  window.StartTime = msgStart - Seconds(5);
  window.EndTime = now_ + Seconds(3);
  window.MaxNumber = kMaxNumber;
  window.Direction = IProto_Im::kBothDirections;
  window.Callback = ResultDelegate(this, &ImIncrementSync::OnWindowAnswer);

  ArchiveQuery unread;
  unread.StartTime = unreadStart;
  unread.EndTime = msgStart - Seconds(5);
  unread.MaxNumber = kMaxNumber;
  unread.Direction = IProto_Im::kInbound;
  unread.OnlyUnprocessed = 1;
  unread.Callback = ResultDelegate(this, &ImIncrementSync::OnUnreadAnswer);

  if (!proto_) {
    windowFailed_ = true;
    windowAnswered_ = unreadAnswered_ = true;
    CompleteWhenAnswered();
    return;
  }
  windowQuery_ = window;
  unreadQuery_ = unread;
  windowPages_ = unreadPages_ = 1;
  proto_->QueryArchive(window);
  proto_->QueryArchive(unread);
}

bool ImIncrementSync::AskNextPage(ArchiveQuery& query, int& pages, const ArchiveResult* answer,
                                  int overlap) {
  if (!answer || answer->Code != 0 || answer->Entries < query.MaxNumber || !proto_) return false;
  if (pages >= kMaxPages) {
    LogPrint(u"Archive paging stopped after %d pages", pages);
    return false;
  }
  ++pages;
  query.StartIndex += answer->Entries - overlap;
  proto_->QueryArchive(query);
  return true;
}

int ImIncrementSync::PageOverlap(const ArchiveResult& answer) {
  // The archive orders by time only: entries of the same instant may come in another
  // order on each query, so those at a page's end are asked for again with the next
  // page, or a message among them could fall on neither page. Entries the client cannot
  // read count by their own time like the rest: a page of a few messages among many
  // such entries still moves on by most of a page. Collect drops what comes twice.
  const std::vector<Poco::LocalDateTime>& times = answer.EntryTimes;
  if (times.empty() || static_cast<int>(times.size()) != answer.Entries) return 0;
  const Poco::LocalDateTime& last = times.back();
  int overlap = 0;
  for (auto it = times.rbegin(); it != times.rend() && *it == last; ++it) ++overlap;
  if (overlap < answer.Entries) return overlap;
  // A whole page of one instant: asking again would never get past it.
  LogPrint(u"Archive page of %d messages at one time", answer.Entries);
  return 0;
}

void ImIncrementSync::Collect(ArchiveResult* answer) {
  if (!answer) return;
  for (ArchivedMessage& m : answer->Messages) {
    if (!m.Msg.Id.IsEmpty() && !collectedIds_.insert({m.Msg.SessionId, m.Msg.Id}).second)
      continue;  // an overlapping page's repeat
    collected_.push_back(std::move(m));
  }
}

void ImIncrementSync::OnWindowAnswer(AsyContext*, ArchiveResult* answer) {
  if (!answer || answer->Code != 0) windowFailed_ = true;
  const int overlap = answer ? PageOverlap(*answer) : 0;  // before Collect takes the messages
  Collect(answer);
  if (AskNextPage(windowQuery_, windowPages_, answer, overlap)) return;
  windowAnswered_ = true;
  CompleteWhenAnswered();
}

void ImIncrementSync::OnUnreadAnswer(AsyContext*, ArchiveResult* answer) {
  const int overlap = answer ? PageOverlap(*answer) : 0;
  Collect(answer);
  if (AskNextPage(unreadQuery_, unreadPages_, answer, overlap)) return;
  unreadAnswered_ = true;
  CompleteWhenAnswered();
}

void ImIncrementSync::CollectFiles(TransferListResult* answer) {
  if (!answer) return;
  for (const TransferItem& record : answer->Items) {
    ArchivedMessage entry;
    BuildFileMessage(record, entry);
    collected_.push_back(std::move(entry));
  }
}

void ImIncrementSync::OnFilesAnswer(AsyContext*, TransferListResult* answer) {
  CollectFiles(answer);
  filesAnswered_ = true;
  CompleteWhenAnswered();
}

void ImIncrementSync::OnUnreadFilesAnswer(AsyContext*, TransferListResult* answer) {
  CollectFiles(answer);
  unreadFilesAnswered_ = true;
  CompleteWhenAnswered();
}

void ImIncrementSync::CompleteWhenAnswered() {
  if (!pending_ || !windowAnswered_ || !unreadAnswered_ || !filesAnswered_ ||
      !unreadFilesAnswered_) {
    return;
  }
  pending_ = false;
  SyncResult result;
  result.Code = 0;
  result.Messages = collected_;
  result.Now = now_;
  result.WindowComplete = windowFailed_ ? 0 : 1;
  AsyContext* context = context_;
  context_ = nullptr;
  const ResultDelegate completion = completion_;
  if (completion) completion(context, &result);
  delete context;
}
