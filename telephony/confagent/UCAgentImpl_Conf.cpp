/*
 * Stands between the conference windows, the conference data and the protocol: window requests go
 * out with an id, and the answer finds the window's completion again through that id. Answers and
 * pushes update the stored conferences first and are then reported to the sink. Calls count as
 * conference calls once the service has announced their conference; earlier ones are held and
 * replayed on the announcement. A second request table, keyed by sequence number, serves the CTI
 * acknowledgements, which are converted to plain records. Init must run before requests can reach
 * the service.
 */
#include "telephony/confagent/UCAgentImpl_Conf.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "core/containers/KeyValueMap.h"
#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "core/text/Guid.h"
#include "platform/base/TextConv.h"
#include "telephony/call/ICtrl_Call.h"
#include "telephony/conf/IData_Conf.h"
#include "telephony/conf/IProto_Conf.h"
#include "telephony/confagent/ConfCtiRecords.h"
#include "telephony/confagent/ConfWindowSink.h"

namespace {

// Null until Instance is first called and again after DestroyInstance.
UCAgentImpl_Conf* g_instance = nullptr;

// For fixed-size character arrays that may be filled to the last byte with no terminator: strnlen
// stops at N, so the read stays inside the array. With a terminator the text ends there.
template <size_t N>
CString Field(const char (&text)[N]) {
  return AnsiToCString(std::string_view(text, strnlen(text, N)));
}

// The two finished states. ReadListAnswer turns an unknown status into 4, so such a conference is
// over as well and is not announced.
bool IsOver(const ConfInfo& info) { return info.State == 3 || info.State == 4; }

}  // namespace

// A request of the agent: its id (the window completion's entry) and what was sent.
struct UCAgentImpl_Conf::ConfContext : AsyContext {
  // Keeps a copy of what was sent, because the creation answer brings just the ids and OnCreated
  // needs the rest to build the record.
  ConfContext(int32_t id, const ConfInfo& info) : AsyContext(id), info(info) {}
  ConfInfo info;
};

// QueryConfRecords keeps the window's completion here, not in the table.
struct UCAgentImpl_Conf::ConfRecordContext : AsyContext {
  // The completion is called straight from OnRecords, so this request has no id and no entry in
  // requests_.
  explicit ConfRecordContext(const ResultDelegate& completion) : completion(completion) {}
  ResultDelegate completion;
};

// Carries the agent's own next step beside the id of the window's completion. The step gets the
// conference's key, or an empty text when the query failed or the conference was not found.
struct UCAgentImpl_Conf::QueryContext : AsyContext {
  QueryContext(int32_t id, std::function<void(const CString&)> then)
      : AsyContext(id), then(std::move(then)) {}
  std::function<void(const CString&)> then;
  CString sipAccount;
  int32_t serial = 0;
};

// Creates the agent on first use. Existing, below, returns the pointer without creating anything,
// so its callers must expect null.
UCAgentImpl_Conf* UCAgentImpl_Conf::Instance() {
  if (!g_instance) g_instance = new UCAgentImpl_Conf;
  return g_instance;
}

UCAgentImpl_Conf* UCAgentImpl_Conf::Existing() { return g_instance; }

void UCAgentImpl_Conf::DestroyInstance() {
  delete g_instance;
  g_instance = nullptr;
}

// Fetches the modules and connects the signals once; connecting again would deliver each push
// twice. A module that is absent leaves a null pointer, which the methods check, and a second call
// does not look for it again.
void UCAgentImpl_Conf::Init() {
  if (initialised_) return;
  initialised_ = true;
  data_ = GetModule<IData_Conf>();
  proto_ = GetModule<IProto_Conf>();
  call_ = GetModule<ICtrl_Call>();
  if (proto_) {
    proto_->OnConferenceState.Connect(MakeDelegate(this, &UCAgentImpl_Conf::OnConferenceState));
    proto_->OnConferenceMemberState.Connect(
        MakeDelegate(this, &UCAgentImpl_Conf::OnConferenceMemberState));
    proto_->OnCheckConfSync.Connect(MakeDelegate(this, &UCAgentImpl_Conf::OnCheckConfSync));
  }
  if (call_) {
    call_->OnConferenceCallState.Connect(MakeDelegate(this, &UCAgentImpl_Conf::OnConfCallEvent));
  }
}

