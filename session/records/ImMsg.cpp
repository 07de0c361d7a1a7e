/*
 * Answers questions about a message from its header and content items. Direction is the base: the
 * peer follows from it, and the overloads without a JID take the signed-in user's.
 */
#include "session/records/ImMsg.h"

#include "session/proto/ProtocolConstants.h"
#include "session/records/SessionRecords.h"

ImMsg::ImMsg() = default;

ImMsg::ImMsg(const Poco::LocalDateTime& time) : DateTime(time) {}

int ImMsg::GetDirection() const { return GetDirection(CurrentLoginInfo().BareJid); }

int ImMsg::GetDirection(const CString& ownBareJid) const {
  if (From != ownBareJid) return kReceived;
  // Past this point sender and recipient are both the user, so the order of the checks decides: a
  // chat room mark wins over a public account mark, and the resource counts last.
  if (To != From) return kSent;
  // A message from the user to the user's own account.
  if (FromAs.Find(kChatRoomMark) >= 0) return kSent;
  if (ToAs.Find(kPublicAccountMark) >= 0) return kReceived;
  if (FromRs == kResourcePc) return kSent;
  return kReceived;  // from another device of the user
}

const CString& ImMsg::GetPeerJid() const { return GetPeerJid(CurrentLoginInfo().BareJid); }

const CString& ImMsg::GetPeerJid(const CString& ownBareJid) const {
  return GetDirection(ownBareJid) == kSent ? To : From;
}

bool ImMsg::IsChatRoomSession() const { return SessionId.Find(kChatRoomMark) >= 0; }

CString ImMsg::GetTextOnly() const {
  CString out;
  for (const ImMsgItem& item : CItems) out += GetItemValue(kAttrText, item);
  return out;
}

CString ImMsg::GetItemTypes() const {
  static const char16_t* const kKinds[] = {kItemImage, kItemVoice, kItemFile, kItemMsgFile,
                                           kItemText};
  CString out;
  // Kinds form the outer loop, so their order is fixed whatever the items' order: Text, Image,
  // Image gives "(Image)(Text)".
  for (const char16_t* kind : kKinds) {
    for (const ImMsgItem& item : CItems) {
      if (GetItemValue(kAttrType, item) == kind) {
        out.AppendFormat(u"(%s)", kind);
        break;
      }
    }
  }
  return out;
}

ImMsgItem* ImMsg::FindItem(const CString& id) {
  for (ImMsgItem& item : CItems) {
    // A missing Id reads as empty, so an empty id finds the first item without one.
    if (GetItemValue(kAttrId, item) == id) return &item;
  }
  return nullptr;
}

const ImMsgItem* ImMsg::FindItem(const CString& id) const {
  return const_cast<ImMsg*>(this)->FindItem(id);
}

bool ImMsg::HasFileItem() const {
  for (const ImMsgItem& item : CItems) {
    const CString& type = GetItemValue(kAttrType, item);
    if (type == kItemFile || type == kItemMsgFile) return true;
  }
  return false;
}
