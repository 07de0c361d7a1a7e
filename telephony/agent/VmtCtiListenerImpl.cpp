/*
 * Carries the SIP and CTI callbacks from the libraries' threads to the UI thread. A callback
 * copies what it was given into a heap payload and posts it to this object's window with an index.
 * WindowProc hands the payload to HandleSip or HandleCti, which pass it to the call listener, the
 * CTI agent or the conference sink, and then deletes it. The SIP side also keeps dialogs_, the
 * list of present calls, on the UI thread; it decides which calls are held or ended when another
 * one connects or resumes. Events are delivered through the window, so CreateWindow has to come
 * before them.
 */
#include "telephony/agent/VmtCtiListenerImpl.h"

#include <cstring>
#include <vector>

#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "platform/base/TextConv.h"
#include "session/usersession/IData_UserSession.h"
#include "telephony/agent/ConfCtiSink.h"
#include "telephony/agent/UCAgentImpl_VMT.h"

namespace {

// SIP table indexes.
enum SipIndex {
  kSipIdxRegisterAck = 0,
  kSipIdxIncomingCall = 1,
  kSipIdxCallout = 2,
  kSipIdxCalleeRinging = 3,
  kSipIdxCalleeRejected = 4,
  kSipIdxCallConnected = 5,
  kSipIdxHolding = 6,
  kSipIdxCallEnded = 7,
};

// CTI table indexes.
enum CtiIndex {
  kCtiLoginAck = 0,
  kCtiDisconnect = 1,
  kCtiBindPhoneAck = 2,
  kCtiMakeCallAck = 3,
  kCtiEndCallAck = 4,
  kCtiReferCall1Ack = 5,
  kCtiReferCall2Ack = 6,
  kCtiHoldCallAck = 7,
  kCtiSendDtmfAck = 8,
  kCtiMakeConferenceAck = 9,
  kCtiConferenceListAck = 10,
  kCtiConferencePropertyAck = 11,
  kCtiModifyConferenceAck = 12,
  kCtiDeleteConferenceAck = 13,
  kCtiConferenceMembersAck = 14,
  kCtiAddConfMemberAck = 15,
  kCtiDeleteConfMemberAck = 16,
  kCtiModifyConfMemberAck = 17,
  kCtiLoginConferenceAck = 18,
  kCtiConfCallbackAck = 26,
  kCtiOfflineNty = 27,
  kCtiConfMemberStatusNty = 28,
  kCtiBindPhoneNty = 29,
  kCtiCallEventNty = 30,
};

// One type serves all SIP events, so WindowProc and FreeSipPayload can delete a payload without
// knowing its index; ringing, for instance, fills in the dialog id alone.
struct SipPayload {
  SipCallEvent event;
  int code = 0;  // SIP status, or the hold flag
};

// Goes along with the posted message to free a payload that is not delivered; for a delivered one
// WindowProc does the delete.
void FreeSipPayload(UINT, WPARAM, LPARAM lParam) { delete reinterpret_cast<SipPayload*>(lParam); }

// The number of an incoming call: what follows "meet=" up to the line's end when the
// request carries it.
CString MeetNumber(const char* request) {
  if (!request) return CString();
  const char* meet = std::strstr(request, "meet=");
  if (!meet) return CString();
  // Steps over the five characters of "meet=". A line "meet=8001" ended by CR LF gives 8001;
  // without a line end the rest of the text is taken.
  meet += 5;
  const char* end = std::strstr(meet, "\r\n");
  return Utf8ToCString(end ? std::string_view(meet, end - meet) : std::string_view(meet));
}

// Copies plain bytes, so T must be trivially copyable. A pointer inside is copied as it stands and
// still refers to the library's memory, which is why records with entries go through DeepPayload.
template <class T>
std::vector<char> CopyRecord(const T& record) {
  std::vector<char> bytes(sizeof(T));
  std::memcpy(bytes.data(), &record, sizeof(T));
  return bytes;
}

}  // namespace

struct VmtCtiListenerImpl::CtiPayload {
  std::string user;
  std::string text;
  unsigned short seq = 0;
  std::vector<char> record;
  std::vector<char> entries;  // deep copy of the entries behind a record's pointer

  // Nothing checks T: it must be the type whose bytes CopyRecord stored for this index.
  template <class T>
  T* As() {
    return reinterpret_cast<T*>(record.data());
  }
};

