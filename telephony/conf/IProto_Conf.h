#pragma once
// The conference service's requests and pushes. Every request answers exactly once
// through the caller's callback (result, timeout or error), after which the context
// is deleted. UI thread.

#include <Poco/LocalDateTime.h>

#include <utility>
#include <vector>

#include "core/module/AsyContext.h"
#include "core/module/RequestTable.h"
#include "core/module/Signal.h"
#include "telephony/conf/ConfRecords.h"

class IProto_Conf {
 public:
  virtual ~IProto_Conf() = default;

  // Result: ConfCreateResult.
  virtual void CreateConference(const ConfInfo& info, const ResultDelegate& callback,
                                AsyContext* context) = 0;
  // Result: ConfAttributesResult.
  virtual void QueryConferenceAttibutes(int32_t serialNumber, const ResultDelegate& callback,
                                        AsyContext* context) = 0;
  // Result: ConfListResult.
  virtual void QueryConf(int32_t startIndex, int32_t number, const ResultDelegate& callback,
                         AsyContext* context) = 0;
  // A time equal to MinLocalDateTime (unset) leaves its part out. Result: ConfCountResult.
  virtual void QueryConfCount(const Poco::LocalDateTime& start, const Poco::LocalDateTime& end,
                              const ResultDelegate& callback, AsyContext* context) = 0;
  // Result: ConfQueryResult.
  virtual void QueryConferenceBySipAccount(const CString& conferenceSipAccount,
                                           const ResultDelegate& callback, AsyContext* context) = 0;
  virtual void QueryConferenceBySerial(int32_t serialNumber, const ResultDelegate& callback,
                                       AsyContext* context) = 0;
  // Result: ConfControlResult.
  virtual void QueryControlAttributes(int32_t serialNumber, const ResultDelegate& callback,
                                      AsyContext* context) = 0;
  // The rest answer with ConfCodeResult.
  virtual void ControlConference(int32_t serialNumber,
                                 const std::vector<std::pair<CString, CString>>& values,
                                 const ResultDelegate& callback, AsyContext* context) = 0;
  virtual void DelConference(int32_t serialNumber, const ResultDelegate& callback,
                             AsyContext* context) = 0;
  virtual void AddParticipator(int32_t serialNumber, const ConfMember& member,
                               const ResultDelegate& callback, AsyContext* context) = 0;
  virtual void RemoveParticipator(int32_t serialNumber, int32_t participatorId,
                                  const ResultDelegate& callback, AsyContext* context) = 0;
  // member.SipAccount holds the old call number, member.CallNumber the new one.
  virtual void UpdateParticipator(int32_t serialNumber, const CString& sipAccount,
                                  const ConfMember& member, const ResultDelegate& callback,
                                  AsyContext* context) = 0;
  virtual void DelParticipator(int32_t serialNumber,
                               const std::vector<ConfParticipatorRef>& participators,
                               const ResultDelegate& callback, AsyContext* context) = 0;
  virtual void ModifyParticipator(int32_t serialNumber, int32_t participatorId, int role,
                                  const CString& name, const ResultDelegate& callback,
                                  AsyContext* context) = 0;
  // A message, no answer.
  virtual void CheckConfSync(const CString& syncId) = 0;
  virtual void Callback(int32_t serialNumber, const CString& phone, const CString& displayName,
                        const CString& email, const ResultDelegate& callback,
                        AsyContext* context) = 0;

  Signal<ConfStateEvent> OnConferenceState;
  Signal<ConfMemberStateEvent> OnConferenceMemberState;
  Signal<CString, CString> OnCheckConfSync;  // sync id, sender's bare JID
};
