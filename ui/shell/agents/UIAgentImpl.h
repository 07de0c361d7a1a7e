#pragma once
// The UI side of the agent layer: a registry of the singleton windows by form type id
// (1-9), the holder of the agent bundle, and the operations through which the agents
// and the call module report to the windows. Every operation first checks that its
// window exists. Created at start-up, deleted at exit. UI thread.

#include <array>

#include "platform/base/CString.h"
#include "platform/base/WinTypes.h"
#include "telephony/confagent/ConfWindowSink.h"

struct AgentBundle;
class CDialog;
struct SipCallEvent;
struct RuvMessage;

// Form type ids of the registry.
enum FormTypeId : int {
  kFormMain = 1,
  kFormLogin = 2,
  kFormBindNotice = 3,
  kFormUpdate = 6,
  kFormSetPhoto = 7,
};

class UIAgentImpl {
 public:
  static UIAgentImpl* Instance();
  static UIAgentImpl* Existing();
  static void DestroyInstance();
  virtual ~UIAgentImpl();

  // Notifications the login module and the CTI agent send; nothing to show.
  virtual void OnNotice1(int) {}
  virtual void OnNotice2(int) {}
  virtual void OnNotice3() {}
  virtual void OnNotice4(int) {}
  virtual void OnNotice5(int) {}
  virtual void OnNotice6(int) {}
  virtual void OnNotice7(int) {}
  virtual void OnNotice8(int) {}
  // Code 0: the main window rebuilds its call list; code 6: starts the main window's
  // timer 20023 (100 ms). Without a main window nothing happens.
  virtual void OnEvent(int code);
  virtual void FlashChatWindow(const RuvMessage* notice);
  virtual void RouteCallState(const SipCallEvent* event);
  virtual void OnBindState(int code, const CString& text);
  virtual void OnNotice13(int, int, const CString&) {}
  virtual void OnNotice14() {}
  virtual void OnNotice15(const CString&) {}
  virtual void OnPasswordResult(int result, const CString& text);

  // Conference helpers of the conference agent.
  // The answered conference call's notice closes; its conference window too when the
  // user is not in that conference on another number.
  void CloseConferenceNotice(const SipCallEvent& call);
  // The main window's conference list is filled again from the conference data.
  void RefreshConferenceList();
  // The conference part of RouteCallState: a conference call ("met" in its number)
  // marks the own line held (14) or resumed (8) in its window and, once it ends,
  // closes its notice and its window (unless the user is in that conference on another
  // number). True when the event was a conference call.
  bool RouteConferenceCallState(const SipCallEvent& event);
  // A call that ended: the conference window of its dialog id closes unless the user
  // is in that conference on another number.
  void CloseConferenceWindowOfEndedCall(const SipCallEvent& event);

  // Type ids 1-9; others are ignored.
  void RegisterForm(int typeId, CDialog* window);
  void UnregisterForm(int typeId);
  // The registered window, null when none or when its window no longer exists.
  CDialog* GetForm(int typeId) const;

  void SetAgentBundle(AgentBundle* bundle) { bundle_ = bundle; }
  AgentBundle* GetAgentBundle() const { return bundle_; }

  static constexpr UINT_PTR kCallListTimer = 20023;

 private:
  UIAgentImpl() = default;
  std::array<CDialog*, 10> forms_{};
  AgentBundle* bundle_ = nullptr;
};

// A second base of the windows that take the agent bundle and register themselves.
class FormRegister {
 public:
  virtual ~FormRegister() = default;
  virtual void SetAgentBundle(AgentBundle* bundle) { bundle_ = bundle; }
  virtual void RegisterForm(int typeId, CDialog* window) {
    UIAgentImpl::Instance()->RegisterForm(typeId, window);
  }
  AgentBundle* GetAgentBundle() const { return bundle_; }

 protected:
  AgentBundle* bundle_ = nullptr;
};

// The agents' sink towards the windows: forwards the conference agent's reports to the
// conference windows, the call notices and the main window's conference list.
class UCAgentListener : public ConfWindowSink {
 public:
  static UCAgentListener* Instance();
  static UCAgentListener* Existing();
  static void DestroyInstance();
  ~UCAgentListener() override;

  UIAgentImpl* Ui() const { return ui_; }
  void ShowConferenceCallNotice(const CString& confKey, const SipCallEvent& call) override;
  void CloseConferenceNotice(const SipCallEvent& call) override;
  void OpenJoinedConference(const CString& confKey, const SipCallEvent& call) override;
  void RefreshConferenceRecords(const CString& confKey, int kind) override;
  void UpdateConferenceWindow(const CString& confKey, const ConfMember& member) override;
  void IgnoreConferenceEvent(const CString&, const CString&) override {}
  void RefreshConferenceList() override;

 private:
  UCAgentListener();
  UIAgentImpl* ui_;
};
