/*
 * Scripts a conference for a client without windows and prints each event as one line. Ready turns
 * the configured users into phone numbers, some through asynchronous lookups, and the last number
 * to arrive triggers creation of the conference. From then on the agent's callbacks drive
 * everything: member updates reveal the conference's key, and once that is known the configured
 * actions run strictly one after another, each waiting for the previous answer. Start must come
 * first, because it registers this object as the agent's sink.
 */
#include "ui/shell/HeadlessConference.h"

#include <algorithm>
#include <cassert>
#include <cstdio>

#include "core/jsonrpc/IJsonRpc.h"
#include "core/module/ModuleRegistry.h"
#include "platform/base/OutputLine.h"
#include "platform/base/TextConv.h"
#include "session/usersession/IData_UserSession.h"
#include "telephony/agent/SipCallEvent.h"
#include "telephony/call/ICtrl_Call.h"
#include "telephony/conf/ConfRecords.h"
#include "telephony/conf/IData_Conf.h"
#include "telephony/confagent/UCAgentImpl_Conf.h"

namespace {

// Accepts digits and plus signs in any position, so "+4912" passes while "bob7" and an empty text
// do not. Whatever passes is used as a number without a lookup.
bool IsNumber(const CString& text) {
  if (text.IsEmpty()) return false;
  for (int i = 0; i < text.GetLength(); ++i)
    if ((text[i] < u'0' || text[i] > u'9') && text[i] != u'+') return false;
  return true;
}

// For "anna@host" the @ is at index 4 and "anna" is returned; a text without @ comes back whole.
CString NodeOf(const CString& user) {
  const int at = user.Find(u"@");
  return at < 0 ? user : user.Left(at);
}

}  // namespace

HeadlessConference::HeadlessConference(HeadlessConferenceOptions options)
    : options_(std::move(options)) {
  // Reads options_ because the parameter has already been moved from. Naming members implies
  // joining, so that the client also accepts its own conference's call.
  if (!options_.members.empty()) options_.join = true;
}

HeadlessConference::~HeadlessConference() {
  // The agent keeps a pointer to this object, so it must be cleared before the object goes away.
  // There may be no agent at all, hence the null check.
  if (UCAgentImpl_Conf* agent = UCAgentImpl_Conf::Existing()) agent->SetSink(nullptr);
}

void HeadlessConference::Print(const CString& line) {
  PrintLine(line);  // escaped: one event, one line
}

void HeadlessConference::Start() {
  UCAgentImpl_Conf* agent = UCAgentImpl_Conf::Instance();
  agent->Init();
  agent->SetSink(this);
}

void HeadlessConference::Ready() {
  // Runs once; a repeated call, for example after another login, must not create a second
  // conference.
  if (started_ || options_.members.empty()) return;
  started_ = true;
  // Own number first: the creator chairs the conference.
  numbers_.assign(options_.members.size() + 1, CString());
  IData_UserSession* session = GetModule<IData_UserSession>();
  const CString self = session ? session->GetLoginInfo().UserName : CString();
  std::vector<CString> users{self.IsEmpty() ? NodeOf(session->GetLoginInfo().BareJid) : self};
  users.insert(users.end(), options_.members.begin(), options_.members.end());
  // From here on options_.members and numbers_ share indexes, with the own user at 0. Create,
  // NumberOf and OnResolved depend on this. Two configured members give three entries in each.
  options_.members = users;
  for (size_t i = 0; i < users.size(); ++i) Resolve(i);
}

// A user name or JID is looked up by the service's account search for its number.
void HeadlessConference::Resolve(size_t index) {
  const CString user = options_.members[index];
  if (IsNumber(user)) {
    numbers_[index] = user;
    // numbers_ has its full size before the first lookup, so this holds only when the last gap is
    // filled, whether here or in OnResolved. A user without a number leaves a gap, and no
    // conference is created.
    if (std::all_of(numbers_.begin(), numbers_.end(),
                    [](const CString& n) { return !n.IsEmpty(); }))
      Create();
    return;
  }
  IJsonRpc* rpc = GetModule<IJsonRpc>();
  const CString domain = GetModule<IData_UserSession>()->GetLoginInfo().Domain;
  if (!rpc) {
    Print(u"conference: no account search in this build");
    return;
  }
  // Answers may arrive in any order, so the context carries the index that tells OnResolved which
  // entry to fill.
  rpc->Call(CString::Formatted(u"http://%s:9090/plugins/rodiruvid/jsonrpc", domain),
            u"utils.client.searchUsername", {{u"key", NodeOf(user)}},
            ResultDelegate(this, &HeadlessConference::OnResolved), new AsyContext(int32_t(index)));
}

void HeadlessConference::OnResolved(AsyContext* context, const JsonRpcResult* result) {
  assert(context && result);  // the call answers every request with its context and a result
  const size_t index = size_t(context->value);
  CString mobile;
  for (const auto& [name, value] : result->Members)
    if (name == u"mobile") mobile = value;
  if (result->Code != 0 || mobile.IsEmpty()) {
    Print(CString::Formatted(u"conference: no number for %s", options_.members[index]));
    return;
  }
  numbers_[index] = mobile;
  if (std::all_of(numbers_.begin(), numbers_.end(), [](const CString& n) { return !n.IsEmpty(); }))
    Create();
}

void HeadlessConference::Create() {
  ConfInfo info;
  info.Type = 1;
  info.ChairmanNumber = numbers_.front();
  for (size_t i = 0; i < numbers_.size(); ++i) {
    ConfMember member;
    member.SipAccount = member.CallNumber = numbers_[i];
    member.Name = NodeOf(options_.members[i]);
    info.AddMember(member);
  }
  UCAgentImpl_Conf::Instance()->CreateConference(
      info, ResultDelegate(this, &HeadlessConference::OnCreated));
}

