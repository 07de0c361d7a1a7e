#pragma once
// One item of a chat message: attribute name -> text, ordered by UTF-16 code
// units. Its "Type" says what it is. Plain value; no thread affinity.

#include <map>

#include "platform/base/CString.h"

using ImMsgItem = std::map<CString, CString>;

// Attribute names.
inline constexpr char16_t kAttrId[] = u"Id";
inline constexpr char16_t kAttrType[] = u"Type";
inline constexpr char16_t kAttrText[] = u"Text";
inline constexpr char16_t kAttrName[] = u"Name";
inline constexpr char16_t kAttrUrl[] = u"Url";
inline constexpr char16_t kAttrLocalPath[] = u"LocalPath";
inline constexpr char16_t kAttrSize[] = u"Size";  // decimal 64-bit byte count
inline constexpr char16_t kAttrDigest[] = u"Digest";
inline constexpr char16_t kAttrState[] = u"State";
inline constexpr char16_t kAttrIsAvailable[] = u"IsAvailable";  // "True"
inline constexpr char16_t kAttrFileType[] = u"FileType";
inline constexpr char16_t kAttrVoiceLength[] = u"VoiceLength";
inline constexpr char16_t kAttrIsHighQuality[] = u"IsHighQuality";
inline constexpr char16_t kAttrWidth[] = u"Width";
inline constexpr char16_t kAttrHeight[] = u"Height";
inline constexpr char16_t kAttrLayoutType[] = u"LayoutType";

// "Type" values: content items.
inline constexpr char16_t kItemText[] = u"Text";
inline constexpr char16_t kItemImage[] = u"Image";
inline constexpr char16_t kItemVoice[] = u"Voice";
inline constexpr char16_t kItemFile[] = u"File";
inline constexpr char16_t kItemMsgFile[] = u"MsgFile";
inline constexpr char16_t kItemError[] = u"Error";
inline constexpr char16_t kItemBr[] = u"Br";
// "Type" values: layout items.
inline constexpr char16_t kItemFont[] = u"Font";
inline constexpr char16_t kItemLayout[] = u"Layout";

// "FileType" values.
inline constexpr char16_t kFileTypeOnline[] = u"Online";      // peer to peer
inline constexpr char16_t kFileTypeOffline[] = u"Offline";    // relayed by the server
inline constexpr char16_t kFileTypeChatRoom[] = u"ChatRoom";  // a chat room's shared file
inline constexpr char16_t kFileTypeSession[] = u"Session";    // sent inside a message

// The shared empty text (what a missing attribute reads as) and a line feed.
const CString& EmptyText();
const CString& LineFeedText();

// These three insert an empty attribute when it is missing.
CString& GetItemId(ImMsgItem& item);
CString& GetItemType(ImMsgItem& item);
CString& GetItemText(ImMsgItem& item);

// The attribute, or EmptyText() when missing; never inserts.
const CString& GetItemValue(const CString& key, const ImMsgItem& item);
const CString& GetItemIdOrEmpty(const ImMsgItem& item);