namespace {
void FreeCtiPayload(UINT, WPARAM, LPARAM lParam);
}

VmtCtiListenerImpl::VmtCtiListenerImpl(WY::VmtSipUA* ua)
    : cti_(std::make_unique<WY::VmtCti>()), ua_(ua) {
  cti_->RegisterListener(this);
  if (ua_) {
    ua_->RegisterListener(this);
    uaCfg_ = ua_->Config();
  }
}

// The listeners are taken off before the window goes, so that callbacks no longer post to it, and
// before cti_ itself is released.
VmtCtiListenerImpl::~VmtCtiListenerImpl() {
  if (ua_) ua_->RegisterListener(nullptr);
  cti_->RegisterListener(nullptr);
  DestroyWindow();
  dialogs_.clear();
}

bool VmtCtiListenerImpl::CreateWindow() { return Create(u"VmtCtiListenerImpl"); }

// ---- posting (foreign threads) -------------------------------------------------

void VmtCtiListenerImpl::PostSip(int index, void* payload) {
  // A posted payload belongs to the message; when posting fails nothing else will free it, so it
  // is deleted here. Callers must not touch it after this call.
  if (!PostMessage(kSipEventMessage, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(payload),
                   FreeSipPayload))
    delete static_cast<SipPayload*>(payload);
}

void VmtCtiListenerImpl::PostSipEvent(int index, int dlgId, int state, const CString& phone) {
  auto* payload = new SipPayload;
  payload->event.DlgId = dlgId;
  payload->event.State = state;
  payload->event.Phone = phone;
  PostSip(index, payload);
}

void VmtCtiListenerImpl::PostCti(int index, CtiPayload* payload) {
  if (!PostMessage(kCtiEventMessage, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(payload),
                   FreeCtiPayload))
    delete payload;
}

void VmtCtiListenerImpl::OnRegisterAck(int sipCode) {
  auto* payload = new SipPayload;
  payload->code = sipCode;
  PostSip(kSipIdxRegisterAck, payload);
}

void VmtCtiListenerImpl::OnIncomingCallEx(int dlgId, const char* request, int) {
  // A number after "meet=" in the request wins over the remote party's number, which is used only
  // when there is none.
  CString phone = MeetNumber(request);
  if (phone.IsEmpty()) phone = GetRemotePhone(dlgId);
  PostSipEvent(kSipIdxIncomingCall, dlgId, kSipCallIncoming, phone);
}

void VmtCtiListenerImpl::OnCallout(int dlgId) {
  PostSipEvent(kSipIdxCallout, dlgId, kSipCallOut, GetRemotePhone(dlgId));
}

void VmtCtiListenerImpl::OnCalleeRinging(int dlgId) {
  auto* payload = new SipPayload;
  payload->event.DlgId = dlgId;
  PostSip(kSipIdxCalleeRinging, payload);
}

void VmtCtiListenerImpl::OnCalleeRejected(int dlgId) {
  // The number is looked up now and travels with the event, so the UI thread does not have to ask
  // a call that is already over.
  PostSipEvent(kSipIdxCalleeRejected, dlgId, kSipCallEnded, GetRemotePhone(dlgId));
}

void VmtCtiListenerImpl::OnCallConnected(int dlgId) {
  PostSipEvent(kSipIdxCallConnected, dlgId, kSipCallConnected, GetRemotePhone(dlgId));
}

void VmtCtiListenerImpl::OnHolding(int dlgId, int holdFlag) {
  auto* payload = new SipPayload;
  payload->event.DlgId = dlgId;
  payload->code = holdFlag;
  PostSip(kSipIdxHolding, payload);
}

void VmtCtiListenerImpl::OnCallEnded(int dlgId) {
  PostSipEvent(kSipIdxCallEnded, dlgId, kSipCallEnded, GetRemotePhone(dlgId));
}

// Takes the user part out of a SIP address: in "sip:1001@host" the prefix is at 0 and the at sign
// at 8, so Mid(4, 4) gives 1001. Text without both marks in that order is returned whole.
CString VmtCtiListenerImpl::GetRemotePhone(int dlgId) const {
  const CString uri = Utf8ToCString(WY::VmtSipDlg(dlgId, ua_).RemotePhoneCode());
  const int sip = uri.Find(u"sip:");
  const int at = uri.Find(u'@');
  if (sip >= 0 && at >= 0 && sip < at) return uri.Mid(sip + 4, at - sip - 4);
  return uri;
}

