/*
 * Drives the SIP user agent and turns the events of each call into state, keyed by dialog id. A
 * connection sends two queries, and the second answer leads through EnableSip to
 * RegisterThroughSbc, whose outcome comes back in OnRegState. Call operations only ask the user
 * agent or the bridge; the bookkeeping happens in OnCallState when the events arrive, and a
 * refused call is fed through it too. There the number is cleaned first, then the store row, the
 * history record and the sounds follow, and the UI is told last. Init has to run before the rest,
 * since the other methods test the pointers it sets.
 */
#include "telephony/call/Ctrl_Call.h"

#include <QTimer>

#include "core/app/IApp.h"
#include "core/config/IConfig.h"
#include "core/config/IniFile.h"
#include "core/log/InstallRoot.h"
#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "core/text/Guid.h"
#include "core/util/PhoneNumber.h"
#include "org/ctrl/ICtrl_Org.h"
#include "platform/base/TextConv.h"
#include "platform/sip/VmtSipUA.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "session/usersession/IData_UserSession.h"
#include "session/usersession/IProto_UserSession.h"
#include "telephony/agent/AgentHelpers.h"
#include "telephony/agent/OcxImpl.h"
#include "telephony/agent/Prefix.h"
#include "telephony/agent/SessionGlobals.h"
#include "telephony/agent/VmtCtiListenerImpl.h"
#include "telephony/call/CallHistoryFile.h"
#include "telephony/call/IStorage_Call.h"
#include "telephony/call/SipInstanceFile.h"

namespace {

bool Contains(const CString& text, const char16_t* part) { return text.Find(part) >= 0; }

// Calls whose caller id marks them as the service's own: no record, row or notice.
bool IsServiceCall(const CString& phone) {
  return phone.Left(2) == u"**" || Contains(phone, u"SIP");
}

// Same four states as the ending cases of the switch in OnCallState; the two have to stay in step,
// or a call would leave one set of maps and not the other.
bool IsEndState(int state) {
  return state == kSipCallEnded || state == kSipCallOver5 || state == kSipCallStopped ||
         state == kSipCallOver9;
}

bool IsAnswerState(int state) { return state == kSipCallConnected || state == kSipCallAnswered10; }

// "host:port" of an SBC, or of the first SIP server when the service named none.
CString SbcAddress(const ServerInfo& server, int index) {
  const CString sbc = index == 0 ? server.SbcServer1 : server.SbcServer2;
  if (!sbc.IsEmpty()) return sbc;
  // Also keeps size() - 1 below from wrapping around on an empty list.
  if (server.SipServers.empty()) return CString();
  // The index is capped at the last entry: with two servers index 1 takes the second, with one
  // server both indexes give entry 0.
  const ServerEntry& entry =
      server.SipServers[std::min<size_t>(index, server.SipServers.size() - 1)];
  // A port of 0 or less means none was given, so the host stands alone.
  return entry.Port > 0 ? entry.Host + CString::Formatted(u":%d", entry.Port) : entry.Host;
}

}  // namespace

Ctrl_Call::~Ctrl_Call() {
  ClearHistory();
  Uninit();  // when released without the exit's Uninit pass (tests)
}

// At exit the modules registered before this one (the session, the organisation) are
// released before this one is: everything kept from them is let go here, while they
// all still exist, and never touched again.
void Ctrl_Call::Uninit() {
  // Each pointer is tested here and nulled below, so a second pass, such as the destructor's after
  // the exit pass, does nothing.
  if (session_) {
    session_->OnConnect.Disconnect(MakeDelegate(this, &Ctrl_Call::OnConnect));
    session_->OnDisConnect.Disconnect(MakeDelegate(this, &Ctrl_Call::OnDisConnect));
  }
  if (org_) org_->OnTenementChanged.Disconnect(MakeDelegate(this, &Ctrl_Call::OnTenementChanged));
  if (app_) app_->OnExit.Disconnect(MakeDelegate(this, &Ctrl_Call::OnExit));
  // The bridge lives on and the SIP agent's thread may still post to it: its events
  // no longer reach this module.
  if (bridge_) bridge_->SetCallListener(nullptr);
  bridge_ = nullptr;
  session_ = nullptr;
  proto_ = nullptr;
  data_ = nullptr;
  org_ = nullptr;
  store_ = nullptr;
  app_ = nullptr;
  timer_ = nullptr;
}