// Files the completion under a new request id. On -1 nothing was stored, and the callers return
// without sending or reporting anything.
int32_t UCAgentImpl_Conf::Keep(const ResultDelegate& completion) {
  const int32_t id = NextRequestId();
  if (!requests_.Add(id, new AsyContext(id), completion)) return -1;
  return id;
}

// Answers a request that could not be sent. The result holds just Code, at its default of -1, so a
// completion must look at Code before it reads fields of a larger result type. The object lives on
// the stack and is gone once Fire returns.
void UCAgentImpl_Conf::Fail(int32_t id) {
  ConfCodeResult failed;
  requests_.Fire(id, &failed);
}

// A conference the service itself told this client of: its creation answer, a
// query answer or a push. Only calls of these conferences are conference calls.
void UCAgentImpl_Conf::Announce(const ConfInfo& info) { MarkAnnounced(info.ConferenceId); }

// Remembers the conference id and takes up calls that were held for it. The id goes into
// announced_ before the replay; otherwise OnConfCallEvent would hold the same calls again. An
// empty id is ignored.
void UCAgentImpl_Conf::MarkAnnounced(const CString& conferenceId) {
  if (conferenceId.IsEmpty()) return;
  announced_.insert(conferenceId);
  // Its calls that came first are its calls now.
  std::vector<SipCallEvent> waiting;
  // The calls are moved out of the map before any is replayed, since OnConfCallEvent changes
  // unannounced_ itself and would disturb this loop.
  for (auto it = unannounced_.begin(); it != unannounced_.end();) {
    if (it->second.Phone == conferenceId) {
      waiting.push_back(it->second);
      it = unannounced_.erase(it);
    } else {
      ++it;
    }
  }
  for (const SipCallEvent& call : waiting) OnConfCallEvent(&call);
}

// Finds the data key by the most direct way first: the id as the key itself, then a live
// conference with that id, then the serial number. An empty id or a serial of 0 means unknown and
// skips its lookups. Returns an empty key when nothing matches.
CString UCAgentImpl_Conf::KeyOf(const CString& conferenceId, int32_t serial) {
  CString key;
  if (!data_) return key;
  // Finds conferences created here at once, since OnCreated stores them under their conference id.
  if (!conferenceId.IsEmpty() && data_->Find(conferenceId, key)) return key;
  if (!conferenceId.IsEmpty() && data_->FindBySipAccount(conferenceId, key)) return key;
  if (serial && data_->FindBySerial(serial, key)) return key;
  return CString();
}

void UCAgentImpl_Conf::CreateConference(const ConfInfo& info, const ResultDelegate& completion) {
  const int32_t id = Keep(completion);
  if (id < 0) return;
  if (!proto_) return Fail(id);
  // The context passes to the protocol, which deletes it after the answer; OnCreated reads both
  // the id and the sent record from it.
  proto_->CreateConference(info, ResultDelegate(this, &UCAgentImpl_Conf::OnCreated),
                           new ConfContext(id, info));
}

// Joins the sent record with the ids from the answer and stores it. This happens before the
// window's completion runs, so the completion already finds the conference in the data.
void UCAgentImpl_Conf::OnCreated(ConfContext* sent, ConfCreateResult* result) {
  assert(sent && result);  // the protocol answers every request with both
  if (result->Code == 0 && data_) {
    ConfInfo info = sent->info;
    info.Key = result->ConferenceId;
    info.SerialNumber = result->SerialNumber;
    info.ConferenceId = result->ConferenceId;
    info.State = 1;
    Announce(info);
    data_->Add(info);
    if (sink_) sink_->RefreshConferenceList();
  }
  requests_.Fire(sent->value, result);
}

// Asks by account when one is given, else by serial number. The step in then runs from OnQueried,
// after the completion; if the request cannot be filed or there is no protocol, it does not run at
// all.
void UCAgentImpl_Conf::Query(int32_t serial, const CString& sipAccount,
                             const ResultDelegate& completion,
                             std::function<void(const CString&)> then) {
  const int32_t id = NextRequestId();
  if (!requests_.Add(id, new AsyContext(id), completion)) return;
  if (!proto_) return Fail(id);
  auto* context = new QueryContext(id, std::move(then));
  context->serial = serial;
  context->sipAccount = sipAccount;
  const ResultDelegate answer = ResultDelegate(this, &UCAgentImpl_Conf::OnQueried);
  if (sipAccount.IsEmpty())
    proto_->QueryConferenceBySerial(serial, answer, context);
  else
    proto_->QueryConferenceBySipAccount(sipAccount, answer, context);
}