void HeadlessConference::OnCreated(AsyContext*, const ConfCreateResult* result) {
  assert(result);  // the agent answers every creation with a result
  Print(CString::Formatted(u"conference: created code=%d serial=%d id=%s", result->Code,
                           result->SerialNumber, result->ConferenceId));
  // Stays empty after a refusal. UpdateConferenceWindow then never sets key_, and no action runs.
  if (result->Code == 0) conferenceId_ = result->ConferenceId;
}

// Lets an action name a member either as configured or by number. An unknown user is returned
// unchanged, and the member search in NextAction then decides.
CString HeadlessConference::NumberOf(const CString& user) const {
  for (size_t i = 0; i < options_.members.size() && i < numbers_.size(); ++i)
    if (options_.members[i] == user || numbers_[i] == user) return numbers_[i];
  return user;
}

// Starts the next action if none is in progress. Returning early is harmless, since each member
// update calls this again.
void HeadlessConference::NextAction() {
  if (acting_ || nextAction_ >= options_.actions.size() || key_.IsEmpty()) return;
  ConfInfo info;
  IData_Conf* data = GetModule<IData_Conf>();
  if (!data || !data->Get(key_, info)) return;
  // Checked before the first action only: later ones, such as a removal, may change the members'
  // states and must not hold up the rest.
  if (nextAction_ == 0) {
    // The chairman starts once everyone is in.
    for (const auto& [number, member] : info.Members)
      if (member.State != 3) return;
  }
  const CString action = options_.actions[nextAction_];
  // "mute:bob" splits at index 4 into the verb "mute" and bob's number; "end" has no colon and
  // leaves the number empty.
  const int colon = action.Find(u":");
  const CString verb = colon < 0 ? action : action.Left(colon);
  const CString number = colon < 0 ? CString() : NumberOf(action.Mid(colon + 1));
  const ConfMember* member = info.FindMember(number);
  UCAgentImpl_Conf* agent = UCAgentImpl_Conf::Instance();
  const ResultDelegate done(this, &HeadlessConference::OnActionDone);
  // Must be set before the action is issued: the last branch below calls OnActionDone directly,
  // which clears it, and setting it afterwards would block all further actions.
  acting_ = true;
  Print(CString::Formatted(u"conference: action %s", action));
  if (verb == u"end") {
    agent->DelConference(key_, done);
  } else if (member && (verb == u"mute" || verb == u"unmute")) {
    agent->ModifyParticipator(info.SerialNumber, member->Id, verb == u"mute" ? 0 : 1, member->Name,
                              done);
  } else if (member && verb == u"remove") {
    agent->RemoveParticipator(info.SerialNumber, member->Id, done);
  } else {
    // An unknown verb, or a member who is not in the conference, is completed on the spot with a
    // default result, so the remaining actions still get their turn.
    ConfCodeResult unknown;
    AsyContext none;
    OnActionDone(&none, &unknown);
  }
}

void HeadlessConference::OnActionDone(AsyContext*, const ConfCodeResult* answer) {
  assert(answer);  // the agent answers every action with a result
  const int code = answer->Code;
  Print(CString::Formatted(u"conference: action %s code=%d", options_.actions[nextAction_], code));
  // Advances whatever the code was, so a failed action is reported but neither repeated nor
  // allowed to stop the sequence. The index moves only after the line above has used it.
  ++nextAction_;
  acting_ = false;
  NextAction();
}

void HeadlessConference::ShowConferenceCallNotice(const CString& confKey,
                                                  const SipCallEvent& call) {
  Print(CString::Formatted(u"conference: call key=%s dlg=%d", LineValue(confKey), call.DlgId));
  // The headless user takes the call as a click on the notice would.
  if (options_.join)
    if (ICtrl_Call* calls = GetModule<ICtrl_Call>()) calls->CallAccept(call.DlgId);
}

void HeadlessConference::OpenJoinedConference(const CString& confKey, const SipCallEvent& call) {
  Print(CString::Formatted(u"conference: joined key=%s dlg=%d", LineValue(confKey), call.DlgId));
}

void HeadlessConference::UpdateConferenceWindow(const CString& confKey, const ConfMember& member) {
  Print(CString::Formatted(u"conference: member key=%s number=%s name=%s state=%d role=%d",
                           LineValue(confKey), LineValue(member.CallNumber), LineValue(member.Name),
                           int(member.State), int(member.Role)));
  if (!conferenceId_.IsEmpty()) {
    // The arranged conference's key follows the data (it moves to the serial number).
    ConfInfo info;
    IData_Conf* data = GetModule<IData_Conf>();
    // Matching by conference id keeps the actions away from other conferences whose updates also
    // arrive here.
    if (data && data->Get(confKey, info) && info.ConferenceId == conferenceId_) key_ = confKey;
  }
  NextAction();
}

void HeadlessConference::RefreshConferenceRecords(const CString& confKey, int kind) {
  Print(CString::Formatted(u"conference: state key=%s kind=%d", LineValue(confKey), kind));
  // What a conference window shows on a refresh: every member as the data has it.
  ConfInfo info;
  IData_Conf* data = GetModule<IData_Conf>();
  if (!data || !data->Get(confKey, info)) return;
  // Iterates over the local copy, because each call reads the data again and may start an action.
  for (const auto& [number, member] : info.Members) UpdateConferenceWindow(confKey, member);
}
