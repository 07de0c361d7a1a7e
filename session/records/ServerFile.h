#pragma once
// Files described by the server: the polymorphic ServerFile family. Plain
// values; copy a file of unknown class field by field with CopyTo.

#include <Poco/LocalDateTime.h>

#include <cstdint>

#include "platform/base/CString.h"

class ServerFile {
 public:
  enum Kind { kServer = 0, kOffline = 2, kOnline = 3, kChatRoom = 4, kSession = 5 };

  virtual ~ServerFile() = default;

  virtual int GetKind() const { return kServer; }
  virtual bool IsAvailable() const { return Available != 0; }
  // Copies the fields of ServerFile into the other file; nothing when null.
  void CopyTo(ServerFile* other) const;

  CString Id;
  CString Name;
  CString Url;
  CString Digest;
  int32_t Available = 1;
  int64_t Size = 0;
  Poco::LocalDateTime CreateTime;
};

// A file sent inside a message: the parties as bare JID and resource pairs.
class SessionFile : public ServerFile {
 public:
  int GetKind() const override { return kSession; }

  CString From, FromRes;
  CString FromAs, FromAsRes;
  CString To, ToRes;
  CString ToAs, ToAsRes;
};

// A peer-to-peer file.
class OnlineFile : public SessionFile {
 public:
  int GetKind() const override { return kOnline; }
};

// A file relayed through the server, with its server status bits.
class OfflineFile : public SessionFile {
 public:
  enum Status { kActive = 1, kDead = 2, kReceived = 4, kRefused = 8, kIgnore = 16 };

  int GetKind() const override { return kOffline; }
  bool IsAvailable() const override { return Status != kDead; }

  // "active" 1, "dead" 2, "received" 4, "refused" 8, "ignore" 16, anything else 2.
  static int32_t StatusFromText(const CString& text);

  int32_t Status = 0;
};

// A chat room's shared file.
class ChatRoomFile : public SessionFile {
 public:
  int GetKind() const override { return kChatRoom; }

  int32_t Counter1 = 0;
  int32_t Counter2 = 0;
  int32_t Counter3 = 0;
};