// Merges the answer before looking up the key, as the conference may be new to the data until
// then. On failure the key stays empty, but then is still called, so each such step has to test
// for an empty key.
void UCAgentImpl_Conf::OnQueried(QueryContext* query, ConfQueryResult* result) {
  assert(query && result);  // the protocol answers every request with both
  CString key;
  if (result->Code == 0 && data_) {
    data_->MergeQueryResult(*result);
    key = KeyOf(result->ConferenceId, result->SerialNumber);
  }
  // The id and the step are taken out of the context first, so nothing reads the context after the
  // window's completion has run.
  const int32_t id = query->value;
  auto then = std::move(query->then);
  requests_.Fire(id, result);
  if (then) then(key);
}

void UCAgentImpl_Conf::QueryConference(const CString& conferenceSipAccount,
                                       const ResultDelegate& completion) {
  Query(0, conferenceSipAccount, completion, nullptr);
}

// Asks for up to 20 conferences from index 0. Without a protocol the completion runs before this
// method returns, with a Code of -1 and an empty list.
void UCAgentImpl_Conf::QueryConfRecords(const ResultDelegate& completion) {
  if (!proto_) {
    ConfListResult failed;
    AsyContext none;
    completion(&none, &failed);
    return;
  }
  proto_->QueryConf(0, 20, ResultDelegate(this, &UCAgentImpl_Conf::OnRecords),
                    new ConfRecordContext(completion));
}

void UCAgentImpl_Conf::OnRecords(ConfRecordContext* records, ConfListResult* result) {
  assert(records && result);  // the protocol answers every request with both
  if (result->Code == 0 && data_) {
    // Sorts a copy, so the completion below still gets the list in the service's order.
    std::vector<ConfInfo> list = result->List;
    // Running conferences (state 2) come first, then lower states, then later begin times: states
    // 4, 1, 2, 3 become 2, 1, 3, 4. Full ties keep the service's order.
    std::stable_sort(list.begin(), list.end(), [](const ConfInfo& a, const ConfInfo& b) {
      if ((a.State == 2) != (b.State == 2)) return a.State == 2;
      if (a.State != b.State) return a.State < b.State;
      return a.Begin > b.Begin;
    });
    // Announcing has to come before ReplaceAll, which is handed the list by move. Finished
    // conferences are left out, so their calls are not taken up on the strength of this list.
    for (const ConfInfo& info : list)
      if (!IsOver(info)) Announce(info);
    data_->ReplaceAll(std::move(list));
  }
  // Runs after a failed answer too; the windows then read the unchanged data again.
  if (sink_) sink_->RefreshConferenceList();
  records->completion(records, result);
}

// Shared answer handler for the requests that return just a code; the context's value is the id
// that Keep gave out.
void UCAgentImpl_Conf::OnCode(AsyContext* context, ConfCodeResult* answer) {
  assert(context && answer);  // the protocol answers every request with both
  requests_.Fire(context->value, answer);
}

void UCAgentImpl_Conf::AddParticipator(const CString& confKey, const ConfMember& member,
                                       const ResultDelegate& completion) {
  const int32_t id = Keep(completion);
  if (id < 0) return;
  ConfInfo info;
  // The service knows conferences by serial number, so the key must lead to a stored record; an
  // unknown key is answered with -1 and nothing is sent.
  if (!proto_ || !data_ || !data_->Get(confKey, info)) return Fail(id);
  proto_->AddParticipator(info.SerialNumber, member, ResultDelegate(this, &UCAgentImpl_Conf::OnCode),
                          new AsyContext(id));
}

void UCAgentImpl_Conf::RemoveParticipator(int32_t serialNumber, int32_t participatorId,
                                          const ResultDelegate& completion) {
  const int32_t id = Keep(completion);
  if (id < 0) return;
  // The caller supplies the serial number itself, so no stored conference is needed here or in
  // ModifyParticipator.
  if (!proto_) return Fail(id);
  proto_->RemoveParticipator(serialNumber, participatorId,
                             ResultDelegate(this, &UCAgentImpl_Conf::OnCode), new AsyContext(id));
}

