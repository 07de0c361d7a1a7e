#pragma once
// The two other views of a chat's history pane: the file list ("文件管理", the
// conversation's files grouped by month) and the picture album ("图片相册", its
// pictures grouped by day), each one HTML text for "res/recordViewer.html". Only
// neighbours with the same label are grouped; the order of the messages is the
// caller's. Every value from a message, a record or the file system is escaped. UI
// thread (the display helpers).

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/base/CString.h"
#include "session/records/ImMsg.h"

// {label, HTML}: a day "%04d-%02d-%02d" (pictures) or a month "%04d年%02d月" (files).
using ListEntry = std::pair<CString, CString>;

ListEntry ImageListEntry(const ImMsg& message);
ListEntry FileListEntry(const ImMsg& message);
// The li element of the message's (first content item's) file; empty when the file has
// no entry (an online file not received, a failed or refused one, ...).
CString FileListEntryHtml(const ImMsg& message);
CString BuildImageListHtml(const std::vector<ImMsg>& messages);
// Appends to `html` only when some message gives an entry.
void BuildFileListHtml(const std::vector<ImMsg>& messages, CString& html);
// The file list's month groups alone (the items of its outer list), for an older part
// of the list that goes in above the groups shown; empty when no message gives an entry.
CString BuildFileListGroupsHtml(const std::vector<ImMsg>& messages);
// The label the message's entry is grouped under: its day (pictures) or month (files).
CString ListLabel(const ImMsg& message, bool images);

// What the lists ask of the file cards and the transfer agent, which live elsewhere;
// each has a default (no transfer known, the item's own name).
struct FileListHooks {
  // The transfer the file-transfer agent keeps under the item id: its Stage, or -1.
  std::function<int(const CString& itemId)> transferStage;
  // The file-name part of the item's stored "FullPath" (empty: none).
  std::function<CString(const CString& messageId, const CString& itemId)> itemFileName;
  // The list shows the item: the agent binds {item id, message id, session id}.
  std::function<void(const CString& itemId, const CString& messageId, const CString& sessionId)>
      bindItem;
};
FileListHooks& GetFileListHooks();
