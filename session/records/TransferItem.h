#pragma once
// One file transfer: a row of the "FileTransfer" table plus run-time fields.
// The meaning of Direction, Type, State, Stage, Result and UIState belongs to
// the file-transfer data module. Plain value.

#include <Poco/LocalDateTime.h>

#include <cstdint>

#include "platform/base/CString.h"

struct TransferItem {
  enum Direction { kIncoming = 1, kOutgoing = 2 };

  CString Id;
  CString Name;
  CString Sender;    // JID, bare or full
  CString Receiver;  // JID, bare or full
  CString Url;
  CString FilePath;  // local folder, ending with a separator
  CString GroupId;   // chat room of a chat-room file
  CString XmppId;    // the server's file id
  // Not stored:
  CString DownloadUrl;  // what the server returned for an uploaded file
  CString MimeType;
  CString Digest;
  CString UserData;  // session files: session id ";" message id
  int32_t Direction = 0;
  int32_t Type = 0;
  int32_t State = 0;
  int32_t Stage = 0;
  int32_t Result = 0;
  int32_t RetryCount = 1;  // not stored
  int32_t UIState = 0;
  int64_t CompleteSize = 0;
  int32_t DownloadCount = 0;
  int64_t Size = 0;
  Poco::LocalDateTime CreateDate;  // construction time

  static void Assign(TransferItem& target, const TransferItem& source) { target = source; }

  // Receiver when the sender is the signed-in user, else Sender.
  const CString& GetPeerJid() const;
  const CString& GetPeerJid(const CString& ownBareJid) const;
  // GroupId when set, else the peer.
  const CString& GetSessionJid() const;
  const CString& GetSessionJid(const CString& ownBareJid) const;

  // A stored Direction of 0 reads as incoming when the receiver is the user.
  static int32_t DirectionFromStored(int32_t stored, const CString& receiver,
                                     const CString& ownBareJid);
};
