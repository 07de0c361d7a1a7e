/*
 * Works out the other party, the conversation and the direction of a transfer by comparing bare
 * JIDs; the overloads without an argument take the user's own from the current login.
 */
#include "session/records/TransferItem.h"

#include "session/records/JidParts.h"
#include "session/records/SessionRecords.h"

const CString& TransferItem::GetPeerJid() const { return GetPeerJid(CurrentLoginInfo().BareJid); }

const CString& TransferItem::GetPeerJid(const CString& ownBareJid) const {
  return BareJidOf(Sender) == ownBareJid ? Receiver : Sender;
}

const CString& TransferItem::GetSessionJid() const {
  return GetSessionJid(CurrentLoginInfo().BareJid);
}

const CString& TransferItem::GetSessionJid(const CString& ownBareJid) const {
  return GroupId.IsEmpty() ? GetPeerJid(ownBareJid) : GroupId;
}

int32_t TransferItem::DirectionFromStored(int32_t stored, const CString& receiver,
                                          const CString& ownBareJid) {
  // A nonzero value is returned unchecked; with 0, a transfer to oneself reads as incoming.
  if (stored != 0) return stored;
  return BareJidOf(receiver) == ownBareJid ? kIncoming : kOutgoing;
}
