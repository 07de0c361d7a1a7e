/*
 * Answers small yes-or-no questions and builds short texts for chats. The send check goes from the
 * path to the file's type, size and lock state, and shows a message box for the first test that
 * fails. The membership and mention checks take the user's identity from one pair of helpers,
 * which read either the login session or the values set for tests.
 */
#include "ui/chatview/checks/ChatChecks.h"

#include <sys/stat.h>

#include <ctime>

#include "core/log/Log.h"
#include "core/smiley/SmileyCatalogue.h"
#include "core/text/ReplaceLineBreaks.h"
#include "platform/base/TextConv.h"
#include "platform/shell/FileLockProbe.h"
#include "session/records/SessionRecords.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/settings/StringResource.h"

namespace {
CString g_selfJid;
CString g_selfName;
bool g_selfSet = false;

// Read again on each call, so without a test override a change of login shows at once.
CString SelfJid() { return g_selfSet ? g_selfJid : CurrentLoginInfo().BareJid; }
CString SelfName() { return g_selfSet ? g_selfName : GetDisplayName(SelfJid()); }

bool HasMember(const std::vector<CString>& members, const CString& jid) {
  for (const CString& m : members) {
    if (m == jid) return true;
  }
  return false;
}
}  // namespace

void SetChatSelfForTests(const CString& bareJid, const CString& displayName) {
  g_selfJid = bareJid;
  g_selfName = displayName;
  g_selfSet = true;
}

// True means the file is locked. The log lines are written in that case alone, with size 0 when
// stat fails.
bool CheckFileInUse(const CString& path) {
  if (!IsLockedByAnotherProgram(path)) return false;
  struct stat st {};
  const long long size = ::stat(CStringToUtf8(path).c_str(), &st) == 0 ? st.st_size : 0;
  LogPrint(u"CheckFileInUse FILE_PATH=%s", path);
  LogPrint(u"CheckFileInUse FILE_SIZE=%d", static_cast<int>(size));
  LogPrint(u"CheckFileInUse LAST_ERROR=%d", errno);
  return true;
}

// An empty path is refused silently; the other refusals show a box on owner. The stat call must
// succeed before the type and size tests, because they read the st it fills.
bool CheckFileSendable(const CString& path, HWND owner) {
  if (path.IsEmpty()) return false;
  struct stat st {};
  if (::stat(CStringToUtf8(path).c_str(), &st) != 0) {
    ShowMessageBox(owner, u"文件不存在！", 0, 0);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    ShowMessageBox(owner, StringTable::MessageBox::FolderCanNotSend, 0, 0);
    return false;
  }
  // The limit is 3 GiB (3221225472 bytes), and a file of exactly that size is already refused.
  if (static_cast<unsigned long long>(st.st_size) >= 0xC0000000ULL) {
    ShowMessageBox(owner, StringTable::MessageBox::FileTooLarge, 0, 0);
    return false;
  }
  if (st.st_size == 0) {
    ShowMessageBox(owner, StringTable::MessageBox::FileCanNotNull, 0, 0);
    return false;
  }
  if (CheckFileInUse(path)) {
    ShowMessageBox(owner, u"文件正在以独占方式打开，请关闭文件后重新尝试发送！", 0, 0);
    return false;
  }
  return true;
}

CString GroupRecordDisplayName(const GroupInfo& room) {
  const CString name = room.Subject.IsEmpty() ? CString(u"未知名称") : room.Subject;
  return HasMember(room.Members, SelfJid()) ? name : u"[已退出]" + name;
}

CString JoinContactNames(const std::vector<CString>& jids) {
  CString text;
  for (const CString& jid : jids) {
    const CString name = GetDisplayName(jid);
    if (name.IsEmpty()) continue;
    if (!text.IsEmpty()) text += u", ";
    text += name;
    // Up to 24 characters stay whole. At 25 or more the text becomes its first 21 plus "...", 24
    // in total, and the remaining contacts are not looked up.
    if (text.GetLength() > 24) {
      text = text.Left(21) + u"...";
      break;
    }
  }
  return text;
}

bool IsSelfInGroup(const GroupInfo& room) { return HasMember(room.Members, SelfJid()); }

CString GetMsgSummaryText(const ImMsg& message) {
  CString text = message.GetTextOnly();
  ReplaceLineBreaks(u" ", text);
  SmileyCatalogue::Instance().SmileysToSummaryText(text);
  SmileyCatalogue::Instance().EmojisToSummaryText(text);
  return text;
}

// Text items of the messages whose FromAs holds the marker are joined, then searched once for "@"
// plus the user's name. If no message qualifies, the joined text is empty and the answer is false.
bool IsMentioned(const std::vector<ImMsg>& messages) {
  const CString needle = u"@" + SelfName();
  CString all;
  for (const ImMsg& m : messages) {
    if (m.FromAs.Find(u"riduzezezozo") < 0) continue;
    for (const ImMsgItem& item : m.CItems) {
      if (GetItemValue(kAttrType, item) == kItemText) all += GetItemValue(kAttrText, item);
    }
  }
  return all.Find(needle) >= 0;
}

void TimeToLocalDateTime(int64_t time, ChatLocalDateTime& out) {
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm tm {};
  // On failure the caller gets the defaults: a zero date and -1 for hour, minute and second.
  if (!localtime_r(&t, &tm)) {
    out = ChatLocalDateTime();
    return;
  }
  // The C library counts years from 1900 and months from 0, so tm_year 124 with tm_mon 0 becomes
  // January 2024.
  out.year = tm.tm_year + 1900;
  out.month = tm.tm_mon + 1;
  out.day = tm.tm_mday;
  out.hour = tm.tm_hour;
  out.minute = tm.tm_min;
  out.second = tm.tm_sec;
}