void Ctrl_Call::Init(VmtCtiListenerImpl* bridge) {
  // A repeated call returns here, so the handlers are connected once. Uninit does not lower the
  // flag, so the module cannot be started again afterwards.
  if (initialised_) return;
  initialised_ = true;
  bridge_ = bridge;
  ua_ = bridge ? bridge->SipUA() : nullptr;
  if (bridge_) bridge_->SetCallListener(this);
  session_ = GetModule<ICtrl_UserSession>();
  proto_ = GetModule<IProto_UserSession>();
  data_ = GetModule<IData_UserSession>();
  org_ = GetModule<ICtrl_Org>();
  store_ = GetModule<IStorage_Call>();
  app_ = GetModule<IApp>();
  timer_ = GetModule<ITimer>();
  if (session_) {
    session_->OnConnect.Connect(MakeDelegate(this, &Ctrl_Call::OnConnect));
    session_->OnDisConnect.Connect(MakeDelegate(this, &Ctrl_Call::OnDisConnect));
  }
  if (org_) org_->OnTenementChanged.Connect(MakeDelegate(this, &Ctrl_Call::OnTenementChanged));
  if (app_) app_->OnExit.Connect(MakeDelegate(this, &Ctrl_Call::OnExit));
}

// ---- SIP start after each connection -------------------------------------------

void Ctrl_Call::OnConnect() {
  // Both flags fall before the queries go out, so an answer taken for an earlier connection does
  // not complete the new pair.
  accountIn_ = false;
  settingsIn_ = false;
  if (!proto_) return;
  proto_->QuerySipAccount(ResultDelegate(this, &Ctrl_Call::OnSipAccount), new AsyContext);
  proto_->GetPrivacySipConfig(ResultDelegate(this, &Ctrl_Call::OnSipConfig), new AsyContext);
}

// A null answer leaves the server info as it was but still counts as arrived, so SIP starts with
// the values already there instead of waiting forever.
void Ctrl_Call::OnSipAccount(AsyContext*, const SipAccountResult* answer) {
  if (data_ && answer) {
    ServerInfo& server = data_->GetServerInfo();
    server.SetServers(answer->Server, answer->Port);
    server.SipType = answer->Type;
    server.SipUserName = answer->UserName;
    server.SipPassword = answer->Password;
  }
  accountIn_ = true;
  StartWhenBothIn();
}

// Fills the other half of the server info under the same rule as OnSipAccount: a null answer
// changes nothing and still counts.
void Ctrl_Call::OnSipConfig(AsyContext*, const SipConfigResult* answer) {
  if (data_ && answer) {
    ServerInfo& server = data_->GetServerInfo();
    server.SipServer = answer->SipServer;
    server.SbcServer1 = answer->SbcServer1;
    server.SbcServer2 = answer->SbcServer2;
    server.SipState = answer->State;
    server.UseDtmfInnerFlag = answer->UseDtmfInnerFlag ? 1 : 0;
    server.SpeechCodec = answer->SpeechCodec;
    server.CallPrefix = answer->CallPrefix;
  }
  settingsIn_ = true;
  StartWhenBothIn();
}

// Called after each answer, in whichever order they come; the first call returns and the second
// starts SIP. Lowering the flags makes the next start wait for two answers again.
void Ctrl_Call::StartWhenBothIn() {
  if (!accountIn_ || !settingsIn_) return;
  accountIn_ = false;
  settingsIn_ = false;
  EnableSip(1, 1);
}

