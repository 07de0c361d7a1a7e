#include "ui/shell/mainwindow/StoreProblemsText.h"

namespace {

using Kind = IDbManager::StoreProblemKind;

CString FileName(const CString& path) {
  const int slash = path.ReverseFind(u'/');
  return slash < 0 ? path : path.Mid(slash + 1);
}

// "a、b、c 等" for the files of one kind, the detail of the latest.
CString Files(const std::vector<IDbManager::StoreProblem>& problems, Kind kind,
              CString& detail) {
  constexpr int kNamed = 3;
  CString names;
  int count = 0;
  for (const IDbManager::StoreProblem& p : problems) {
    if (p.kind != kind) continue;
    detail = p.detail;
    if (++count > kNamed) continue;
    if (!names.IsEmpty()) names += u"、";
    names += FileName(p.file);
  }
  if (count > kNamed) names += u" 等";
  return names;
}

}  // namespace

CString StoreProblemsText(const std::vector<IDbManager::StoreProblem>& problems) {
  CString detail;
  // SQLite's own words go last, where a long one is what gets cut.
  if (!Files(problems, Kind::kWriteFailed, detail).IsEmpty()) {
    const bool full = detail == u"SQLITE_FULL";
    return CString::Formatted(u"收到的消息无法保存到本机，暂不显示，下次登录时会重新获取（%s）",
                              full ? CString(u"磁盘已满") : detail);
  }
  CString names = Files(problems, Kind::kNotOpen, detail);
  if (!names.IsEmpty()) {
    return CString::Formatted(u"本机记录文件 %s 无法打开，本次登录不保存其中的记录（%s）",
                              names, detail);
  }
  names = Files(problems, Kind::kSetAside, detail);
  if (!names.IsEmpty())
    return CString::Formatted(u"本机记录文件 %s 已损坏，已移到一旁，重新开始记录", names);
  return CString();
}
