#pragma once
// Checks and texts shared by the chat module, the chat windows and the main window:
// whether a file may be sent, room display names, short member lists, room membership,
// one-line message summaries and "@" mentions. UI thread.

#include <cstdint>
#include <vector>

#include "platform/base/CString.h"
#include "platform/base/WinTypes.h"
#include "session/records/ImMsg.h"

#include "session/records/GroupInfo.h"

struct ChatLocalDateTime {
  int year = 0, month = 0, day = 0, hour = -1, minute = -1, second = -1;
};

bool CheckFileSendable(const CString& path, HWND owner);
bool CheckFileInUse(const CString& path);
// Subject (or "未知名称"), "[已退出]" before it when the user is not a member.
CString GroupRecordDisplayName(const GroupInfo& room);
CString JoinContactNames(const std::vector<CString>& jids);
bool IsSelfInGroup(const GroupInfo& room);
CString GetMsgSummaryText(const ImMsg& message);
bool IsMentioned(const std::vector<ImMsg>& messages);
void TimeToLocalDateTime(int64_t time, ChatLocalDateTime& out);

// The user's own bare JID and display name as the checks see them (the session's by
// default; tests set them).
void SetChatSelfForTests(const CString& bareJid, const CString& displayName);