// CTI side: copies of the records.
#define ZALVO_CTI_ACK(Method, Index, Record)                                      \
  void VmtCtiListenerImpl::Method(const unsigned short& seq, const Record& ack) { \
    auto* p = new CtiPayload;                                                     \
    p->seq = seq;                                                                 \
    p->record = CopyRecord(ack);                                                  \
    PostCti(Index, p);                                                            \
  }

// Each of these lines makes a callback that copies the sequence number and the record and posts
// them. HandleCti must read an index with the record type named here; for SimpleAck it uses just
// the first byte.
ZALVO_CTI_ACK(OnBindPhoneAck, kCtiBindPhoneAck, WY::BindPhoneAck)
ZALVO_CTI_ACK(OnMakeCallAck, kCtiMakeCallAck, WY::MakeCallAck)
ZALVO_CTI_ACK(OnEndCallAck, kCtiEndCallAck, WY::SimpleAck)
ZALVO_CTI_ACK(OnReferCall1Ack, kCtiReferCall1Ack, WY::SimpleAck)
ZALVO_CTI_ACK(OnReferCall2Ack, kCtiReferCall2Ack, WY::SimpleAck)
ZALVO_CTI_ACK(OnHoldCallAck, kCtiHoldCallAck, WY::SimpleAck)
ZALVO_CTI_ACK(OnSendDtmfAck, kCtiSendDtmfAck, WY::SimpleAck)
ZALVO_CTI_ACK(OnMakeConferenceAck, kCtiMakeConferenceAck, WY::MakeConferenceAck)
ZALVO_CTI_ACK(OnModifyConferenceAck, kCtiModifyConferenceAck, WY::SimpleAck)
ZALVO_CTI_ACK(OnDeleteConferenceAck, kCtiDeleteConferenceAck, WY::SimpleAck)
ZALVO_CTI_ACK(OnAddConfMemberAck, kCtiAddConfMemberAck, WY::SimpleAck)
ZALVO_CTI_ACK(OnDeleteConfMemberAck, kCtiDeleteConfMemberAck, WY::SimpleAck)
ZALVO_CTI_ACK(OnModifyConfMemberAck, kCtiModifyConfMemberAck, WY::SimpleAck)
ZALVO_CTI_ACK(OnLoginConferenceAck, kCtiLoginConferenceAck, WY::LoginConferenceAck)
ZALVO_CTI_ACK(OnConfCallBackAck, kCtiConfCallbackAck, WY::SimpleAck)
#undef ZALVO_CTI_ACK

namespace {
// Records with entries behind a pointer travel with a deep copy of the entries.
template <typename Ack>
VmtCtiListenerImpl::CtiPayload* DeepPayload(unsigned short seq, const Ack& ack) {
  // After the copy the record still holds the library's pointer; HandleCti replaces it with the
  // address of the copied entries. Three entries take three times the entry size. A null pointer
  // or a zero count leaves entries empty, which HandleCti turns into a null pointer.
  auto* p = new VmtCtiListenerImpl::CtiPayload;
  p->seq = seq;
  p->record = CopyRecord(ack);
  if (ack.entries && ack.count) {
    p->entries.resize(sizeof(*ack.entries) * ack.count);
    std::memcpy(p->entries.data(), ack.entries, p->entries.size());
  }
  return p;
}
}  // namespace

void VmtCtiListenerImpl::OnConferenceListAck(const unsigned short& seq,
                                             const WY::ConferenceListAck& ack) {
  PostCti(kCtiConferenceListAck, DeepPayload(seq, ack));
}

void VmtCtiListenerImpl::OnConferencePropertyAck(const unsigned short& seq,
                                                 const WY::ConferencePropertyAck& ack) {
  PostCti(kCtiConferencePropertyAck, DeepPayload(seq, ack));
}

void VmtCtiListenerImpl::OnConferenceMembersAck(const unsigned short& seq,
                                                const WY::ConferenceMembersAck& ack) {
  PostCti(kCtiConferenceMembersAck, DeepPayload(seq, ack));
}

void VmtCtiListenerImpl::OnLoginAck(const char* user, const WY::LoginAck& ack) {
  auto* p = new CtiPayload;
  p->user = user ? user : "";
  p->record = CopyRecord(ack);
  PostCti(kCtiLoginAck, p);
}