// With keepCurrent 0 the standing registration and its calls go first, whatever the value of on.
// Values of on other than 0 and 1 do nothing more than that.
void Ctrl_Call::EnableSip(int on, int keepCurrent) {
  if (!keepCurrent) StopSip();
  SessionGlobals& globals = GetSessionGlobals();
  if (on == 1) {
    IniFile* appConfig = nullptr;
    if (IConfig* config = GetModule<IConfig>()) appConfig = config->GetAppConfig();
    int ice = 1;
    int transport = WY::kTransportUdp;
    if (appConfig) {
      // The value read is written back, so a missing setting appears in the file with its default:
      // without an entry, 1 is stored and the first case below applies.
      ice = appConfig->GetInt(u"Vmt.EnableICE", 1);
      appConfig->SetInt(u"Vmt.EnableICE", ice);
      transport = appConfig->GetInt(u"Vmt.SipTransportType", WY::kTransportUdp);
      appConfig->SetInt(u"Vmt.SipTransportType", transport);
    }
    globals.EnableICE = ice;
    // The configuration is applied only ahead of the start, so a setting changed later waits for
    // the next run. A failed start leaves sipStarted_ false, and the next EnableSip(1, ...) tries
    // again.
    if (!sipStarted_ && ua_) {
      WY::VmtUaCfg* cfg = ua_->Config();
      switch (ice) {
        case 1:
          cfg->EnableICE(true, true);
          break;
        case 2:
          cfg->EnableICE(true, false);
          break;
        default:
          cfg->EnableICE(false, true);
          break;
      }
      cfg->SetTransportType(transport);
      if (!globals.StunServer.IsEmpty())
        cfg->AddStunServer(CStringToUtf8(globals.StunServer).c_str());
      if (data_ && !data_->GetLoginInfo().UserDir.IsEmpty())
        cfg->SetInstanceId(SipInstanceFile::ReadOrMake(data_->GetLoginInfo().UserDir +
                                                       SipInstanceFile::kFileName));
      const int result = ua_->Start();
      if (result != 0)
        LogPrint(u"VmtSipUA Start Failure Result = %d, Error = %d", result, errno);
      else
        sipStarted_ = true;
    }
    // Runs on each enable, also when the user agent was started long ago: a reconnection needs
    // only the account and the registration again.
    if (sipStarted_ && ua_ && data_) {
      const ServerInfo& server = data_->GetServerInfo();
      // Without a SipServer the first listed server's host is used, without its port.
      CString sipServer = server.SipServer;
      if (sipServer.IsEmpty() && !server.SipServers.empty())
        sipServer = server.SipServers.front().Host;
      const int result = ua_->AddAccount(0, CStringToAnsi(sipServer).c_str(),
                                         CStringToAnsi(server.SipUserName).c_str(),
                                         CStringToAnsi(server.SipPassword).c_str());
      LogPrint(u"AddAccount server: %s, user: %s, result: %d", sipServer, server.SipUserName,
               result);
      if (result == 0) RegisterThroughSbc(0);
    }
  } else if (on == 0) {
    // Only the account goes; the user agent keeps running, so a later enable skips the start.
    if (globals.BindType == 1 && sipStarted_ && ua_) {
      ua_->DelAccount(0);
      globals.BindType = 0;
    }
  }
}

// Points account 0 at one SBC and registers it. EnableSip calls it with index 0 and OnRegState
// with 1 after a failure, so proxies and peers are emptied before they are filled; otherwise the
// second attempt would add to the first one's entries.
void Ctrl_Call::RegisterThroughSbc(int index) {
  // Marks a registration as under way. It is set before the account is activated because
  // OnRegState reads it to tell which attempt a result belongs to.
  sbcIndex_ = index;
  if (!ua_ || !data_) return;
  WY::VmtSipAcc* account = ua_->Account(0);
  if (!account) return;
  const CString proxy = u"Sip:" + SbcAddress(data_->GetServerInfo(), index);
  account->RemoveAllOutboundProxy();
  account->AddOutboundProxy(CStringToUtf8(proxy).c_str());
  // SIP messages are taken from the service's SIP servers and SBCs only.
  const ServerInfo& server = data_->GetServerInfo();
  account->RemoveAllPeers();
  for (int sbc = 0; sbc < 2; ++sbc)
    account->AddPeer(CStringToUtf8(SbcAddress(server, sbc)).c_str());
  for (const ServerEntry& entry : server.SipServers) {
    const CString address =
        entry.Port > 0 ? entry.Host + CString::Formatted(u":%d", entry.Port) : entry.Host;
    account->AddPeer(CStringToUtf8(address).c_str());
  }
  account->AddPeer(CStringToUtf8(server.SipServer).c_str());
  account->SetRegExpires(3600);
  LogText(u"UCAgentImpl_VMTtemp::AddSipSbcAddr: " + proxy);
  ua_->ActiveAccount(0);
}

