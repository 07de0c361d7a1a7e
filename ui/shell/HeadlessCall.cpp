/*
 * Drives telephone calls from command-line options and prints what happens to them. ICtrl_Call
 * reports the registration and the call states: a registration with code 200 places the one
 * outgoing call, an incoming call may be answered after a delay, and a connected call fills the
 * queue that RunNextAction works off until a wait or the end of the call. The bridge, which may be
 * null, adds the ringing and hold lines, the media counts and the received digits. Actions follow
 * one connected call at a time, known by its dialog number, with -1 for none.
 */
#include "ui/shell/HeadlessCall.h"

#include <QTimer>
#include <chrono>
#include <cstdio>

#include "core/app/IApp.h"
#include "core/module/ModuleRegistry.h"
#include "platform/base/OutputLine.h"
#include "platform/base/TextConv.h"
#include "platform/sip/VmtSipUA.h"
#include "telephony/agent/SipCallEvent.h"
#include "telephony/agent/VmtCtiListenerImpl.h"
#include "telephony/call/ICtrl_Call.h"

namespace {

CString CallFromQ(const QString& q) { return CString(reinterpret_cast<const char16_t*>(q.utf16())); }

const char16_t* StateName(int state) {
  switch (state) {
    case kSipCallOut:
      return u"calling";
    case kSipCallConnected:
      return u"connected";
    case kSipCallEnded:
      return u"ended";
    case kSipCallStopped:
      return u"stopped";
    case kSipCallIncoming:
      return u"incoming";
    default:
      return u"other";
  }
}

}  // namespace

void AddHeadlessCallOptions(QCommandLineParser& parser) {
  parser.addOption({"call", "Call this number once SIP is registered.", "number"});
  parser.addOption({"auto-answer", "Answer every incoming call."});
  parser.addOption({"answer-after-ms", "Wait this long before answering.", "ms"});
  parser.addOption({"call-actions",
                    "On the connected call, in order: wait:MS, hold, resume, dtmf:DIGITS, mute, "
                    "unmute, hangup (comma-separated).",
                    "list"});
  parser.addOption({"exit-after-calls", "Exit once this many calls ended.", "n"});
}

HeadlessCallOptions ReadHeadlessCallOptions(const QCommandLineParser& parser) {
  HeadlessCallOptions o;
  o.call = CallFromQ(parser.value("call"));
  o.autoAnswer = parser.isSet("auto-answer");
  // toInt gives 0 for a missing or unreadable number and max lifts a negative one to 0, so "-5"
  // answers without delay, and an exit count of 0 turns that exit off.
  o.answerAfterMs = std::max(0, parser.value("answer-after-ms").toInt());
  o.actions = CallFromQ(parser.value("call-actions"));
  o.exitAfterCalls = std::max(0, parser.value("exit-after-calls").toInt());
  o.printClock = parser.isSet("print-clock");
  return o;
}

HeadlessCall::HeadlessCall(HeadlessCallOptions options, VmtCtiListenerImpl* bridge)
    : options_(std::move(options)), bridge_(bridge) {}

HeadlessCall::~HeadlessCall() = default;

void HeadlessCall::Print(const CString& line) {
  CString out = line;
  if (options_.printClock) {
    // The steady clock does not step back, and HeadlessClient stamps received messages from the
    // same clock, so the times of both kinds of lines can be compared.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    out += CString::Formatted(u" clock=%lld", static_cast<long long>(ns.count()));
  }
  PrintLine(out);  // escaped: one event, one line
}

void HeadlessCall::Start() {
  ICtrl_Call* call = GetModule<ICtrl_Call>();
  // Without the call module nothing gets connected, so no handler runs and no call is placed.
  if (!call) {
    Print(u"calls: not available in this build");
    return;
  }
  call->OnRegistration.Connect(MakeDelegate(this, &HeadlessCall::OnRegistration));
  call->OnRouteCallState.Connect(MakeDelegate(this, &HeadlessCall::OnCallState));
  if (bridge_) {
    bridge_->onCalleeRinging = [this](int dlgId) {
      Print(CString::Formatted(u"call: dlg=%d state=ringing", dlgId));
    };
    bridge_->onHolding = [this](int dlgId, int flag) {
      Print(CString::Formatted(u"call: dlg=%d state=%s", dlgId, flag ? u"held" : u"resumed"));
    };
  }
}

void HeadlessCall::OnRegistration(int code) {
  Print(CString::Formatted(u"sip registration: %d", code));
  // 200 is SIP's success status. called_ keeps repeated registrations from dialling again, and
  // since it is set before MakeCall, a call that failed to start is not tried a second time.
  if (code != 200 || called_ || options_.call.IsEmpty()) return;
  called_ = true;
  Print(CString::Formatted(u"call: dialling %s", options_.call));
  const int result = GetModule<ICtrl_Call>()->MakeCall(options_.call, false);
  if (result != 0) Print(CString::Formatted(u"call: failed to start (%d)", result));
}