void UCAgentImpl_Conf::ModifyParticipator(int32_t serialNumber, int32_t participatorId, int role,
                                          const CString& name, const ResultDelegate& completion) {
  const int32_t id = Keep(completion);
  if (id < 0) return;
  if (!proto_) return Fail(id);
  proto_->ModifyParticipator(serialNumber, participatorId, role, name,
                             ResultDelegate(this, &UCAgentImpl_Conf::OnCode), new AsyContext(id));
}

// Asks the service to delete the conference. Neither this method nor OnCode takes the record out
// of the local data.
void UCAgentImpl_Conf::DelConference(const CString& confKey, const ResultDelegate& completion) {
  const int32_t id = Keep(completion);
  if (id < 0) return;
  ConfInfo info;
  if (!proto_ || !data_ || !data_->Get(confKey, info)) return Fail(id);
  proto_->DelConference(info.SerialNumber, ResultDelegate(this, &UCAgentImpl_Conf::OnCode),
                        new AsyContext(id));
}

void UCAgentImpl_Conf::DelParticipators(const CString& confKey,
                                        const std::vector<CString>& callNumbers,
                                        const ResultDelegate& completion) {
  const int32_t id = Keep(completion);
  if (id < 0) return;
  ConfInfo info;
  if (!proto_ || !data_ || !data_->Get(confKey, info)) return Fail(id);
  std::vector<ConfParticipatorRef> list;
  for (const CString& number : callNumbers) {
    const ConfMember* member = info.FindMember(number);
    // A number that is not a stored member is sent as its own account. With member 101 on account
    // "a", the numbers 101 and 999 give the pairs a/101 and 999/999.
    list.push_back({member ? member->SipAccount : number, number});
  }
  proto_->DelParticipator(info.SerialNumber, list, ResultDelegate(this, &UCAgentImpl_Conf::OnCode),
                          new AsyContext(id));
}

// Has the service ring a member back and notes that a call is expected. One null test covers a
// missing module, an unknown conference and an unknown member. The member pointer refers into the
// local info and must not outlive it.
void UCAgentImpl_Conf::CallbackParticipator(const CString& confKey, const CString& memberKey,
                                            const ResultDelegate& completion) {
  const int32_t id = Keep(completion);
  if (id < 0) return;
  ConfInfo info;
  const ConfMember* member = nullptr;
  if (proto_ && data_ && data_->Get(confKey, info)) member = info.FindMember(memberKey);
  if (!member) return Fail(id);
  // Noted before the request goes out, so the entry exists whether the answer or the call comes
  // first. OnConfCallEvent uses it to accept that call without asking the user.
  callbacks_[id] = memberKey;
  proto_->Callback(info.SerialNumber, member->CallNumber, member->Name, member->Email,
                   ResultDelegate(this, &UCAgentImpl_Conf::OnCallbackAnswer), new AsyContext(id));
}

// On success the entry stays in callbacks_ until an incoming call of a conference with that member
// uses it up.
void UCAgentImpl_Conf::OnCallbackAnswer(AsyContext* context, ConfCodeResult* answer) {
  assert(context && answer);  // the protocol answers every request with both
  // A refused call-back leaves nothing to answer by itself.
  if (answer->Code != 0) callbacks_.erase(context->value);
  requests_.Fire(context->value, answer);
}

