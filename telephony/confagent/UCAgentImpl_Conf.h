#pragma once
// Between the conference windows and the conference module: window requests become
// conference-service requests with the window's completion kept under a request id,
// answers and the service's pushes keep the conference data current, and meeting
// calls from the call module become conference-call notices, joined conferences or
// calls answered at once for a member the user had called back.
//
// A meeting call is taken for a conference call only when the service announced
// that conference to this client before the call came (its creation, a push), and
// the call comes from the conference's own SIP account (the server's bridge). Any
// other call carrying a conference marker is left to ring as it is.
//
// Every window completion runs exactly once, with the answer record (code 0 success,
// -1 failure, time-out or an unknown conference). One instance; UI thread only.

#include <functional>
#include <map>
#include <set>
#include <vector>

#include "core/module/AsyContext.h"
#include "core/module/RequestTable.h"
#include "telephony/agent/ConfCtiSink.h"
#include "telephony/agent/SipCallEvent.h"
#include "telephony/conf/ConfRecords.h"

class ConfWindowSink;
class ICtrl_Call;
class IData_Conf;
class IProto_Conf;

class UCAgentImpl_Conf : public ConfCtiSink {
 public:
  static UCAgentImpl_Conf* Instance();
  static UCAgentImpl_Conf* Existing();
  static void DestroyInstance();

  // Once (later calls do nothing): fetches the modules and connects to the service's pushes and the
  // call module's meeting calls.
  void Init();
  void SetSink(ConfWindowSink* sink) { sink_ = sink; }
  // The remote party of a SIP dialog (the bridge's GetRemotePhone), set by start-up.
  void SetRemotePhoneLookup(std::function<CString(int dlgId)> lookup) {
    remotePhone_ = std::move(lookup);
  }

  // Window requests. Result records: ConfCreateResult, ConfQueryResult, ConfListResult,
  // ConfCodeResult for the rest.
  void CreateConference(const ConfInfo& info, const ResultDelegate& completion);
  void QueryConference(const CString& conferenceSipAccount, const ResultDelegate& completion);
  void QueryConfRecords(const ResultDelegate& completion);
  void AddParticipator(const CString& confKey, const ConfMember& member,
                       const ResultDelegate& completion);
  void RemoveParticipator(int32_t serialNumber, int32_t participatorId,
                          const ResultDelegate& completion);
  void ModifyParticipator(int32_t serialNumber, int32_t participatorId, int role,
                          const CString& name, const ResultDelegate& completion);
  void DelConference(const CString& confKey, const ResultDelegate& completion);
  void DelParticipators(const CString& confKey, const std::vector<CString>& callNumbers,
                        const ResultDelegate& completion);
  void CallbackParticipator(const CString& confKey, const CString& memberKey,
                            const ResultDelegate& completion);

  // The call module's meeting-call events (incoming 7; answered 2 or 10).
  void OnConfCallEvent(const SipCallEvent* call);

  // The service's pushes.
  void OnConferenceState(ConfStateEvent event);
  void OnConferenceMemberState(ConfMemberStateEvent event);
  void OnCheckConfSync(CString syncId, CString sender);

  // CTI acknowledgements (from the bridge): each completes the CTI request of its
  // sequence number; nothing in this system registers one.
  void OnMakeConferenceAck(unsigned short seq, const WY::MakeConferenceAck& ack) override;
  void OnConferenceListAck(unsigned short seq, const WY::ConferenceListAck& ack) override;
  void OnConferencePropertyAck(unsigned short seq, const WY::ConferencePropertyAck& ack) override;
  void OnDeleteConferenceAck(unsigned short seq, uint8_t result) override;
  void OnConferenceMembersAck(unsigned short seq, const WY::ConferenceMembersAck& ack) override;
  void OnLoginConferenceAck(unsigned short seq, const WY::LoginConferenceAck& ack) override;
  void OnGetConfControlPropertyAck(unsigned short seq,
                                   const WY::GetConfControlPropertyAck& ack) override;
  void OnResultBySequence(unsigned short seq, uint8_t result) override;

  // Conferences the service has told this client of, by conference id (tests).
  bool IsAnnounced(const CString& conferenceId) const { return announced_.count(conferenceId); }
  size_t PendingCallbacks() const { return callbacks_.size(); }

 private:
  UCAgentImpl_Conf() = default;

  struct ConfContext;
  struct ConfRecordContext;
  struct QueryContext;
  int32_t Keep(const ResultDelegate& completion);
  void Fail(int32_t id);
  void OnCreated(ConfContext* context, ConfCreateResult* answer);
  void OnQueried(QueryContext* context, ConfQueryResult* answer);
  void OnRecords(ConfRecordContext* context, ConfListResult* answer);
  void OnCode(AsyContext* context, ConfCodeResult* answer);
  void OnCallbackAnswer(AsyContext* context, ConfCodeResult* answer);
  // Queries a conference by serial number or SIP account, merges a found one into
  // the data, then runs `then` with the conference's key (empty when unknown).
  void Query(int32_t serial, const CString& sipAccount, const ResultDelegate& completion,
             std::function<void(const CString& key)> then);
  CString KeyOf(const CString& conferenceId, int32_t serial);
  void Announce(const ConfInfo& info);
  void MarkAnnounced(const CString& conferenceId);
  bool FromBridge(const SipCallEvent& call, const CString& conferenceId) const;
  void FireCti(unsigned short seq, int result, void* data);

  IData_Conf* data_ = nullptr;
  IProto_Conf* proto_ = nullptr;
  ICtrl_Call* call_ = nullptr;
  ConfWindowSink* sink_ = nullptr;
  bool initialised_ = false;
  std::function<CString(int)> remotePhone_;
  RequestTable requests_;                 // window completions by request id
  RequestTable ctiRequests_;              // by CTI sequence number
  std::map<int32_t, CString> callbacks_;  // pending call-backs: request id -> member key
  std::set<CString> announced_;           // conference ids the service announced
  // Calls of the bridge that came before their conference's announcement, by dialog:
  // the bridge may call before the announcement's query is answered.
  std::map<int, SipCallEvent> unannounced_;
};
