/*
 * Describes packet bodies as structs whose field offsets are the wire offsets, so the order and
 * width of fields are part of the protocol. Some requests end in an array or data area sized for
 * the largest case, with a count or length in front of it. Answers and notifications with repeated
 * entries have a fixed head and then a pointer, which is not part of the wire data; the head-size
 * constants near the end leave it out. The asserts catch a changed layout at compile time, and
 * BoundedCopy fills the text fields.
 */
#pragma once
// Telvano's wire records: packed (one-byte alignment), little-endian, character
// fields NUL-terminated within their width. Requests are sent byte for byte as they
// lie in memory; acknowledgements and notifications are read from packet bodies.
// Records that end in repeated entries carry a pointer to them ("head and rest").

#include <cstdint>

namespace WY {

#pragma pack(push, 1)

// ---- heads ----------------------------------------------------------------

struct VmtRouteHead {
  // In a decoded frame, where byte 0 is the start marker, the source takes bytes 1-32, its
  // reserved word 33-36, the destination 37-68 and the last word 69-72.
  char source[32];
  uint32_t sourceReserved;
  char destination[32];
  uint32_t destinationReserved;
};
// These 72 bytes and the five data-head bytes make up the 77 of kHeadSize in VmtFrame.h, so a
// change here moves every body.
static_assert(sizeof(VmtRouteHead) == 72);

// The uint8_t base keeps the kind to the single byte it has in the frame, at offset 73.
enum VmtPacketKind : uint8_t { VmtRequest = 0, VmtAck = 1, VmtNotify = 2 };

// In-memory form of the five data-head bytes; the send path writes the fields one by
// one, so this layout is never sent as it lies.
struct VmtDataHead {
  uint8_t kind;
  // One-byte packing puts this at offset 1. With default alignment it would move to offset 2 and
  // the struct would no longer be five bytes.
  uint16_t seq;
  uint8_t mainCode;
  uint8_t subCode;
};

enum VmtLoginType : uint8_t { VmtLoginNormal = 0, VmtLoginKeepAlive = 1 };

struct LoginReq {  // also the keep-alive body
  uint8_t type;
  char user[48];
  char digest[16];
};
// 1 + 48 + 16: the type comes before the user here, while most requests start with the user.
static_assert(sizeof(LoginReq) == 65);

struct LogoutReq {
  char user[48];
};

// ---- requests ---------------------------------------------------------------

struct GetDbPwdReq { char user[48]; };
struct BindPhoneReq { char user[48]; uint8_t bindType; char device[64]; };
struct MakeCallReq { char user[48]; char number[48]; };
struct EndCallReq { char user[48]; uint32_t callId; };
struct ReferCall1Req { char user[48]; uint32_t callId; char target[48]; uint32_t reserved; };
struct ReferCall2Req { char user[48]; uint32_t callId1; uint32_t callId2; };
struct CurrentCallStatusReq { char user[48]; };
struct CallExtFuncReq { char user[48]; uint8_t function; char param[48]; };
struct HoldCallReq { char user[48]; uint32_t callId; uint8_t hold; uint8_t reserved[3]; };
// Four bytes for the digits leave room for three characters and the terminator.
struct SendDtmfReq { char user[48]; uint32_t callId; char digits[4]; };
struct ChangeUserStatusReq { char user[48]; uint8_t status; };
struct ModifyUserPropertyReq { char user[48]; uint32_t propertyId; char value[32]; };
struct RecordCallReq { char user[48]; uint32_t callId; uint8_t action; uint8_t reserved[3]; };
// Each password field holds at most 15 characters and a terminator; BoundedCopy cuts a longer one
// without reporting it.
struct ModifyPasswordReq { char user[48]; char oldPassword[16]; char newPassword[16]; };
struct SendMessageReq { char user[48]; char target[48]; char text[512]; };
struct UpdateCallserverReq { char user[48]; uint32_t serverId; };
struct SubscribeCdrReq { char user[48]; uint8_t flag; uint8_t reserved[2]; };
struct GetUserPropertyReq { char user[48]; };
// The property id makes this body 52 bytes, against 48 for GetUserPropertyReq, which names no
// property.
struct GetUserProperty2Req { char user[48]; uint32_t propertyId; };

struct ConfMemberEntry {  // 80 bytes: a member as a conference request carries it
  char account[16];
  char number[16];
  char name[16];
  char email[16];
  uint8_t reserved[16];
};
static_assert(sizeof(ConfMemberEntry) == 80);

// The count fields that go with these arrays are one byte and could state up to 255, so callers
// must keep them at 64 or less to stay inside the array.
constexpr unsigned kMaxConfMembers = 64;
struct MakeConferenceReq {
  char user[48];
  uint8_t setting;
  uint8_t fields[168];  // bytes 49-216
  uint8_t memberCount;  // byte 217
  // Entries start at byte 218, so the entry with index 2 starts at 218 + 2 * 80 = 378. The full
  // record is 218 + 64 * 80 = 5338 bytes.
  ConfMemberEntry members[kMaxConfMembers];
};
static_assert(sizeof(MakeConferenceReq) == 5338);

struct ConferenceListReq { char user[48]; };
struct ConferencePropertyReq { char user[48]; uint32_t confId; };
struct ModifyConferenceReq {
  char user[48];
  uint32_t confId;
  // The conference id and this text add 52 bytes to the layout of MakeConferenceReq, which moves
  // the member count from byte 217 to 269 and the first member from 218 to 270.
  char confRef[48];
  uint8_t setting;
  uint8_t fields[168];
  uint8_t memberCount;
  ConfMemberEntry members[kMaxConfMembers];
};
static_assert(sizeof(ModifyConferenceReq) == 5390);
struct DeleteConferenceReq { char user[48]; uint32_t confId; };
struct ConferenceMembersReq { char user[48]; uint32_t confId; char confRef[48]; };
// There is no count field: both member slots are part of the 212 bytes, so the second one needs
// defined contents as well.
struct AddConfMemberReq { char user[48]; uint32_t confId; ConfMemberEntry members[2]; };
struct DeleteConfMemberReq { char user[48]; uint32_t confId; uint32_t memberId; };
struct ModifyConfMemberReq { char user[48]; uint32_t confId; uint32_t memberId; char account[32]; uint8_t flag; };
struct LoginConferenceReq { char user[48]; char confRef[48]; uint8_t reserved[16]; };
struct RaiseHandReq { char user[48]; uint32_t confId; uint32_t memberId; uint8_t hand; };
struct ConfCallBackReq { char user[48]; uint32_t confId; char number[48]; char name[64]; };

// Variable-length requests: the data areas are as large as the largest body that can
// be sent, so a length that passes the body limit never reads past the record.
struct SetConfPropertyReq { uint8_t propertyId; uint16_t length; uint8_t data[8112]; };
struct GetConfPropertyReq { uint32_t confId; };
// 6 + 8109 gives 8115, which is kMaxBody. The header grew by three bytes against
// SetConfPropertyReq, so the data area is three bytes shorter.
struct SetConfControlPropertyReq { uint32_t confId; uint16_t length; uint8_t data[8109]; };
struct GetConfControlPropertyReq { uint32_t confId; };
struct RemoveConfMemberEntry { char account[16]; char number[16]; };
struct RemoveConfMembersReq {
  uint32_t confId;
  char user[16];
  uint8_t count;  // byte 20
  // The head is 21 bytes and an entry 32, so 252 entries give 8085 bytes. One more would give
  // 8117, above the 8115 a body may have.
  RemoveConfMemberEntry members[252];
};
struct ConfMemberBackReq { char user[48]; };
struct SetConfMemberReq { char user[48]; uint32_t confId; uint32_t memberId; uint8_t fields[204]; };

struct SetMailTagReq { char user[48]; uint32_t mailId; uint8_t tag; uint8_t reserved[3]; };
struct DeleteMailReq { char user[48]; uint32_t mailId; uint8_t reserved[4]; };
struct SubscribeMailInfoReq { char user[48]; uint8_t flag; };
struct GetMailListReq { char user[48]; uint16_t start; uint16_t count; };
struct UpdateAAConfigReq { uint8_t flag; };

struct LoginAcdReq { char user[48]; char queue[48]; uint8_t action; };
struct GetAcdCallReq { char user[48]; char queue[48]; char number[48]; uint32_t callId; uint8_t reserved[12]; };
struct ModifyAcdPropertyReq { char user[48]; char queue[48]; uint32_t propertyId; char value[32]; };
struct GetAcdPropertyReq { char user[48]; char queue[48]; uint32_t propertyId; };
struct AcdCallCtrlReq { char user[48]; char queue[48]; uint32_t callId; uint8_t action; char target[12]; };
struct ModifyAcdQueueReq {
  char user[48];
  char queue[48];
  uint16_t length;  // bytes 96-97
  uint8_t action;
  // 99 bytes of head and 8016 of data again add up to the body limit of 8115.
  uint8_t data[8016];
};

// 55 fixed bytes followed in memory by a pointer to the caller's data.
struct SubscribeUserStatusReq {
  char user[48];
  uint8_t flag;
  uint32_t reserved;
  uint16_t length;  // bytes 53-54
  // The size of the whole struct depends on the platform, 63 bytes with 8-byte pointers and 59
  // with 4-byte ones. Code that needs the fixed part must use 55, not sizeof.
  const char* data;
};
struct SubHeartBeatReq { char user[48]; };
struct GetCfgFileReq { char user[48]; uint8_t fileType; };
struct GetCfgFileVerReq { char user[48]; uint8_t fileType; };

// A notification to a peer, not a request.
struct ChangeV480PwdNty { char peer[32]; char password[32]; };

// Each number is the plain sum of the field widths, for example 48 + 1 + 64 = 113 for
// BindPhoneReq. A failing assert means that the packing or a field has changed.
static_assert(sizeof(BindPhoneReq) == 113 && sizeof(MakeCallReq) == 96 && sizeof(EndCallReq) == 52);
static_assert(sizeof(ReferCall1Req) == 104 && sizeof(ReferCall2Req) == 56 && sizeof(CallExtFuncReq) == 97);
static_assert(sizeof(HoldCallReq) == 56 && sizeof(SendDtmfReq) == 56 && sizeof(ChangeUserStatusReq) == 49);
static_assert(sizeof(ModifyUserPropertyReq) == 84 && sizeof(RecordCallReq) == 56 && sizeof(ModifyPasswordReq) == 80);
static_assert(sizeof(SendMessageReq) == 608 && sizeof(UpdateCallserverReq) == 52 && sizeof(SubscribeCdrReq) == 51);
static_assert(sizeof(GetUserProperty2Req) == 52 && sizeof(ConferencePropertyReq) == 52);
static_assert(sizeof(DeleteConferenceReq) == 52 && sizeof(ConferenceMembersReq) == 100 && sizeof(AddConfMemberReq) == 212);
static_assert(sizeof(DeleteConfMemberReq) == 56 && sizeof(ModifyConfMemberReq) == 89 && sizeof(LoginConferenceReq) == 112);
static_assert(sizeof(RaiseHandReq) == 57 && sizeof(ConfCallBackReq) == 164 && sizeof(SetConfMemberReq) == 260);
static_assert(sizeof(SetConfPropertyReq) == 3 + 8112 && sizeof(SetConfControlPropertyReq) == 6 + 8109);
static_assert(sizeof(RemoveConfMembersReq) == 21 + 32 * 252 && sizeof(ConfMemberBackReq) == 48);
static_assert(sizeof(SetMailTagReq) == 56 && sizeof(DeleteMailReq) == 56 && sizeof(SubscribeMailInfoReq) == 49);
static_assert(sizeof(GetMailListReq) == 52 && sizeof(UpdateAAConfigReq) == 1 && sizeof(LoginAcdReq) == 97);
static_assert(sizeof(GetAcdCallReq) == 160 && sizeof(ModifyAcdPropertyReq) == 132 && sizeof(GetAcdPropertyReq) == 100);
static_assert(sizeof(AcdCallCtrlReq) == 113 && sizeof(ModifyAcdQueueReq) == 99 + 8016);
static_assert(sizeof(SubscribeUserStatusReq) == 55 + sizeof(const char*) && sizeof(GetCfgFileReq) == 49);
static_assert(sizeof(ChangeV480PwdNty) == 64);

// ---- acknowledgements ---------------------------------------------------------

struct SimpleAck { uint8_t result; };

struct LoginAck {
  uint8_t result;
  uint16_t flags;
  char prefixRule[117];  // bytes 3-119
  char voiceCode[52];    // bytes 120-171
  uint8_t reserved[3];
};
static_assert(sizeof(LoginAck) == 175);

struct GetDbPwdAck { uint8_t result; char dbUser[32]; char dbPassword[32]; };
// The flag comes first and the result second, unlike the other acknowledgements here, which start
// with the result. Code that reads byte 0 as the result would read the flag.
struct BindPhoneAck { uint8_t flag; uint8_t result; char device[64]; };
static_assert(sizeof(BindPhoneAck) == 66);
struct MakeCallAck { uint8_t result; uint32_t dlgId; };
// 1 + 4 bytes; without packing, padding before the id would make it 8.
static_assert(sizeof(MakeCallAck) == 5);

struct CallStatusEntry { uint32_t callId; uint8_t state; char peer[48]; uint8_t reserved[11]; };
static_assert(sizeof(CallStatusEntry) == 64);
struct CurrentCallStatusAck {
  uint8_t result;
  char user[48];
  uint8_t state;
  uint32_t callId;
  // This copy of the peer has room for 12 characters and a terminator, while CallStatusEntry
  // allows 47.
  char peer[13];
  uint8_t count;  // byte 67: entries behind `entries`
  // Not present in the body: on the wire the first entry begins right here, at byte 68. The
  // pointer has to be set separately after the 68-byte head is copied, and it is usable only as
  // long as the memory it points to.
  const CallStatusEntry* entries;
};

struct GetUserPropertyAck { uint8_t result; char user[48]; uint32_t propertyId; char value[64]; };
struct GetUserProperty2Ack { uint8_t result; uint32_t propertyId; char value[128]; };

struct MakeConferenceAck { uint8_t result; uint32_t confId; char confRef[48]; char confText[48]; };
static_assert(sizeof(MakeConferenceAck) == 101);
struct LoginConferenceAck { uint8_t result; char sipAccount[48]; uint8_t extra; };
static_assert(sizeof(LoginConferenceAck) == 50);

struct ConferenceListEntry {
  uint32_t serial;
  char confId[48];
  uint8_t confType;
  char subject[64];
  char chairman[48];
  char startTime[16];
  uint16_t duration;
  char chatRoom[48];
  uint8_t memberPasswordFlag;
  char extra[8];
};
// With a two-byte head, the largest body of 8115 bytes has room for 33 of these entries, well
// below what the one-byte count can express.
static_assert(sizeof(ConferenceListEntry) == 240);
struct ConferenceListAck {
  uint8_t result;
  uint8_t count;
  const ConferenceListEntry* entries;
};

struct ConferencePropertyAck {
  uint8_t result;
  uint32_t serial;
  char confId[48];
  uint8_t confType;
  char subject[64];
  char startTime[16];
  uint16_t duration;
  uint8_t callType;
  uint8_t notifyFlag;
  uint8_t extraFlag;
  char chairmanPassword[16];
  uint8_t memberPasswordFlag;
  char participatorPassword[16];
  uint8_t recordFlag;
  uint8_t media;
  char chatRoom[48];
  // The entries are the same 80-byte ConfMemberEntry that the conference requests carry, here
  // starting at byte 223.
  uint8_t count;  // byte 222
  const ConfMemberEntry* entries;
};

struct ConferenceMemberEntry {
  char account[16];
  char number[16];
  char name[16];
  uint32_t memberId;
  // Role comes before state here, but ConfMemberStatusNty has them the other way round, so the two
  // cannot be copied as one block.
  uint8_t role;
  uint8_t state;
};
static_assert(sizeof(ConferenceMemberEntry) == 54);
struct ConferenceMembersAck {
  uint8_t result;
  uint32_t value;
  char text[48];
  // This field and the next are named after their offsets: 1 + 4 + 48 = 53.
  uint8_t byte53;
  uint8_t byte54;
  char subject[64];
  char text2[48];
  char text3[48];
  uint8_t count;  // byte 215
  const ConferenceMemberEntry* entries;
};

struct SetConfPropertyAck { uint8_t result; uint8_t propertyId; };
struct GetConfPropertyAck { uint8_t result; uint8_t propertyId; char value[256]; };
// The largest body leaves 8112 bytes for the text. The one extra byte falls on the end marker,
// which decoding clears, so even a full text is terminated.
struct GetConfControlPropertyAck { uint8_t result; uint8_t reserved[2]; char properties[8113]; };
struct ConfMemberBackAck { uint8_t result; uint32_t confId; };

struct LoginAcdAck { uint8_t result; char queue[48]; };
struct GetAcdCallAck { uint8_t result; uint32_t callId; char number[48]; };
struct ModifyAcdPropertyAck { uint8_t result; };
struct GetAcdPropertyAck { uint8_t result; uint32_t propertyId; char value[32]; };
struct AcdCallCtrlAck { uint8_t result; uint32_t callId; };
struct ModifyAcdQueueAck { uint8_t result; };

struct MailEntry { uint32_t mailId; uint8_t tag; char from[48]; char time[20]; uint32_t length; uint8_t reserved[3]; };
static_assert(sizeof(MailEntry) == 80);
struct GetMailListAck {
  uint8_t result;
  uint16_t total;
  uint16_t start;
  uint8_t reserved;
  // Total and start are 16 bits wide but this count is a single byte, so one answer lists at most
  // 255 mails and a longer list takes several requests with a new start.
  uint8_t count;  // byte 6
  const MailEntry* entries;
};

struct SubscribeUserStatusAck { uint8_t result; };
struct SubHeartBeatAck { uint8_t result; };
struct GetCfgFileAck { uint8_t result; uint8_t fileType; char path[256]; };
struct GetCfgFileVerAck { uint8_t result; uint8_t fileType; char version[32]; };

// ---- notifications ----------------------------------------------------------

struct CtiOfflineNty { char user[48]; uint8_t result; };
static_assert(sizeof(CtiOfflineNty) == 49);
struct ConfMemberStatusNty {
  uint32_t confId;
  uint32_t memberId;
  char account[16];
  char number[16];
  char name[16];
  // State first, then role: the reverse of ConferenceMemberEntry.
  uint8_t state;
  uint8_t role;
  uint8_t reserved[56];
};
static_assert(sizeof(ConfMemberStatusNty) == 114);
struct ConfEventToEMSNty { uint32_t confId; uint8_t event; char text[64]; };
struct CdrNty { char user[48]; uint32_t callId; char caller[48]; char callee[48]; char start[20]; uint32_t duration; };
// Has the same fields and the same 172 bytes as CdrNty, so the contents cannot tell the two apart;
// the packet's codes must.
struct RealtimeCdrNty { char user[48]; uint32_t callId; char caller[48]; char callee[48]; char start[20]; uint32_t duration; };
struct BindPhoneNty { char user[48]; uint8_t result; char device[64]; };
static_assert(sizeof(BindPhoneNty) == 113);
struct CallEventNty { char user[48]; uint32_t callId; uint8_t event; char caller[48]; char callee[48]; uint8_t reserved[2]; };
static_assert(sizeof(CallEventNty) == 151);

struct UserStatusEntry { char user[48]; uint8_t status; uint8_t reserved[3]; };
static_assert(sizeof(UserStatusEntry) == 52);
struct UserStatusNty {
  char user[48];
  uint8_t status;
  uint8_t reserved[3];
  // Two bytes wide, unlike the one-byte counts of the acknowledgements. It follows three reserved
  // bytes, so it starts at 52 and the entries at 54.
  uint16_t count;  // bytes 52-53
  const UserStatusEntry* entries;
};

struct PhoneMessageNty { char from[48]; char to[48]; char text[512]; };
struct MailInfoNty { char user[48]; uint16_t newCount; uint16_t total; };
struct CfgWarningToEMSNty { uint8_t level; char text[128]; };

struct AcdAgentEntry { char agent[48]; uint8_t state; uint8_t reserved[3]; };
static_assert(sizeof(AcdAgentEntry) == 52);
struct AcdStatusNty {
  char queue[48];
  // The count directly follows the queue name, and the 52-byte entries start at byte 50.
  uint16_t count;  // bytes 48-49
  const AcdAgentEntry* entries;
};
struct AcdMissedCallNty { char queue[48]; char number[48]; char time[20]; };
struct AcdPropertyChangedNty { char queue[48]; uint32_t propertyId; char value[32]; };
struct PhoneHookStatusNty { char user[48]; uint8_t hook; };
struct PhoneCallStatusNty { char user[48]; uint32_t callId; uint8_t state; char peer[48]; };
struct PhoneXferStatusNty { char user[48]; uint32_t callId; uint8_t state; char target[48]; };

#pragma pack(pop)

// Sizes of the fixed heads copied out of a body before the entries (head-and-rest form).
constexpr unsigned kCurrentCallStatusHead = 68, kConferenceListHead = 2, kConferencePropertyHead = 223,
                   kConferenceMembersHead = 216, kGetMailListHead = 7, kAcdStatusHead = 50,
                   kUserStatusHead = 54;
// Ties each head constant to its struct: a field added without updating the constant stops the
// build, where otherwise the copied head would end too early and the entries would be read from
// the wrong place.
static_assert(sizeof(CurrentCallStatusAck) == kCurrentCallStatusHead + sizeof(void*));
static_assert(sizeof(ConferenceListAck) == kConferenceListHead + sizeof(void*));
static_assert(sizeof(ConferencePropertyAck) == kConferencePropertyHead + sizeof(void*));
static_assert(sizeof(ConferenceMembersAck) == kConferenceMembersHead + sizeof(void*));
static_assert(sizeof(GetMailListAck) == kGetMailListHead + sizeof(void*));
static_assert(sizeof(AcdStatusNty) == kAcdStatusHead + sizeof(void*));
static_assert(sizeof(UserStatusNty) == kUserStatusHead + sizeof(void*));

// Copies at most width - 1 characters and always terminates inside the field;
// a null source yields an empty text.
inline void BoundedCopy(char* field, unsigned width, const char* text) {
  // A zero width has no room even for the terminator, so nothing is written.
  if (width == 0) return;
  unsigned i = 0;
  if (text)
    for (; i + 1 < width && text[i]; ++i) field[i] = text[i];
  // The index is at most width - 1 here. With a width of 4, "abcdef" becomes "abc" and the
  // terminator goes to index 3. Bytes behind it keep their old contents, so zero a record before
  // filling it, since requests are sent whole.
  field[i] = '\0';
}
// Takes the width from the array type, so a call on a record field cannot pass a wrong one. It
// does not accept a plain pointer, whose width must be given explicitly.
template <unsigned N>
inline void BoundedCopy(char (&field)[N], const char* text) {
  BoundedCopy(field, N, text);
}

}  // namespace WY
