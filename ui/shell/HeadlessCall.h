#pragma once
// The headless program's telephone: places a call once SIP is registered, answers
// incoming calls when asked, runs a list of actions on the connected call and prints
// every call state. UI thread.

#include <QCommandLineParser>
#include <deque>
#include <memory>

#include "platform/base/CString.h"

class QTimer;
struct SipCallEvent;
class VmtCtiListenerImpl;

struct HeadlessCallOptions {
  CString call;             // number to call once registered
  bool autoAnswer = false;  // answer every incoming call
  int answerAfterMs = 0;    // wait before answering
  CString actions;         // on the connected call: "wait:MS,hold,resume,dtmf:D,mute,unmute,hangup"
  int exitAfterCalls = 0;  // exit once this many calls ended (0: never)
  bool printClock = false;  // lines carry the monotonic clock in nanoseconds
  bool Active() const { return !call.IsEmpty() || autoAnswer || exitAfterCalls > 0; }
};

void AddHeadlessCallOptions(QCommandLineParser& parser);
HeadlessCallOptions ReadHeadlessCallOptions(const QCommandLineParser& parser);

class HeadlessCall {
 public:
  HeadlessCall(HeadlessCallOptions options, VmtCtiListenerImpl* bridge);
  ~HeadlessCall();
  void Start();

 private:
  void OnRegistration(int code);
  void OnCallState(const SipCallEvent* event);
  void RunNextAction();
  void PrintMedia(int dlgId);
  void Print(const CString& line);

  HeadlessCallOptions options_;
  VmtCtiListenerImpl* bridge_;
  bool called_ = false;
  int ended_ = 0;
  int connectedDlg_ = -1;
  std::deque<CString> pending_;
  std::unique_ptr<QTimer> actionTimer_;
};
