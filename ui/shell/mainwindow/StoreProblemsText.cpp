#include "ui/shell/mainwindow/StoreProblemsText.h"

#include <sqlite3.h>

#include "core/sqlite/StoreFileCheck.h"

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

constexpr int kNamed = 3;

// "a、b、c" for the files of one kind, their count and the detail of the latest.
CString Files(const std::vector<IDbManager::StoreProblem>& problems, Kind kind, CString& detail,
              int& count, Which which = Which::kAll) {
  CString names;
  count = 0;
  for (const IDbManager::StoreProblem& p : problems) {
    if (p.kind != kind) continue;
    if (which != Which::kAll && (p.file == kReceivedMessages) != (which == Which::kReceived))
      continue;
    detail = p.detail;
    if (++count > kNamed) continue;
    if (!names.IsEmpty()) names += u"、";
    names += FileName(p.file);
  }
  return names;
}

// The usual ones in the user's words, by SQLite's code whatever words follow it;
// SQLite's own otherwise.
CString Reason(const CString& detail) {
  switch (StoreProblemCode(detail)) {
    case SQLITE_FULL:
      return u"磁盘已满";
    case SQLITE_READONLY:
      return u"文件只读";
    case SQLITE_PERM:
      return u"没有访问权限";
    default:
      return detail;
  }
}

// One kind's line. A single file is named before what befell it; a list goes after
// the reason, so that a cut of the strip takes names, not the sense (the tooltip has
// them all). Below the received messages' line, which takes two of the strip's lines,
// the short form says how many first and leaves out the reason it shares with that line.
CString FilesLine(const std::vector<IDbManager::StoreProblem>& problems, const CString& above) {
  struct Say {
    Kind kind;
    const char16_t* what;
    const char16_t* then;
  };
  constexpr Say kSays[] = {{Kind::kWriteFailed, u"无法写入", u"，新的记录未能保存"},
                           {Kind::kNotOpen, u"无法打开", u"，本次登录不保存其中的记录"},
                           {Kind::kSetAside, u"已损坏", u"，已移到一旁，重新开始记录"}};
  for (const Say& say : kSays) {
    CString detail;
    int count = 0;
    const CString names = Files(problems, say.kind, detail, count,
                                say.kind == Kind::kWriteFailed ? Which::kOthers : Which::kAll);
    if (names.IsEmpty()) continue;
    // A damaged file's detail is where it went, not why.
    const CString reason = say.kind == Kind::kSetAside ? CString() : Reason(detail);
    const CString why = reason.IsEmpty() ? CString() : CString::Formatted(u"（%s）", reason);
    if (!above.IsEmpty()) {
      return CString::Formatted(u"另有 %d 个记录文件%s%s：%s%s", count, say.what,
                                reason == above ? CString() : why, names,
                                count > kNamed ? u" 等" : u"");
    }
    if (count == 1)
      return CString::Formatted(u"本机记录文件 %s %s%s%s", names, say.what, say.then, why);
    const CString more = count > kNamed ? CString::Formatted(u" 等 %d 个", count) : CString();
    return CString::Formatted(u"本机记录文件%s%s%s：%s%s", say.what, say.then, why, names, more);
  }
  return CString();
}

}  // namespace

CString StoreProblemsText(const std::vector<IDbManager::StoreProblem>& problems) {
  CString detail;
  int count = 0;
  if (Files(problems, Kind::kWriteFailed, detail, count, Which::kReceived).IsEmpty())
    return FilesLine(problems, CString());
  // The message file's own trouble at its opening says why better than that it is not open.
  for (const IDbManager::StoreProblem& p : problems) {
    if (p.file != kReceivedMessages && FileName(p.file) == kReceivedMessages &&
        p.kind != Kind::kSetAside)
      detail = p.detail;
  }
  const CString reason = Reason(detail);
  CString text =
      CString::Formatted(u"收到的消息无法保存到本机，暂不显示，下次登录时会重新获取（%s）", reason);
  const CString others = FilesLine(problems, reason);
  if (!others.IsEmpty()) text += u"\n" + others;
  return text;
}