void VmtCtiListenerImpl::OnLinkLost(const char*, const char* reason) {
  auto* p = new CtiPayload;
  p->text = reason ? reason : "";
  PostCti(kCtiDisconnect, p);
}

void VmtCtiListenerImpl::OnCtiOfflineNty(const WY::CtiOfflineNty& nty) {
  // Notifications carry no sequence number, so seq stays 0 for this one and those below.
  auto* p = new CtiPayload;
  p->record = CopyRecord(nty);
  PostCti(kCtiOfflineNty, p);
}

void VmtCtiListenerImpl::OnConfMemberStatusNty(const WY::ConfMemberStatusNty& nty) {
  auto* p = new CtiPayload;
  p->record = CopyRecord(nty);
  PostCti(kCtiConfMemberStatusNty, p);
}

void VmtCtiListenerImpl::OnBindPhoneNty(const WY::BindPhoneNty& nty) {
  auto* p = new CtiPayload;
  p->record = CopyRecord(nty);
  PostCti(kCtiBindPhoneNty, p);
}

void VmtCtiListenerImpl::OnCallEventNty(const WY::CallEventNty& nty) {
  auto* p = new CtiPayload;
  p->record = CopyRecord(nty);
  PostCti(kCtiCallEventNty, p);
}

namespace {
void FreeCtiPayload(UINT, WPARAM, LPARAM lParam) {
  delete reinterpret_cast<VmtCtiListenerImpl::CtiPayload*>(lParam);
}
}  // namespace

// ---- UI thread ------------------------------------------------------------------

LRESULT VmtCtiListenerImpl::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  // The message number decides which type lParam is cast to, and so which destructor runs.
  if (msg == kCtiEventMessage) {
    auto* payload = reinterpret_cast<CtiPayload*>(lParam);
    const int index = static_cast<int>(wParam);
    if (index >= 0 && index < kCtiEventCount) HandleCti(index, payload);
    // Deleted whether or not the index was handled, so a handler that needs the data later has to
    // copy it.
    delete payload;
  } else if (msg == kSipEventMessage) {
    auto* payload = reinterpret_cast<SipPayload*>(lParam);
    const int index = static_cast<int>(wParam);
    if (index >= 0 && index < kSipEventCount) HandleSip(index, payload);
    delete payload;
  }
  return 0;
}

void VmtCtiListenerImpl::HandleSip(int index, void* data) {
  auto* payload = static_cast<SipPayload*>(data);
  SipCallEvent& event = payload->event;
  const CString phone = event.Phone;
  switch (index) {
    case kSipIdxRegisterAck:
      LogPrint(u"Sip register state, sip code:%d", payload->code);
      if (callListener_) callListener_->OnRegState(payload->code);
      break;
    case kSipIdxIncomingCall:
      // With another dialog listed, the new call is ended at once. It is still listed and
      // reported, and leaves the list when its ended or rejected event arrives.
      if (!dialogs_.empty()) {
        LogPrint(u"AutoEndCallIfIsCalling, DlgId:%d", event.DlgId);
        if (ua_) ua_->EndCall(event.DlgId);
      }
      LogPrint(u"SipIncomingCall, DlgId:%d, Phone:%s", event.DlgId, phone);
      AddSipDlg(event);
      if (callListener_) callListener_->OnCallState(event);
      break;
    case kSipIdxCallout:
      LogPrint(u"SipCallout, DlgId:%d, Phone:%s", event.DlgId, phone);
      AddSipDlg(event);
      if (callListener_) callListener_->OnCallState(event);
      break;
    case kSipIdxCalleeRinging:
      LogPrint(u"SipCalleeRinging, DlgId:%d", event.DlgId);
      if (onCalleeRinging) onCalleeRinging(event.DlgId);
      break;
    case kSipIdxCalleeRejected:
      LogPrint(u"SipCallRejected, DlgId:%d, Phone:%s", event.DlgId, phone);
      // Taken off the list before the listener is told, so code it calls no longer finds this
      // call. The ended case keeps the same order.
      DeleteSipDlg(event);
      if (callListener_) callListener_->OnCallState(event);
      break;
    case kSipIdxCallConnected:
      LogPrint(u"SipCallConnected, DlgId:%d, Phone:%s", event.DlgId, phone);
      EndOtherCalls(event);
      if (callListener_) callListener_->OnCallState(event);
      break;
    case kSipIdxHolding:
      LogPrint(u"SipHolding, DlgId:%d, HoldFlag: %d", event.DlgId, payload->code);
      // Flag 0 is a resume: the other calls are put on hold so that this one is the active call,
      // and the state becomes kSipCallResumed. Another value skips that step and gives
      // kSipCallHeld.
      if (payload->code == 0) HoldOtherCalls(event.DlgId);
      if (onHolding) onHolding(event.DlgId, payload->code);
      // The call window and the conference window show the hold as a call state.
      if (callListener_) {
        event.State = payload->code ? kSipCallHeld : kSipCallResumed;
        event.Phone = GetRemotePhone(event.DlgId);
        callListener_->OnCallState(event);
      }
      break;
    case kSipIdxCallEnded:
      LogPrint(u"SipCallEnded, DlgId:%d, Phone:%s", event.DlgId, phone);
      DeleteSipDlg(event);
      if (callListener_) callListener_->OnCallState(event);
      break;
    default:
      break;  // 8 and 9 are never posted
  }
}