// The pushed state is a kind of event, not a value for ConfInfo::State: 5 makes a conference
// known, while 1 to 4 switch bits in Flags.
void UCAgentImpl_Conf::OnConferenceState(ConfStateEvent event) {
  if (!data_) return;
  if (event.State == 5) {
    CString key;
    if (data_->FindBySerial(event.SerialNumber, key)) {
      // The conference is already stored, so marking it is enough; no query is sent and no window
      // is refreshed.
      MarkAnnounced(event.ConferenceId);
      return;
    }
    Query(event.SerialNumber, CString(), ResultDelegate(), [this](const CString& found) {
      // A key that is not empty implies data_ was set, because OnQueried fills it under that
      // condition. At can still return null.
      ConfInfo* info = found.IsEmpty() ? nullptr : data_->At(found);
      if (!info) return;
      Announce(*info);
      info->State = 1;
      if (sink_) sink_->RefreshConferenceRecords(found, 5);
    });
    return;
  }
  const CString key = KeyOf(event.ConferenceId, event.SerialNumber);
  ConfInfo* info = key.IsEmpty() ? nullptr : data_->At(key);
  if (!info) return;
  // Each pair of states sets and clears one bit without touching the other. From Flags 0, the
  // events 1, 3, 2 give 1, then 3, then 2. Other states change no bit, but the window is still
  // refreshed.
  switch (event.State) {
    case 1:
      info->Flags |= 1u;
      break;
    case 2:
      info->Flags &= ~1u;
      break;
    case 3:
      info->Flags |= 2u;
      break;
    case 4:
      info->Flags &= ~2u;
      break;
    default:
      break;
  }
  if (sink_) sink_->RefreshConferenceRecords(key, event.State);
}

// Applies a pushed member change to the stored conference, matching members by call number, and
// passes the result to its window.
void UCAgentImpl_Conf::OnConferenceMemberState(ConfMemberStateEvent event) {
  if (!data_) return;
  const ConfMember& pushed = event.Member;
  // The service's recorder joins as a member of its own; it is no one to show.
  if (pushed.SipAccount == u"RECORDER" || pushed.CallNumber == u"RECORDER") return;
  CString key;
  // For an unknown conference the push itself is not applied: the query by serial number brings
  // the conference with its participators, and the step after it just announces it.
  if (!data_->FindBySerial(event.SerialNumber, key)) {
    Query(event.SerialNumber, CString(), ResultDelegate(), [this](const CString& found) {
      if (ConfInfo* info = found.IsEmpty() ? nullptr : data_->At(found)) Announce(*info);
    });
    return;
  }
  ConfInfo* info = data_->At(key);
  Announce(*info);
  ConfMember* member = info->FindMember(pushed.CallNumber);
  if (!member) {
    info->AddMember(pushed);
    member = info->FindMember(pushed.CallNumber);
  } else {
    // The push has no email or contact id, so the stored ones are saved before the whole member is
    // overwritten and put back afterwards.
    const CString contactId = member->ContactId;
    const CString email = member->Email;
    *member = pushed;
    member->ContactId = contactId;
    member->Email = email;
  }
  // Copied because member points into info->Members and the erase below would leave it dangling.
  // With state 5 the member goes from the data, yet the window still gets a last update showing
  // that state.
  const ConfMember shown = *member;
  if (pushed.State == 5) info->Members.erase(pushed.CallNumber);
  if (sink_) sink_->UpdateConferenceWindow(key, shown);
}

void UCAgentImpl_Conf::OnCheckConfSync(CString syncId, CString sender) {
  // The sync id is looked up as a conference id; serial 0 turns the serial lookup off. A
  // conference not stored here is ignored.
  const CString key = KeyOf(syncId, 0);
  if (!key.IsEmpty() && sink_) sink_->IgnoreConferenceEvent(key, sender);
}

// True when the remote phone of the call's dialog is the conference's own account. With no
// remotePhone_ set the answer is false, and OnConfCallEvent then leaves all calls alone.
bool UCAgentImpl_Conf::FromBridge(const SipCallEvent& call, const CString& conferenceId) const {
  if (!remotePhone_) return false;
  return remotePhone_(call.DlgId) == conferenceId;
}