// sbcIndex_ selects the meaning of a result: 0 or 1 is the attempt under way, -1 means none is and
// the code concerns the standing registration. For example, 503 at index 0 starts index 1, and a
// second 503 ends the attempt with -1 and BindType 0. OnRegistration fires for each result, also
// for the first failure while the second attempt is already running.
void Ctrl_Call::OnRegState(int sipCode) {
  if (sbcIndex_ == -1) {
    if (sipCode == 200) {
      // A refresh of a standing registration: the calls go on.
      sipRegistered_ = true;
      OnRegistration.Fire(sipCode);
      return;
    }
    StopRing();
    // The windows get their end events from this module's own map first, without waiting for the
    // bridge to report the dialogs it closes below.
    EndActiveCallsTowardsUi();
    if (sipRegistered_ && bridge_) {
      bridge_->EndAllCalls();
      bridge_->ClearSipDlgs();
    }
    OnRegistration.Fire(sipCode);
    return;
  }
  if (sipCode == 200) {
    sipRegistered_ = true;
    sbcIndex_ = -1;
  } else if (sbcIndex_ == 0) {
    RegisterThroughSbc(1);
  } else {
    GetSessionGlobals().BindType = 0;
    sbcIndex_ = -1;
  }
  OnRegistration.Fire(sipCode);
}

// Ends the registration but not the user agent, so sipStarted_ stays true. Afterwards
// sipRegistered_ is false and sbcIndex_ is -1, the pair on which MakeCall refuses a call.
void Ctrl_Call::StopSip() {
  if (sipRegistered_) {
    // Lowered before the calls are ended, so a re-entrant call finds nothing left to stop.
    sipRegistered_ = false;
    if (bridge_) {
      bridge_->EndAllCalls();
      bridge_->ClearSipDlgs();
    }
    if (ua_) ua_->DelAccount(0);
  }
  sbcIndex_ = -1;
}

// Sends a stopped event for each active number without going through OnCallState. The open records
// and call infos stay, so an end event that still arrives for a dialog writes its history record
// and store row.
void Ctrl_Call::EndActiveCallsTowardsUi() {
  // A copy is walked because a handler that comes back into this module may change the map.
  const auto active = activeNumbers_;
  for (const auto& [dlgId, number] : active) {
    SipCallEvent event;
    event.DlgId = dlgId;
    event.State = kSipCallStopped;
    event.Phone = number;
    auto record = openRecords_.find(dlgId);
    // Incoming meeting calls have no open record and are reported as missed.
    event.RecordState = record != openRecords_.end() ? record->second->callState : kMissedCall;
    OnRouteCallState.Fire(&event);
    if (Contains(number, u"met")) OnConferenceCallState.Fire(&event);
  }
  activeNumbers_.clear();
  meetingNumbers_.clear();
}

// The windows are told before StopSip, while activeNumbers_ still lists the calls. The dial prefix
// rules are dropped too.
void Ctrl_Call::OnDisConnect(int) {
  StopRing();
  EndActiveCallsTowardsUi();
  StopSip();
  Prefix::Instance().Clear();
}

void Ctrl_Call::OnTenementChanged(int32_t value) {
  // The history file of the old tenant goes (the CTI agent deletes it); its records in
  // memory go with it, so the next save does not write them back.
  if (value == 1) history_.Clear();
}

void Ctrl_Call::OnExit() {
  StopSip();
  // The timer's function holds the application pointer and not this, so it still works once Uninit
  // has nulled app_.
  IApp* app = app_;
  QTimer::singleShot(kExitDelayMs, [app] {
    if (app) app->EventDone(kExitEventCallModuleStopped);
  });
}

// ---- operations -----------------------------------------------------------------

int Ctrl_Call::MakeCall(const CString& number, bool applyRules) {
  // The number is normalised before a prefix is added. applyRules adds the prefix to meeting
  // numbers as well; the automatic setting leaves those alone.
  CString dial = NormalizeDialNumber(number);
  if (applyRules || (GetSessionGlobals().AutoOutGoing == 1 && !Contains(dial, u"met")))
    Prefix::Instance().AddPrefix(dial);
  if (!sipStarted_ || !ua_) return 2;
  // After a failed registration (and none under way) the call would only time out.
  if (!sipRegistered_ && sbcIndex_ == -1) {
    RefuseCall(dial, kNotRegisteredText);
    return 0;
  }
  int dlgId = -1;
  return ua_->MakeCall(0, CStringToUtf8(dial).c_str(), &dlgId) != 0 ? 1 : 0;
}

