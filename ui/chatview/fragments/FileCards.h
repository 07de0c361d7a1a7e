#pragma once
// File cards of the chat history: a file's icon, name with size and a state area with
// a progress bar, a state text and buttons; the state area alone for live updates; and
// the notice record of a transfer. Every value from a message, a transfer record or the
// file system is escaped, attributes are quoted. UI thread.

#include <cstdint>
#include <functional>

#include "platform/base/CString.h"
#include "session/records/ImMsg.h"
#include "session/records/TransferItem.h"

// "1023 B", "1.00 KB", "1024.00 KB", "1.00 MB", "5.00 GB"; any 64-bit size.
CString FormatFileSize(int64_t size);
// min(percent, 100) * 170 / 100 pixels; a negative percent is 0.
int ProgressBarWidth(int percent);
// CompleteSize / Size * 100, cut to an integer (0 for an empty size).
int TransferPercent(const TransferItem& record);
// The icon of the name's extension under "res/image/fileicon/", else its default.png.
CString FileTypeIconPath(const CString& name);
// A file name as the page shows it: its start and its end (the extension, a copy's
// " (1)") in two spans, so that a name too long for its line is cut in the middle.
CString FileNameHtml(const CString& name);

// The card of a "File" or "MsgFile" item of a message; direction as ImMsg::GetDirection.
CString OfflineFileCardHtml(const ImMsgItem& item, const CString& messageId, int direction);
CString OnlineFileCardHtml(const ImMsgItem& item, const CString& messageId);
// The state area of a shown card and its state class; false (both unchanged) when the
// transfer has no record.
bool FileStateMarkup(const CString& messageId, const CString& transferId, CString& markup,
                     CString& stateClass);

// A transfer as the chat's notice shows it.
struct FileTransferNotice {
  CString Id;
  CString MessageId;
  CString Name;
  CString Kind = u"FILE";
  bool Received = false;
  CString Sender;
  CString Receiver;
  int SessionKind = 0;  // 0 one-to-one, 2 chat room
  CString SessionId;
  int64_t Time = 0;  // seconds since 1970
  CString Info;      // "<fileinfo ... />"
  CString Html;      // the card; empty when the record's state has none
  int Percent = 0;
};
void BuildFileTransferNotice(const TransferItem& record, FileTransferNotice& notice, int percent);
// The record read first; false when there is none.
bool BuildFileTransferNoticeById(const CString& transferId, FileTransferNotice& notice);
// The chat whose card shows the transfer: the room, the session of a session file, else
// the peer (bare JIDs).
CString TransferSessionId(const TransferItem& record, const CString& ownBareJid);

// The stored "FullPath" of an item, and its file-name part (true when both are set).
CString GetItemFullPath(const CString& messageId, const CString& itemId);
bool GetItemFileName(const CString& messageId, const CString& itemId, CString& name);

// What the cards ask of the rest of the program; set by the chat view.
struct FileCardHooks {
  // 1 and the record when the transfer module knows the id.
  std::function<bool(const CString& transferId, TransferItem& out)> getTransfer;
  // The transfer module still holds a peer-to-peer offer under the id.
  std::function<bool(const CString& transferId)> findOnlineFile;
  std::function<CString(const CString& msgId, const CString& itemId, const CString& key)> localInfo;
  std::function<void(const CString& msgId, const CString& itemId, const CString& key,
                     const CString& value)>
      setLocalInfo;
  std::function<CString()> ownBareJid;
};
FileCardHooks& GetFileCardHooks();