// Handles a conference call in up to two steps, incoming and answered. Both query the conference
// first and go on in the query's step, so the data is current when a window opens.
void UCAgentImpl_Conf::OnConfCallEvent(const SipCallEvent* event) {
  if (!event) return;
  // A copy, because the query steps below run later, when the caller's event may be gone.
  const SipCallEvent call = *event;
  const bool answered = call.State == kSipCallConnected || call.State == kSipCallAnswered10;
  if (!answered && call.State != kSipCallIncoming) {
    // A held call that has ended must be dropped, or a later announcement would replay it.
    if (call.State == kSipCallEnded || call.State == kSipCallStopped) unannounced_.erase(call.DlgId);
    return;
  }
  // A conference marker alone proves nothing: the conference must have been
  // announced here and the call must come from its own account.
  if (!FromBridge(call, call.Phone)) {
    LogPrint(u"Meeting call %d for %s not from the conference service; left alone", call.DlgId,
             call.Phone);
    return;
  }
  if (!announced_.count(call.Phone)) {
    // Taken up once the service announces the conference.
    LogPrint(u"Meeting call %d for %s before its conference was announced; held", call.DlgId,
             call.Phone);
    // Stored by dialog id, so a newer event replaces an older one: a call that is answered while
    // held is replayed as answered and not as incoming.
    unannounced_[call.DlgId] = call;
    return;
  }
  if (answered) {
    // The notice closes at once and does not wait for the query, so it goes even if the query
    // fails and no conference window opens.
    if (sink_) sink_->CloseConferenceNotice(call);
    Query(0, call.Phone, ResultDelegate(), [this, call](const CString& key) {
      ConfInfo* info = key.IsEmpty() ? nullptr : data_->At(key);
      if (!info) return;
      info->State = 2;
      if (sink_) sink_->OpenJoinedConference(key, call);
    });
    return;
  }
  Query(0, call.Phone, ResultDelegate(), [this, call](const CString& key) {
    ConfInfo* info = key.IsEmpty() ? nullptr : data_->At(key);
    if (!info) return;
    info->State = 2;
    info->CallText = call.Extra;
    // If an expected call-back names a member of this conference, the call is accepted and no
    // notice is shown. One entry is used up per call, and the return right after the erase keeps
    // the loop from using the erased iterator.
    for (auto it = callbacks_.begin(); it != callbacks_.end(); ++it) {
      if (info->FindMember(it->second)) {
        callbacks_.erase(it);
        if (call_) call_->CallAccept(call.DlgId);
        return;
      }
    }
    // The call may have ended while the query was under way, so the notice is shown only if the
    // call module still knows the dialog. The details fetched are not needed otherwise.
    CallStateInfo known;
    if (call_ && call_->GetCallInfo(call.DlgId, known) && sink_)
      sink_->ShowConferenceCallNotice(key, call);
  });
}

// Both ack and the record behind data live on the stack of this call chain, so a completion must
// copy what it wants to keep. The record's type is not passed along; the completion has to know it
// from the request it made.
void UCAgentImpl_Conf::FireCti(unsigned short seq, int result, void* data) {
  ConfCtiAck ack{result, data};
  ctiRequests_.Fire(seq, &ack);
}

void UCAgentImpl_Conf::OnMakeConferenceAck(unsigned short seq, const WY::MakeConferenceAck& ack) {
  // An acknowledgement whose sequence number nobody waits for is dropped before any conversion,
  // here and in the handlers below.
  if (!ctiRequests_.Has(seq)) return;
  ConfCtiRoom room{ack.confId, Field(ack.confRef), Field(ack.confText)};
  FireCti(seq, ack.result, &room);
}

void UCAgentImpl_Conf::OnLoginConferenceAck(unsigned short seq, const WY::LoginConferenceAck& ack) {
  if (!ctiRequests_.Has(seq)) return;
  ConfCtiLogin login{Field(ack.sipAccount), ack.extra};
  FireCti(seq, ack.result, &login);
}

void UCAgentImpl_Conf::OnConferenceListAck(unsigned short seq, const WY::ConferenceListAck& ack) {
  if (!ctiRequests_.Has(seq)) return;
  std::vector<ConfInfo> list;
  // A null entries pointer gives an empty list whatever count says, and the acknowledgement is
  // still passed on.
  for (int i = 0; ack.entries && i < ack.count; ++i) {
    const WY::ConferenceListEntry& e = ack.entries[i];
    ConfInfo info;
    // Each conference gets a fresh key, so the same conference has a different key in every
    // acknowledgement. The list goes to the completion and is not stored in the data here.
    info.Key = NewGuidString();
    info.SerialNumber = int32_t(e.serial);
    info.ConferenceId = Field(e.confId);
    info.Type = e.confType;
    info.Subject = Field(e.subject);
    info.ChairmanNumber = Field(e.chairman);
    info.StartTime = Field(e.startTime);
    info.Duration = e.duration;
    info.ChatRoomId = Field(e.chatRoom);
    info.MemberPasswordEnable = e.memberPasswordFlag;
    info.CallText = Field(e.extra);
    list.push_back(info);
  }
  FireCti(seq, ack.result, &list);
}