// Plays a call-out and an end event through OnCallState, so the attempt gets a history record and
// a store row as an unanswered outgoing call. The first refused call has id -100, the next -101;
// -1 is left out because it means no dialog.
void Ctrl_Call::RefuseCall(const CString& number, const CString& reason) {
  const int dlgId = nextRefusedId_--;
  if (nextRefusedId_ > -100) nextRefusedId_ = -100;  // wrapped
  LogPrint(u"Ctrl_Call::RefuseCall %s: %s", number, reason);
  SipCallEvent out;
  out.DlgId = dlgId;
  out.State = kSipCallOut;
  out.Phone = number;
  OnCallState(out);
  // A second event object is needed because OnCallState rewrites Phone in the one it is given.
  SipCallEvent ended;
  ended.DlgId = dlgId;
  ended.State = kSipCallEnded;
  ended.Phone = number;
  ended.Extra = reason;
  OnCallState(ended);
}

// The ring stops even when no dialog matches the number; only the answering depends on the match.
void Ctrl_Call::CallAcceptByPhone(const CString& number) {
  StopRing();
  LogPrint(u"CallAccept::CallAccept, StartFindDlgIdByPhoneNo: %s", number);
  const int dlgId = bridge_ ? bridge_->FindDlgIdByPhone(number) : -1;
  if (dlgId != -1 && sipStarted_ && ua_) {
    LogPrint(u"CallAccept::CallAccept, DlgId : %d", dlgId);
    ua_->AnswerCall(dlgId);
  }
}

void Ctrl_Call::CallAccept(const int& dlgId) {
  StopRing();
  if (dlgId == -1 || !sipStarted_ || !ua_) return;
  LogPrint(u"Ctrl_Call::CallAccept, DlgId : %d", dlgId);
  ua_->AnswerCall(dlgId);
}

// Only asks the user agent to end the call. The maps, the history and the store row change when
// the end event reaches OnCallState.
void Ctrl_Call::CallEnd(const int& dlgId) {
  if (dlgId == -1 || !sipStarted_ || !ua_) return;
  LogPrint(u"Ctrl_Call::CallEnd, DlgId : %d", dlgId);
  ua_->EndCall(dlgId);
}

void Ctrl_Call::CallHold(const int& dlgId, const int& hold) {
  LogPrint(u"UCAgentImpl_VMT::CallHold, DlgId : %d", dlgId);
  if (dlgId == -1 || !sipStarted_ || !ua_) return;
  if (hold)
    ua_->HoldCall(dlgId);
  else
    ua_->UnholdCall(dlgId);
}

void Ctrl_Call::SendDtmf(const int& dlgId, const CString& dtmf) {
  // The empty test also protects dtmf[0] in the log line, which shows one character while the
  // whole text is sent.
  if (dlgId == -1 || !sipStarted_ || !ua_ || dtmf.IsEmpty()) return;
  LogPrint(u"SipDlgId = %d Dtmf = %c \r\n", dlgId, dtmf[0]);
  ua_->SendDtmf(dlgId, CStringToUtf8(dtmf).c_str());
}

int Ctrl_Call::Mute(const int& dlgId, bool mute) {
  if (dlgId == -1 || !sipStarted_ || !ua_) return -1;
  return ua_->Mute(dlgId, mute);
}

// Goes by the bridge's dialogs and not by activeNumbers_, so a refused call, which the bridge
// never sees, does not count.
bool Ctrl_Call::IsCalling() { return bridge_ && !bridge_->SipDlgs().empty(); }

void Ctrl_Call::EndAllCalls() {
  if (bridge_) bridge_->EndAllCalls();
}

// The name is appended directly, so UserDir has to end with a separator.
CString Ctrl_Call::HistoryPath() const {
  return data_ ? data_->GetLoginInfo().UserDir + CallHistoryFile::kFileName : CString();
}

void Ctrl_Call::LoadRecordHistory() {
  // Load adds to the list, so without this a second load would double the records. When the file
  // cannot be read the history stays empty.
  history_.Clear();
  const CString path = HistoryPath();
  if (!path.IsEmpty()) CallHistoryFile::Load(history_, path);
}

void Ctrl_Call::SaveHistory() {
  history_.TrimTo(kHistoryMax);
  const CString path = HistoryPath();
  // With an empty UserDir the path is still the bare file name, so the path test alone would let
  // the file be written to the working directory.
  if (!path.IsEmpty() && data_ && !data_->GetLoginInfo().UserDir.IsEmpty())
    CallHistoryFile::Save(history_, path);
}