void VmtCtiListenerImpl::HandleCti(int index, CtiPayload* p) {
  UCAgentImpl_VMT* agent = ctiAgent_;
  ConfCtiSink* conf = confAgent_;
  // Acknowledgements with a bare result are read by their first byte; a payload without a record,
  // such as a lost link, gives 0.
  const uint8_t result = p->record.empty() ? 0 : static_cast<uint8_t>(p->record[0]);
  switch (index) {
    case kCtiLoginAck:
      if (agent) agent->OnLoginCtiAck(p->user, *p->As<WY::LoginAck>());
      break;
    case kCtiDisconnect:
      if (agent) agent->OnCtiDisconnect(Utf8ToCString(p->text));
      break;
    case kCtiBindPhoneAck:
      if (agent) agent->OnBindPhoneAck(p->seq, *p->As<WY::BindPhoneAck>());
      break;
    case kCtiMakeCallAck:
      if (agent) agent->OnCallOutAck(*p->As<WY::MakeCallAck>());
      break;
    case kCtiEndCallAck:
      if (agent) agent->OnCallEndAck(result);
      break;
    case kCtiReferCall1Ack:
      if (agent) agent->OnCallRefer1Ack(result);
      break;
    case kCtiReferCall2Ack:
      if (agent) agent->OnCallRefer2Ack(result);
      break;
    case kCtiHoldCallAck:
      if (agent) agent->OnCallHoldAck(result);
      break;
    case kCtiSendDtmfAck:
      if (agent) agent->OnSendDtmfAck(result);
      break;
    case kCtiMakeConferenceAck:
      if (conf) conf->OnMakeConferenceAck(p->seq, *p->As<WY::MakeConferenceAck>());
      break;
    case kCtiConferenceListAck: {
      auto* ack = p->As<WY::ConferenceListAck>();
      // Points the record at the copied entries, since the pointer it arrived with belongs to the
      // library. The copy ends with the payload, so the sink must not keep the pointer.
      ack->entries = p->entries.empty()
                         ? nullptr
                         : reinterpret_cast<const WY::ConferenceListEntry*>(p->entries.data());
      if (conf) conf->OnConferenceListAck(p->seq, *ack);
      break;
    }
    case kCtiConferencePropertyAck: {
      auto* ack = p->As<WY::ConferencePropertyAck>();
      ack->entries = p->entries.empty()
                         ? nullptr
                         : reinterpret_cast<decltype(ack->entries)>(p->entries.data());
      if (conf) conf->OnConferencePropertyAck(p->seq, *ack);
      break;
    }
    case kCtiConferenceMembersAck: {
      auto* ack = p->As<WY::ConferenceMembersAck>();
      ack->entries = p->entries.empty()
                         ? nullptr
                         : reinterpret_cast<decltype(ack->entries)>(p->entries.data());
      if (conf) conf->OnConferenceMembersAck(p->seq, *ack);
      break;
    }
    case kCtiDeleteConferenceAck:
    case 24:  // the member-back acknowledgement shares the handler
      if (conf) conf->OnDeleteConferenceAck(p->seq, result);
      break;
    case kCtiLoginConferenceAck:
      if (conf) conf->OnLoginConferenceAck(p->seq, *p->As<WY::LoginConferenceAck>());
      break;
    case 22:
      // As would read past the end of a shorter record, so the size is checked first.
      if (conf && p->record.size() >= sizeof(WY::GetConfControlPropertyAck))
        conf->OnGetConfControlPropertyAck(p->seq, *p->As<WY::GetConfControlPropertyAck>());
      break;
    case kCtiModifyConferenceAck:
    case kCtiAddConfMemberAck:
    case kCtiDeleteConfMemberAck:
    case kCtiModifyConfMemberAck:
    case 19:
    case 20:
    case 21:
    case 23:
    case 25:
    case kCtiConfCallbackAck:
      // The index is not passed on, so the sink has only the sequence number to tell which request
      // this answers.
      if (conf) conf->OnResultBySequence(p->seq, result);
      break;
    case kCtiOfflineNty:
      if (agent) agent->OnCtiOfflineNty(*p->As<WY::CtiOfflineNty>());
      break;
    case kCtiBindPhoneNty:
      if (agent) agent->OnBindPhoneNty(*p->As<WY::BindPhoneNty>());
      break;
    default:
      break;  // 28 and 30 only free the copy
  }
}