void UCAgentImpl_Conf::OnConferencePropertyAck(unsigned short seq,
                                               const WY::ConferencePropertyAck& ack) {
  if (!ctiRequests_.Has(seq)) return;
  ConfInfo info;
  info.SerialNumber = int32_t(ack.serial);
  info.ConferenceId = Field(ack.confId);
  info.Type = ack.confType;
  info.Subject = Field(ack.subject);
  info.StartTime = Field(ack.startTime);
  info.Duration = ack.duration;
  info.CallType = ack.callType;
  info.Notify = ack.notifyFlag;
  info.ChairmanIn2Active = ack.extraFlag;
  info.ChairmanPassword = Field(ack.chairmanPassword);
  info.MemberPasswordEnable = ack.memberPasswordFlag;
  info.ParticipatorPassword = Field(ack.participatorPassword);
  info.IsRecord = ack.recordFlag;
  info.Media = ack.media;
  info.ChatRoomId = Field(ack.chatRoom);
  for (int i = 0; ack.entries && i < ack.count; ++i) {
    ConfMember member;
    // Id, role and state are set to fixed values here and not taken from the entry.
    member.Id = 0;
    member.Role = 0;
    member.State = 1;
    member.SipAccount = Field(ack.entries[i].account);
    member.CallNumber = Field(ack.entries[i].number);
    member.Name = Field(ack.entries[i].name);
    member.Email = Field(ack.entries[i].email);
    // The first entry is taken as the chairman, matching CreateConferencePayload, which writes the
    // chairman's element first.
    if (i == 0) info.ChairmanNumber = member.CallNumber;
    info.AddMember(member);
  }
  FireCti(seq, ack.result, &info);
}

void UCAgentImpl_Conf::OnConferenceMembersAck(unsigned short seq,
                                              const WY::ConferenceMembersAck& ack) {
  if (!ctiRequests_.Has(seq)) return;
  ConfCtiMembers members;
  members.Value = ack.value;
  members.Text = Field(ack.text);
  members.Byte53 = ack.byte53;
  members.Byte54 = ack.byte54;
  members.Subject = Field(ack.subject);
  members.Text2 = Field(ack.text2);
  members.Text3 = Field(ack.text3);
  for (int i = 0; ack.entries && i < ack.count; ++i) {
    const WY::ConferenceMemberEntry& e = ack.entries[i];
    ConfMember member;
    member.SipAccount = Field(e.account);
    member.CallNumber = Field(e.number);
    // Names are cut to their first 15 characters; shorter ones stay whole.
    member.Name = Field(e.name).Left(15);
    member.Id = int32_t(e.memberId);
    member.Role = e.role;
    member.State = e.state;
    // Keeps the first of several entries with the same call number, so the map can hold fewer
    // members than ack.count.
    members.Members.emplace(member.CallNumber, member);
  }
  FireCti(seq, ack.result, &members);
}

void UCAgentImpl_Conf::OnGetConfControlPropertyAck(unsigned short seq,
                                                   const WY::GetConfControlPropertyAck& ack) {
  if (!ctiRequests_.Has(seq)) return;
  const KeyValueMap map(Field(ack.properties));
  CString lock, mute;
  map.Get(u"ConfLock", lock);
  map.Get(u"ConfMute", mute);
  // Just the exact text "1" counts as on; "0" or "true" reads as off.
  ConfCtiControl control{lock == u"1", mute == u"1"};
  FireCti(seq, ack.result, &control);
}

void UCAgentImpl_Conf::OnDeleteConferenceAck(unsigned short seq, uint8_t result) {
  OnResultBySequence(seq, result);
}

// For acknowledgements that carry nothing but a result byte. The byte is passed twice, in
// ConfCtiAck and in the ConfCtiResult behind Data, so a completion may read either; Text stays
// empty.
void UCAgentImpl_Conf::OnResultBySequence(unsigned short seq, uint8_t result) {
  if (!ctiRequests_.Has(seq)) return;
  ConfCtiResult plain{result, CString()};
  FireCti(seq, result, &plain);
}
