#pragma once
// The one in-memory form of a chat message, whatever its body format: a header
// and two ordered item lists (content and layout). Copied by value; no thread
// affinity.

#include <Poco/LocalDateTime.h>

#include <cstdint>
#include <vector>

#include "platform/base/CString.h"
#include "session/records/ImMsgItem.h"

class ImMsg {
 public:
  enum Direction { kReceived = 1, kSent = 2 };

  ImMsg();  // the current local time, empty texts, 0 flags, no items
  // The same at the given time (reading the clock and the zone costs more than a copy).
  explicit ImMsg(const Poco::LocalDateTime& time);
  // Moves are declared noexcept so vectors of messages move, not copy, when they grow:
  // the one member without a move of its own (the time) copies plain fields only.
  ImMsg(const ImMsg&) = default;
  ImMsg(ImMsg&&) noexcept = default;
  ImMsg& operator=(const ImMsg&) = default;
  ImMsg& operator=(ImMsg&&) noexcept = default;
  ~ImMsg() = default;

  CString Id;
  CString From;    // sender's bare JID
  CString FromAs;  // chat room, or public account a consult answer is sent as
  CString FromRs;  // sender's resource
  CString To;
  CString ToAs;  // public account the message is sent through
  CString ToRs;
  CString SessionId;  // peer, chat room or public account JID
  int32_t MsgType = 0;
  int32_t NeedAck = 0;
  int32_t SetRead = 0;
  Poco::LocalDateTime DateTime;
  std::vector<ImMsgItem> CItems;  // content, in display order
  std::vector<ImMsgItem> SItems;  // layout

  // 1 received, 2 sent, judged against the signed-in user's bare JID.
  int GetDirection() const;
  int GetDirection(const CString& ownBareJid) const;
  // To for a sent message, else From.
  const CString& GetPeerJid() const;
  const CString& GetPeerJid(const CString& ownBareJid) const;
  bool IsChatRoomSession() const;
  // The "Text" of every content item, joined without separator.
  CString GetTextOnly() const;
  // "(Image)(Voice)(File)(MsgFile)(Text)", each kind present at most once, in that order.
  CString GetItemTypes() const;
  ImMsgItem* FindItem(const CString& id);
  const ImMsgItem* FindItem(const CString& id) const;
  bool HasFileItem() const;
};