// ---- dialog list (UI thread) -------------------------------------------------------

void VmtCtiListenerImpl::AddSipDlg(const SipCallEvent& info) {
  // An entry with the same id is removed first, so an id stands in the list once and the newest
  // entry is at the end. The loop stops right after erase because the iterator is no longer valid.
  for (auto it = dialogs_.begin(); it != dialogs_.end(); ++it) {
    if (it->DlgId == info.DlgId) {
      dialogs_.erase(it);
      break;
    }
  }
  LogPrint(u"AddSipDlg, DlgId:%d", info.DlgId);
  dialogs_.push_back(info);
}

void VmtCtiListenerImpl::DeleteSipDlg(const SipCallEvent& info) {
  for (auto it = dialogs_.begin(); it != dialogs_.end(); ++it) {
    if (it->DlgId == info.DlgId) {
      LogPrint(u"DeleteSipDlg, DlgId:%d", info.DlgId);
      dialogs_.erase(it);
      return;
    }
  }
}

bool VmtCtiListenerImpl::FindDlg(const SipCallEvent& info) const {
  for (const auto& d : dialogs_)
    if (d.DlgId == info.DlgId) return true;
  return false;
}

void VmtCtiListenerImpl::HoldOtherCalls(int dlgId) {
  // Loops over a copy so that a change of dialogs_ during HoldCall cannot upset the loop. With
  // dialogs 3, 5 and 7 and dlgId 5, calls 3 and 7 are held.
  const auto copy = dialogs_;
  for (const auto& d : copy)
    if (d.DlgId != dlgId && ua_) ua_->HoldCall(d.DlgId);
}

// Only asks for the ending; dialogs_ is not changed here, and an entry goes when HandleSip gets
// the ended or rejected event of its call.
void VmtCtiListenerImpl::EndOtherCalls(const SipCallEvent& info) {
  const auto copy = dialogs_;
  for (const auto& d : copy)
    if (d.DlgId != info.DlgId && ua_) ua_->EndCall(d.DlgId);
}

void VmtCtiListenerImpl::EndAllCalls() {
  const auto copy = dialogs_;
  for (const auto& d : copy)
    if (ua_) ua_->EndCall(d.DlgId);
}

// Compares with the remote number and with the tenant's SIP code put before it: code 86 and remote
// 1001 match both 1001 and 861001. The first match in list order wins, and -1 means none. The
// number is read from the dialog itself, not from the stored event, so one taken from "meet=" is
// not what is compared.
int VmtCtiListenerImpl::FindDlgIdByPhone(const CString& number) {
  IData_UserSession* session = GetModule<IData_UserSession>();
  const CString code = session ? session->GetTenementInfo().SipCode : CString();
  for (const auto& d : dialogs_) {
    LogPrint(u"StartCreateSipDlg, DlgId:%d", d.DlgId);
    const CString remote = GetRemotePhone(d.DlgId);
    LogPrint(u"EndCreateSipDlg, DlgId:%d", d.DlgId);
    if (number == remote || number == code + remote) return d.DlgId;
  }
  return -1;
}