// Open records go too, so a call in progress leaves no history record when it ends. Its entry in
// callInfo_ stays, and the store row is still written.
void Ctrl_Call::ClearHistory() {
  history_.Clear();
  openRecords_.clear();
}

// A call is known from its out or incoming event until its end event, when UpdateCallInfo erases
// it; out is left untouched when 0 is returned.
int Ctrl_Call::GetCallInfo(int dlgId, CallStateInfo& out) {
  auto found = callInfo_.find(dlgId);
  if (found == callInfo_.end()) return 0;
  out = found->second;
  return 1;
}

// ---- events -------------------------------------------------------------------------

void Ctrl_Call::StopRing() { OcxImpl::Instance()->StopLoop(); }

void Ctrl_Call::PlayTip() {
  OcxImpl::Instance()->PlayOnce(GetInstallRoot() + u"/accounts/tip.wav");
}

// findMemberByNumber, when set, replaces the directory search entirely. Otherwise the first member
// with an exactly equal number wins, which is why OnCallState strips the prefixes beforehand.
CString Ctrl_Call::FindMember(const CString& number) {
  if (findMemberByNumber) return findMemberByNumber(number);
  if (!org_ || number.IsEmpty()) return CString();
  for (auto it = org_->MembersBegin(); it != org_->MembersEnd(); ++it) {
    const OrgMember& member = it->second;
    if (member.ShortMobile() == number) return member.Id();
    for (const TelEntry& tel : member.Tels())
      if (tel.Number == number) return member.Id();
  }
  return CString();
}

// Carries one store row through the call. A call that starts at 1000, is answered at 1010 and ends
// at 1070 has a TimeLen of 10 after the answer and 60 when stored; unanswered, it is stored with
// 0.
void Ctrl_Call::UpdateCallInfo(const SipCallEvent& event) {
  const int64_t now = CurrentTime64();
  if (event.State == kSipCallOut || event.State == kSipCallIncoming) {
    CallStateInfo info;
    info.Id = NewGuidString();
    info.Number = event.Phone;
    info.ContactId = FindMember(event.Phone);
    info.StartTime = now;
    info.Type = event.State == kSipCallOut ? kCallOutgoingNotAnswered : kCallIncomingNotAnswered;
    callInfo_[event.DlgId] = info;
  } else if (IsAnswerState(event.State)) {
    auto found = callInfo_.find(event.DlgId);
    if (found == callInfo_.end()) return;
    CallStateInfo& info = found->second;
    info.AnswerTime = now;
    // Until the end this holds the seconds from start to answer; the end branch replaces it with
    // the talk time.
    info.TimeLen = static_cast<int>(now - info.StartTime);
    if (info.Type == kCallOutgoingNotAnswered)
      info.Type = kCallOutgoingAnswered;
    else if (info.Type == kCallIncomingNotAnswered)
      info.Type = kCallIncomingAnswered;
  } else if (IsEndState(event.State)) {
    auto found = callInfo_.find(event.DlgId);
    if (found == callInfo_.end()) return;
    CallStateInfo& info = found->second;
    if (info.Type == kCallOutgoingAnswered || info.Type == kCallIncomingAnswered)
      info.TimeLen = static_cast<int>(now - info.AnswerTime);
    else
      info.TimeLen = 0;
    // Inserted before the erase, because info refers into the map entry. Once erased, a repeated
    // end event finds nothing and adds no second row.
    if (store_) store_->Insert(info);
    callInfo_.erase(found);
  }
}

void Ctrl_Call::RouteToUi(const SipCallEvent& event) {
  OnRouteCallState.Fire(&event);
  if (Contains(event.Phone, u"met")) OnConferenceCallState.Fire(&event);
}

