// The agent's calls: dialogs, answer and end, hold and resume, DTMF, and the call
// events to the listener.
#include <linphone/core.h>

#include <chrono>
#include <random>
#include <vector>

#include "platform/sip/LinphoneUA.h"
#include "platform/sip/LinphoneUAParts.h"

namespace WY {

namespace {

// Copies the text before freeing it, since liblinphone allocates the string for the caller. A null
// address gives an empty string.
std::string AddressText(const LinphoneAddress* address) {
  if (!address) return {};
  char* text = linphone_address_as_string_uri_only(address);
  std::string out = text ? text : "";
  bctbx_free(text);
  return out;
}

}  // namespace

// Gives the call's dialog number, making the dialog the first time a call is seen. The reference
// taken here keeps the call object alive until OnCallState drops it at the Released state. Call it
// without dlgMutex_ held: a new call locks that mutex here, and it is not recursive.
int LinphoneUA::DialogOf(LinphoneCall* call) {
  auto found = ids_.find(call);
  if (found != ids_.end()) return found->second;
  linphone_call_ref(call);
  std::lock_guard<std::mutex> lock(dlgMutex_);
  const int id = nextId_++;
  ids_[call] = id;
  Dialog& dialog = dialogs_[id];
  dialog.call = call;
  dialog.outgoing = linphone_call_get_dir(call) == LinphoneCallOutgoing;
  dialog.remoteUri = AddressText(linphone_call_get_remote_address(call));
  return id;
}

// Null for an unknown number and also for a released call, whose dialog stays in the map with its
// call pointer cleared. The pointer is borrowed: the reference belongs to the dialog, so callers
// do not unref it.
LinphoneCall* LinphoneUA::CallOf(int dlgId) {
  std::lock_guard<std::mutex> lock(dlgMutex_);
  auto found = dialogs_.find(dlgId);
  return found == dialogs_.end() ? nullptr : found->second.call;
}

UAStatus LinphoneUA::MakeCall(int account, const char* number, int* dlgId) {
  if (account != 0 || !number || !*number) return -1;
  return Run([&]() -> UAStatus {
    if (!core_ || !proxy_) return -1;
    std::string target = NormalizeScheme(number);
    if (target.rfind("sip:", 0) != 0) target = "sip:" + target + "@" + server_;
    LinphoneAddress* address = linphone_core_create_address(core_, target.c_str());
    if (!address) return -1;
    LinphoneCallParams* params = linphone_core_create_call_params(core_, nullptr);
    linphone_call_params_enable_video(params, FALSE);
    LinphoneCall* call = linphone_core_invite_address_with_params(core_, address, params);
    linphone_call_params_unref(params);
    linphone_address_unref(address);
    if (!call) return -1;
    // The state callback may already have numbered this call while the invite was being made.
    // DialogOf then returns that same number, so the caller and the listener speak of one dialog.
    const int id = DialogOf(call);
    if (dlgId) *dlgId = id;
    return 0;
  });
}

UAStatus LinphoneUA::AnswerCall(int dlgId) {
  return Run([&]() -> UAStatus {
    LinphoneCall* call = CallOf(dlgId);
    if (!call) return -1;
    LinphoneCallParams* params = linphone_core_create_call_params(core_, call);
    linphone_call_params_enable_video(params, FALSE);
    const int status = linphone_call_accept_with_params(call, params);
    linphone_call_params_unref(params);
    return status;
  });
}

UAStatus LinphoneUA::EndCall(int dlgId) {
  return Run([&]() -> UAStatus {
    LinphoneCall* call = CallOf(dlgId);
    if (!call) return -1;
    const LinphoneCallState state = linphone_call_get_state(call);
    // An incoming call that has not been answered is declined as busy. Other states go to
    // terminate, which also gives up an outgoing call that is still ringing.
    if (state == LinphoneCallStateIncomingReceived)
      return linphone_call_decline(call, LinphoneReasonBusy);
    return linphone_call_terminate(call);
  });
}

namespace {

// A call whose media is settled: a hold or resume can be made now.
bool Settled(LinphoneCallState state) {
  return state == LinphoneCallStateStreamsRunning || state == LinphoneCallStatePaused ||
         state == LinphoneCallStatePausedByRemote;
}

// A connected call in the middle of a change (its own media update after the answer,
// the far end's update, a hold or resume on its way): the stack refuses a pause or
// resume then.
bool Changing(LinphoneCallState state) {
  return state == LinphoneCallStateConnected || state == LinphoneCallStateUpdating ||
         state == LinphoneCallStateUpdatedByRemote || state == LinphoneCallStatePausing ||
         state == LinphoneCallStateResuming;
}

// Asks the stack only when something has to change, and otherwise reports success. A call paused
// by the far end does not count as paused here: a hold still pauses our side, and a resume returns
// 0 without doing anything.
UAStatus MakeHold(LinphoneCall* call, bool hold) {
  const bool paused = linphone_call_get_state(call) == LinphoneCallStatePaused;
  if (hold) return paused ? 0 : linphone_call_pause(call);
  return paused ? linphone_call_resume(call) : 0;
}

}  // namespace

// A result of 0 means that the request was made or queued, not that the call is held already; the
// change itself reaches the listener through OnHolding. A call that is neither settled nor
// changing, such as one still ringing, gets -1.
UAStatus LinphoneUA::AskHold(int dlgId, bool hold) {
  return Run([&]() -> UAStatus {
    LinphoneCall* call = CallOf(dlgId);
    if (!call) return -1;
    const LinphoneCallState state = linphone_call_get_state(call);
    if (!Settled(state) && !Changing(state)) return -1;
    {
      // Behind the requests that wait already, or when the call is changing.
      std::lock_guard<std::mutex> lock(dlgMutex_);
      Dialog& dialog = dialogs_[dlgId];
      // The queue is checked even for a settled call, to keep the order of requests: if a hold is
      // waiting out its retry delay and a resume arrives, the resume must not overtake it.
      if (!Settled(state) || !dialog.wantHolds.empty()) {
        dialog.wantHolds.push_back(hold);
        return 0;
      }
    }
    return MakeHold(call, hold);
  });
}

void LinphoneUA::MakeWantedHolds() {
  std::vector<std::pair<LinphoneCall*, bool>> due;
  {
    std::lock_guard<std::mutex> lock(dlgMutex_);
    for (auto& [id, dialog] : dialogs_) {
      if (dialog.wantHolds.empty()) continue;
      // An ended or released dialog is treated as End, so its queue is cleared below and a null
      // call is never handed to the stack.
      const LinphoneCallState state =
          dialog.call && !dialog.ended ? linphone_call_get_state(dialog.call) : LinphoneCallStateEnd;
      if (Settled(state)) {
        // The delay belongs to the refused request at the front, and it holds back the later ones
        // behind it too.
        if (std::chrono::steady_clock::now() < dialog.holdNotBefore) continue;
        // One a round: the next waits until the call has settled from this one.
        due.emplace_back(dialog.call, dialog.wantHolds.front());
        dialog.wantHolds.pop_front();
      } else if (!Changing(state)) {
        dialog.wantHolds.clear();  // the call is over
      }
    }
  }
  // Outside the lock: the stack reports the new state at once, through OnCallState.
  for (const auto& [call, hold] : due) (void)MakeHold(call, hold);
}

// Compares the new state with the previous one to detect a refused hold or resume, and puts the
// request back in the queue. Nothing is sent from here: MakeWantedHolds does that once the delay
// is over. OnCallState calls this with dlgMutex_ held, so it must not lock that mutex itself.
void LinphoneUA::AskAgainIfRefused(Dialog& d, int stateValue) {
  const auto state = static_cast<LinphoneCallState>(stateValue);
  const auto last = static_cast<LinphoneCallState>(d.lastState);
  d.lastState = stateValue;
  // A pause that comes back running, or a resume that comes back paused, was refused:
  // mostly a 491 as the far end's update crossed ours, which the stack does not repeat.
  const bool holdRefused = last == LinphoneCallStatePausing && state == LinphoneCallStateStreamsRunning;
  const bool resumeRefused = last == LinphoneCallStateResuming && state == LinphoneCallStatePaused;
  if (!holdRefused && !resumeRefused) {
    // Leaving Pausing or Resuming for any other state ends the attempt, so the next hold or resume
    // starts with a full set of retries.
    if (last == LinphoneCallStatePausing || last == LinphoneCallStateResuming) d.holdRetries = 0;
    return;
  }
  constexpr int kHoldRetries = 4;
  // The count goes from 0 to 4 over the first four refusals; the fifth finds 4 and gives up. A
  // request is thus made at most five times, the first one included.
  if (d.holdRetries >= kHoldRetries) {
    d.holdRetries = 0;
    return;
  }
  ++d.holdRetries;
  // Again after a pause that differs by end, so the two updates do not cross again: the
  // caller (who made the Call-ID) waits 2.1 to 4 s, the callee up to 2 s.
  static thread_local std::minstd_rand random{std::random_device{}()};
  const int waitMs = d.outgoing ? std::uniform_int_distribution<int>(2100, 4000)(random)
                                : std::uniform_int_distribution<int>(10, 2000)(random);
  d.holdNotBefore = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  // True asks for the hold again, false for the resume. It goes to the front because it is older
  // than whatever was queued meanwhile.
  d.wantHolds.push_front(holdRefused);
}

UAStatus LinphoneUA::HoldCall(int dlgId) { return AskHold(dlgId, true); }

UAStatus LinphoneUA::UnholdCall(int dlgId) { return AskHold(dlgId, false); }

UAStatus LinphoneUA::SendDtmf(int dlgId, const char* digits) {
  if (!digits || !*digits) return -1;
  return Run([&]() -> UAStatus {
    LinphoneCall* call = CallOf(dlgId);
    return call ? linphone_call_send_dtmfs(call, digits) : -1;
  });
}

std::string LinphoneUA::RemoteUri(int dlgId) {
  std::lock_guard<std::mutex> lock(dlgMutex_);
  auto found = dialogs_.find(dlgId);
  return found == dialogs_.end() ? std::string() : found->second.remoteUri;
}

// The digits gathered so far, copied under the lock. They can still be read after the call is
// released, because the dialog entry stays.
std::string LinphoneUA::ReceivedDtmf(int dlgId) {
  std::lock_guard<std::mutex> lock(dlgMutex_);
  auto found = dialogs_.find(dlgId);
  return found == dialogs_.end() ? std::string() : found->second.dtmf;
}

// Turns a stack state into at most one listener event. The dialog is updated under dlgMutex_, but
// the listener is told after it is unlocked, so that it can call back into methods that take the
// mutex, such as RemoteUri.
void LinphoneUA::OnCallState(LinphoneCall* call, int stateValue) {
  const auto state = static_cast<LinphoneCallState>(stateValue);
  const int id = DialogOf(call);
  enum class Event { None, Callout, Ringing, Incoming, Connected, Held, Resumed, Rejected, Ended };
  Event event = Event::None;
  std::string request;
  {
    std::lock_guard<std::mutex> lock(dlgMutex_);
    Dialog& d = dialogs_[id];
    if (d.remoteUri.empty()) d.remoteUri = AddressText(linphone_call_get_remote_address(call));
    switch (state) {
      case LinphoneCallStateOutgoingInit:
        event = Event::Callout;
        break;
      case LinphoneCallStateOutgoingRinging:
      case LinphoneCallStateOutgoingEarlyMedia:
        // Ringing may be followed by early media, or either may repeat; the flag lets one event
        // through.
        if (!d.ringing) event = Event::Ringing;
        d.ringing = true;
        break;
      case LinphoneCallStateIncomingReceived:
        event = Event::Incoming;
        break;
      case LinphoneCallStateConnected:
        if (!d.connected) event = Event::Connected;
        d.connected = true;
        break;
      case LinphoneCallStatePaused:
      case LinphoneCallStatePausedByRemote:
        // A hold by either end sets the same flag, so the listener hears of it once even if both
        // ends hold.
        if (!d.held) event = Event::Held;
        d.held = true;
        break;
      case LinphoneCallStateStreamsRunning:
        // The first StreamsRunning after the answer finds held false and reports nothing; it
        // counts as a resume only after a hold.
        if (d.held) event = Event::Resumed;
        d.held = false;
        break;
      case LinphoneCallStateError:
      case LinphoneCallStateEnd:
        // An outgoing call that never connected is reported as rejected, even when the agent gave
        // it up itself. If Error is followed by End, the second one is silent.
        if (!d.ended) event = d.outgoing && !d.connected ? Event::Rejected : Event::Ended;
        d.ended = true;
        break;
      default:
        break;
    }
    AskAgainIfRefused(d, state);
  }
  if (state == LinphoneCallStateStreamsRunning || state == LinphoneCallStateEnd ||
      state == LinphoneCallStateError || state == LinphoneCallStatePaused ||
      state == LinphoneCallStatePausedByRemote)
    SnapshotStats(id, call);
  if (event == Event::Incoming) {
    // What the request carried that a listener may look for.
    const LinphoneAddress* to = linphone_call_get_to_address(call);
    // A text rebuilt from the parsed addresses, not the received bytes. Of the headers named
    // below, those the request lacks are left out.
    request = "INVITE " + AddressText(to) + " SIP/2.0\r\n";
    request += "From: <" + AddressText(linphone_call_get_remote_address(call)) + ">\r\n";
    request += "To: <" + AddressText(to) + ">\r\n";
    if (const LinphoneCallParams* remote = linphone_call_get_remote_params(call)) {
      for (const char* name : {"Subject", "Call-Info", "Alert-Info", "X-Meet", "P-Meet"}) {
        if (const char* value = linphone_call_params_get_custom_header(remote, name))
          request += std::string(name) + ": " + value + "\r\n";
      }
    }
  }
  if (state == LinphoneCallStateReleased) {
    {
      std::lock_guard<std::mutex> lock(dlgMutex_);
      // The pointer is cleared before the reference is dropped, so CallOf cannot return a call
      // that is already freed.
      dialogs_[id].call = nullptr;
    }
    ids_.erase(call);
    linphone_call_unref(call);
  }
  VmtSipUaListener* listener = Listener();
  if (!listener) return;
  switch (event) {
    case Event::Callout:
      listener->OnCallout(id);
      break;
    case Event::Ringing:
      listener->OnCalleeRinging(id);
      break;
    case Event::Incoming:
      listener->OnIncomingCallEx(id, request.c_str(), 0);
      break;
    case Event::Connected:
      listener->OnCallConnected(id);
      break;
    case Event::Held:
      listener->OnHolding(id, 1);
      break;
    case Event::Resumed:
      listener->OnHolding(id, 0);
      break;
    case Event::Rejected:
      listener->OnCalleeRejected(id);
      break;
    case Event::Ended:
      listener->OnCallEnded(id);
      break;
    case Event::None:
      break;
  }
}

void LinphoneUA::OnDtmf(LinphoneCall* call, int dtmf) {
  const int id = DialogOf(call);
  std::lock_guard<std::mutex> lock(dlgMutex_);
  dialogs_[id].dtmf.push_back(static_cast<char>(dtmf));
}

}  // namespace WY
