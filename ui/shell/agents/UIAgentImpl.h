#pragma once
// The UI side of the agent layer: a registry of the singleton windows by form type id
// (1-9), the holder of the agent bundle, and the operations through which the agents
// and the call module report to the windows. Every operation first checks that its
// window exists. Created at start-up, deleted at exit. UI thread.

#include <array>
#include <functional>

#include "platform/base/CString.h"
#include "platform/base/WinTypes.h"
#include "telephony/confagent/ConfWindowSink.h"

struct AgentBundle;
class CDialog;
struct SipCallEvent;
struct RuvMessage;
class AsyContext;
struct TransferCodeResult;

// Form type ids of the registry.
enum FormTypeId : int {
  kFormMain = 1,
  kFormLogin = 2,
  kFormBindNotice = 3,
  kFormUpdate = 6,
  kFormSetPhoto = 7,
};

// The windows this library cannot reach itself (they build on it): the windowed
// program joins them at start-up (ConnectCallWindows, the chat wiring). An unset hook
// stands for a window that does not exist.
struct UIWindowHooks {
  // The call window of the dialog id: shown (created when absent), then given the state.
  std::function<void(int dlgId, const CString& number, int state)> showCallChat;
  // Gives the state to the call window of the dialog id when it exists.
  std::function<void(int dlgId, int state)> setCallChatState;
  // The call window of the dialog id says why the call could not be placed and stays.
  std::function<void(int dlgId, const CString& reason)> showCallFailure;
  // The chat with the number's owner gets the text as a line of its own.
  std::function<void(const CString& number, const CString& text)> addCallNotice;
  // The incoming-call notice of the dialog id: restored or created (kind 0 call,
  // 1 conference).
  std::function<void(int dlgId, const CString& number, int kind)> showCallNotify;
  // Closes the notice of the dialog id when it exists.
  std::function<void(int dlgId)> closeCallNotify;
  // The open chat of the session shows the notice; returns its window (null when no
  // chat of the session is open).
  std::function<CDialog*(const RuvMessage& notice)> showRuvMessage;
  // The open chat of the session replaces the thumbnail by the downloaded original.
  std::function<void(const CString& sessionId, const CString& messageId, const CString& itemId,
                     const CString& path)>
      originalImageReady;
  // Opens a picture in the viewer.
  // The picture file and the name it was sent under (empty: the file's own).
  std::function<void(const CString& path, const CString& name)> openPicture;
  // The main window's call list: rebuilt from the call store; its tab marked after a
  // missed call.
  std::function<void()> reloadCallList;
  std::function<void()> markCallTab;
  // The main window's conferences tab is marked while a conference call rings.
  std::function<void()> markConfTab;
  // The soft-phone bind notice: shown with the text (the single one, created when
  // absent), or closed when open. The main window's binding combo selects an item
  // without acting on the change.
  std::function<void(const CString& text)> showBindNotice;
  std::function<void()> closeBindNotice;
  std::function<void(int item)> selectBindItem;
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
  // The notice goes to the open chat of its session, whose window then flashes; only
  // while the session is connected.
  virtual void FlashChatWindow(const RuvMessage* notice);
  virtual void RouteCallState(const SipCallEvent* event);
  virtual void OnBindState(int code, const CString& text);
  virtual void OnNotice13(int, int, const CString&) {}
  virtual void OnNotice14() {}
  virtual void OnNotice15(const CString&) {}
  virtual void OnPasswordResult(int result, const CString& text);

  // Bind helpers of the CTI agent. The bind answer's text shows in the bind notice
  // while the login module's state is 6; a bind notification closes the notice of a
  // device binding and, unless `flag` is set, shows the bind state in the main window's
  // combo; a failed soft-phone binding is told on the main window.
  void OnBindPhoneAckUI(const char* answer, size_t size);
  void OnBindPhoneNtyUI(int flag);
  void ShowBindFailure();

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

  // Where OnPasswordResult goes: the open password dialog, none when unset.
  void SetPasswordSink(std::function<void(int, const CString&)> sink) { passwordSink_ = std::move(sink); }

  void SetAgentBundle(AgentBundle* bundle) { bundle_ = bundle; }
  AgentBundle* GetAgentBundle() const { return bundle_; }

  // Fetches the original of a chat picture into `localPath` unless a transfer of that
  // path runs; the chat of the session then shows it, and the newest request opens.
  void DownloadOriginalImage(const CString& remoteRef, const CString& sessionId,
                             const CString& messageId, const CString& itemId,
                             const CString& localPath, const CString& shownName);

  // Fetches a file into `localPath`; `done` gets the transfer's result code (0 when the
  // file is there), -1 without the transfer module. With maxBytes above 0 a longer file
  // fails and leaves nothing.
  void DownloadWithCallback(const CString& remoteRef, const CString& localPath,
                            std::function<void(int code)> done, int64_t maxBytes = 0);

  static UIWindowHooks& Windows();

  static constexpr UINT_PTR kCallListTimer = 20023;

 private:
  UIAgentImpl() = default;
  class OriImgContext;
  class CallbackContext;
  void OnOriginalImage(OriImgContext* image, const TransferCodeResult* code);
  void OnDownloadDone(CallbackContext* call, const TransferCodeResult* code);

  std::array<CDialog*, 10> forms_{};
  AgentBundle* bundle_ = nullptr;
  std::function<void(int, const CString&)> passwordSink_;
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