// Rewrites the event in place, so the number the UI receives is the cleaned one and RecordState is
// filled in where a record decides it.
void Ctrl_Call::OnCallState(SipCallEvent& event) {
  if (IsServiceCall(event.Phone)) {
    // Nothing of it is kept or shown. An incoming one is refused at once, so that a
    // call nobody sees cannot hold the line (the bridge would end every later call).
    if (event.State == kSipCallIncoming && ua_) ua_->EndCall(event.DlgId);
    // Entries exist here only if an earlier event of the dialog carried a number that passed the
    // test above.
    if (IsEndState(event.State)) {
      activeNumbers_.erase(event.DlgId);
      openRecords_.erase(event.DlgId);
      meetingNumbers_.erase(event.DlgId);
      callInfo_.erase(event.DlgId);
    }
    return;
  }
  // "AA:1001" becomes "1001".
  if (event.Phone.Left(3) == u"AA:") event.Phone = event.Phone.Mid(3);
  // The first number containing "met" is kept for the dialog and replaces the number of its later
  // events, so they still count as meeting events if they arrive with another one. The end case
  // erases it.
  auto meeting = meetingNumbers_.find(event.DlgId);
  if (meeting != meetingNumbers_.end())
    event.Phone = meeting->second;
  else if (Contains(event.Phone, u"met"))
    meetingNumbers_[event.DlgId] = event.Phone;
  // Removes what MakeCall may have added, so the maps, the records and the member search work with
  // the plain number. The remembered meeting number is unstripped and passes through here on each
  // event.
  Prefix::Instance().StripPrefix(event.Phone);
  StripDialPrefix(event.Phone);

  // Needs the cleaned number, so it cannot move above the stripping.
  UpdateCallInfo(event);

  const int64_t now = CurrentTime64();
  switch (event.State) {
    case kSipCallOut: {
      activeNumbers_[event.DlgId] = event.Phone;
      // Starts as not answered; the answer case changes the state, so a call that ends early
      // already has the right one. Outgoing meeting calls get a record too, unlike incoming ones.
      auto record =
          std::make_unique<CallRecordOld>(CString(), event.Phone, kOutgoingNotAnswered, true);
      record->startTime = now;
      openRecords_[event.DlgId] = std::move(record);
      break;
    }
    case kSipCallIncoming: {
      activeNumbers_[event.DlgId] = event.Phone;
      if (!Contains(event.Phone, u"met")) {
        auto record = std::make_unique<CallRecordOld>(CString(), event.Phone, kMissedCall, false);
        record->startTime = now;
        openRecords_[event.DlgId] = std::move(record);
        event.RecordState = kMissedCall;
      }
      // A second call that the bridge has just refused does not ring.
      const bool alone = !bridge_ || bridge_->SipDlgs().size() <= 1;
      if (alone) OcxImpl::Instance()->PlayLoop(GetSessionGlobals().RingMusic);
      break;
    }
    case kSipCallConnected:
    case kSipCallAnswered10: {
      StopRing();
      PlayTip();
      auto record = openRecords_.find(event.DlgId);
      if (record != openRecords_.end()) {
        // The record's start moves to the moment of the answer, so the time spent ringing is not
        // part of it.
        record->second->startTime = now;
        if (record->second->callState == kMissedCall)
          record->second->callState = kIncomingCall;
        else if (record->second->callState == kOutgoingNotAnswered)
          record->second->callState = kOutgoingCall;
      }
      break;
    }
    case kSipCallEnded:
    case kSipCallOver5:
    case kSipCallStopped:
    case kSipCallOver9: {
      // Erased before the test below, so an empty map means that no other call is left.
      activeNumbers_.erase(event.DlgId);
      // The ring belongs to the one unanswered incoming call; another call ending
      // leaves it alone.
      if (activeNumbers_.empty() || !OcxImpl::Instance()->IsLooping()) StopRing();
      PlayTip();
      auto record = openRecords_.find(event.DlgId);
      if (record != openRecords_.end()) {
        // Ownership leaves the map entry before it is erased, since the erase would otherwise
        // destroy the record.
        std::unique_ptr<CallRecordOld> done = std::move(record->second);
        openRecords_.erase(record);
        done->endTime = Poco::LocalDateTime();
        event.RecordState = done->callState;
        // Goes in at the front, newest first. The list may hold one record above kHistoryMax until
        // SaveHistory trims it, and handlers of the event below already see the new record.
        history_.Prepend(std::move(done));
        OnUiEvent.Fire(0);
      }
      meetingNumbers_.erase(event.DlgId);
      // Runs at each call end, also when no record was added, and ignores a failed write.
      SaveHistory();
      break;
    }
    default:
      break;
  }
  // Last, so handlers find the maps and the history up to date. States the switch does not handle
  // are passed on as well.
  RouteToUi(event);
}