void HeadlessCall::OnCallState(const SipCallEvent* event) {
  // Holds are printed from the bridge's hold flag ("held", "resumed").
  if (event->State == kSipCallHeld || event->State == kSipCallResumed) return;
  Print(CString::Formatted(u"call: dlg=%d state=%s number=%s record=%d", event->DlgId,
                           StateName(event->State), LineValue(event->Phone), event->RecordState));
  ICtrl_Call* call = GetModule<ICtrl_Call>();
  const int dlgId = event->DlgId;
  switch (event->State) {
    case kSipCallIncoming:
      if (options_.autoAnswer) {
        // Even a delay of 0 goes through the event loop, so the call is accepted after this
        // handler has returned. The lambda keeps the dialog number and not the event, which may be
        // gone by then.
        QTimer::singleShot(options_.answerAfterMs,
                           [dlgId] { GetModule<ICtrl_Call>()->CallAccept(dlgId); });
      }
      break;
    case kSipCallConnected: {
      connectedDlg_ = dlgId;
      pending_.clear();
      int pos = 0;
      // For "wait:500,,dtmf:12" the commas at 8 and 9 give "wait:500" and an empty piece, which is
      // skipped; the Find from 10 returns -1, so end becomes the length 17 and "dtmf:12" is the
      // last action.
      while (pos < options_.actions.GetLength()) {
        int end = options_.actions.Find(u',', pos);
        if (end < 0) end = options_.actions.GetLength();
        const CString action = options_.actions.Mid(pos, end - pos).Trim();
        if (!action.IsEmpty()) pending_.push_back(action);
        pos = end + 1;
      }
      RunNextAction();
      break;
    }
    case kSipCallEnded:
    case kSipCallStopped:
      PrintMedia(dlgId);
      if (WY::VmtSipUA* ua = bridge_ ? bridge_->SipUA() : nullptr) {
        const std::string dtmf = ua->ReceivedDtmf(dlgId);
        if (!dtmf.empty())
          Print(CString::Formatted(u"call: dlg=%d dtmf received=%S", dlgId, dtmf.c_str()));
      }
      if (dlgId == connectedDlg_) {
        connectedDlg_ = -1;
        pending_.clear();
        if (actionTimer_) actionTimer_->stop();
      }
      // Ended and stopped calls both count, whether they were ever connected or not. With a limit
      // of 2 the second one asks for the exit, 200 ms later, while the event loop keeps running.
      ++ended_;
      if (options_.exitAfterCalls > 0 && ended_ >= options_.exitAfterCalls) {
        QTimer::singleShot(200, [] { GetModule<IApp>()->RequestExit(); });
      }
      break;
    default:
      break;
  }
  (void)call;
}

void HeadlessCall::PrintMedia(int dlgId) {
  WY::VmtSipUA* ua = bridge_ ? bridge_->SipUA() : nullptr;
  if (!ua) return;
  const WY::SipMediaStats stats = ua->MediaStats(dlgId);
  Print(CString::Formatted(u"call: dlg=%d rtp sent=%llu received=%llu", dlgId,
                           static_cast<unsigned long long>(stats.rtpSent),
                           static_cast<unsigned long long>(stats.rtpReceived)));
}

void HeadlessCall::RunNextAction() {
  ICtrl_Call* call = GetModule<ICtrl_Call>();
  // Both conditions are tested anew after each action: if CallEnd reports the end before it
  // returns, OnCallState has already emptied the queue and set the dialog to -1.
  while (!pending_.empty() && connectedDlg_ != -1) {
    const CString action = pending_.front();
    pending_.pop_front();
    const int dlgId = connectedDlg_;
    if (action.Left(5) == u"wait:") {
      // Unreadable text counts as 0. The rest of the queue stays in place until the time-out calls
      // this method again; a wait prints no action line.
      const int ms = std::max(0, std::atoi(CStringToUtf8(action.Mid(5)).c_str()));
      if (!actionTimer_) {
        actionTimer_ = std::make_unique<QTimer>();
        actionTimer_->setSingleShot(true);
        QObject::connect(actionTimer_.get(), &QTimer::timeout, [this] { RunNextAction(); });
      }
      actionTimer_->start(ms);
      return;
    }
    Print(CString::Formatted(u"call: dlg=%d action=%s", dlgId, LineValue(action)));
    if (action == u"hold")
      call->CallHold(dlgId, 1);
    else if (action == u"resume")
      call->CallHold(dlgId, 0);
    else if (action.Left(5) == u"dtmf:") {
      const CString digits = action.Mid(5);
      // Each digit is a call of its own, in order: "dtmf:12" sends "1", then "2".
      for (int i = 0; i < digits.GetLength(); ++i) call->SendDtmf(dlgId, CString(digits[i]));
    } else if (action == u"mute")
      call->Mute(dlgId, true);
    else if (action == u"unmute")
      call->Mute(dlgId, false);
    else if (action == u"media")
      PrintMedia(dlgId);
    else if (action == u"hangup") {
      // Printed while the call has not been ended yet; the ended state prints the counts again.
      PrintMedia(dlgId);
      call->CallEnd(dlgId);
    }
  }
}
