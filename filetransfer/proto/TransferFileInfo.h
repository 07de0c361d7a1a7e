#pragma once
// Files as the file-transfer protocol gives them: an offline file of a list and a
// chat-room shared file. Plain values.

#include <Poco/LocalDateTime.h>

#include <cstdint>

#include "platform/base/CString.h"

struct OfflineFileInfo {
  CString Id;
  CString Name;
  CString Sender;
  CString Receiver;
  CString Url;
  CString Digest;
  int64_t Size = 0;
  Poco::LocalDateTime CreateTime;
  CString Operator;    // the list's operator, a full JID
  int32_t Status = 2;  // 1 active, 2 dead, 4 received, 8 refused, 16 ignore
};

struct ChatRoomFileInfo {
  CString Id;
  CString Name;
  CString Uploader;  // full JID
  CString Url;
  CString Digest;
  int64_t Size = 0;
  Poco::LocalDateTime CreateTime;
  int32_t DownloadCount = 0;
  int32_t IsProcessed = 1;
  CString ChatRoom;
};
