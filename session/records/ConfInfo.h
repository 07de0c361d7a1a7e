#pragma once
// One conference and its participants, as the conference service and the
// telephony windows see it. Plain value.

#include <cstdint>
#include <map>

#include "platform/base/CString.h"

struct ConfMember {
  int32_t Id = 0;  // "id"
  CString SipAccount;
  CString CallNumber;
  CString Email;
  CString Name;
  CString ContactId;  // the organisation member found for the SIP account
  uint8_t Role = 0;   // "role"
  uint8_t State = 1;  // "state"
};

struct ConfInfo {
  CString Key;             // the record's own key (a GUID text when made here)
  CString ChairmanNumber;  // call number of the chairman's member entry
  int32_t SerialNumber = 0;
  CString ConferenceId;
  CString Subject = u"未命名会议";
  CString StartTime;  // FormatTimeId text of the start
  int32_t Duration = 30;
  CString ChatRoomId;
  uint8_t Type = 0;
  uint8_t CallType = 0;
  uint8_t Notify = 0;
  uint8_t ChairmanIn2Active = 0;  // sent as "true"/"false"
  uint8_t IsRecord = 0;           // sent as "true"/"false"
  uint8_t Media = 0;
  uint8_t MemberPasswordEnable = 0;
  int32_t PreNotifyTime = 0;
  CString ChairmanPassword;      // "chairmanPWD"
  CString ParticipatorPassword;  // "participatorPWD"
  int32_t State = 0;             // 1 not started, 2 running, other values ended
  int32_t ServerState = 0;
  int64_t Begin = 0;  // seconds since 1970
  int64_t End = 0;
  uint32_t Flags = 0;  // bits 0 and 1 follow the service's conference-state kinds 1-4
  CString CallText;    // the further text of the conference call's incoming event
  std::map<CString, ConfMember> Members;  // by call number

  // The member under the key, or null.
  ConfMember* FindMember(const CString& key);
  const ConfMember* FindMember(const CString& key) const;
  // Inserts; an existing key keeps its member.
  void AddMember(const CString& key, const ConfMember& member);
  void AddMember(const ConfMember& member) { AddMember(member.CallNumber, member); }
  // 1 when the chairman's member entry has the given SIP account, else 0.
  int GetMemberValue(const CString& sipAccount) const;
};
