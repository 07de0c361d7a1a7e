#include "ui/shell/mainwindow/StoreProblemsText.h"

namespace {

using Kind = IDbManager::StoreProblemKind;

CString FileName(const CString& path) {
  const int slash = path.ReverseFind(u'/');
  return slash < 0 ? path : path.Mid(slash + 1);
}

// Received messages that could not be stored are noted under the file's name alone;
// any other write that failed, under the file's path.
constexpr char16_t kReceivedMessages[] = u"ImMsg.db";

enum class Which { kAll, kReceived, kOthers };

// "a、b、c 等" for the files of one kind, the detail of the latest.
CString Files(const std::vector<IDbManager::StoreProblem>& problems, Kind kind, CString& detail,
              Which which = Which::kAll) {
  constexpr int kNamed = 3;
  CString names;
  int count = 0;
  for (const IDbManager::StoreProblem& p : problems) {
    if (p.kind != kind) continue;
    if (which != Which::kAll && (p.file == kReceivedMessages) != (which == Which::kReceived))
      continue;
    detail = p.detail;
    if (++count > kNamed) continue;
    if (!names.IsEmpty()) names += u"、";
    names += FileName(p.file);
  }
  if (count > kNamed) names += u" 等";
  return names;
}

// The usual two in the user's words; SQLite's own otherwise.
CString Reason(const CString& detail) {
  if (detail == u"SQLITE_FULL") return u"磁盘已满";
  if (detail == u"SQLITE_READONLY" || detail == u"attempt to write a readonly database")
    return u"文件只读";
  return detail;
}

}  // namespace

CString StoreProblemsText(const std::vector<IDbManager::StoreProblem>& problems) {
  CString detail;
  // SQLite's own words go last, where a long one is what gets cut.
  if (!Files(problems, Kind::kWriteFailed, detail, Which::kReceived).IsEmpty()) {
    return CString::Formatted(u"收到的消息无法保存到本机，暂不显示，下次登录时会重新获取（%s）",
                              Reason(detail));
  }
  CString names = Files(problems, Kind::kWriteFailed, detail, Which::kOthers);
  if (!names.IsEmpty()) {
    return CString::Formatted(u"本机记录文件 %s 无法写入，新的记录未能保存（%s）", names,
                              Reason(detail));
  }
  names = Files(problems, Kind::kNotOpen, detail);
  if (!names.IsEmpty()) {
    return CString::Formatted(u"本机记录文件 %s 无法打开，本次登录不保存其中的记录（%s）", names,
                              Reason(detail));
  }
  names = Files(problems, Kind::kSetAside, detail);
  if (!names.IsEmpty())
    return CString::Formatted(u"本机记录文件 %s 已损坏，已移到一旁，重新开始记录", names);
  return CString();
}
