#pragma once
// Records of the file-transfer controller's interface: arguments of its operations
// and the results its completions receive. Plain values.

#include <Poco/LocalDateTime.h>

#include <cstdint>
#include <vector>

#include "platform/base/CString.h"
#include "session/records/ServerFile.h"
#include "session/records/TransferItem.h"

// Upper limits of the server's file store; the defaults hold until the server
// tells its own.
struct TransferLimits {
  int64_t TempFileBytes = 52428800;
  int64_t ImageBytes = 52428800;
  int64_t OfflineFileBytes = 1073741824;
  int64_t ChatRoomFileBytes = 1073741824;
  int32_t MaxConnections = 10;
};

// A local file to send.
struct LocalFileInfo {
  CString Path;
  CString Digest;    // empty when unknown
  int64_t Size = 0;  // 0 when unknown
};

// The period and paging of ICtrl_FileTransfer::GetAllFiles.
struct TransferQuery {
  Poco::LocalDateTime Start;
  Poco::LocalDateTime End;
  int32_t Ascending = 0;
  int32_t StartIndex = 0;
  int32_t MaxNumber = 1000;
  int32_t OnlyUnprocessed = 0;
};

// Completion result of the downloads and of ReceiveFile: 0 success, -1 failure.
struct TransferCodeResult {
  int32_t Code = -1;
};

// Completion result of UploadTempFile.
struct UploadTempFileResult {
  int32_t Code = -1;
  CString TransferId;
  CString DownloadUrl;
  int64_t Size = 0;
};

// Completion result of UploadImage: the stored file (Id, Name, Url, Digest, Size,
// CreateTime).
struct UploadImageResult {
  int32_t Code = -1;
  ServerFile File;
};

// Completion result of QueryChatRoomFileCount.
struct TransferCountResult {
  int32_t Code = -1;
  int32_t Count = 0;
};

// Completion result of GetChatRoomFiles and GetAllFiles.
struct TransferListResult {
  int32_t Code = -1;
  std::vector<TransferItem> Items;
};
