#pragma once
// The window of one soft-phone call (one SIP dialog): who is on the other end, the
// call state and its running duration, hang-up, hold, a DTMF dial pad, the peer's
// card and a chat with the peer. Opened and driven by the UI agent's call-state
// routing; it places and answers nothing itself. One window per dialog id; it deletes
// itself when closed. UI thread.

#include <map>

#include "platform/skin/Dialog.h"
#include "ui/shell/agents/UIAgentImpl.h"

class ICtrl_Call;

class CCallChatForm : public CDialog, public FormRegister {
 public:
  static constexpr UINT kTemplateId = 204;
  static constexpr char16_t kFormName[] = u"DuiCallChat";
  static constexpr UINT_PTR kDurationTimer = 20001;

  static CCallChatForm* ShowCallChatForm(const CString& number, int dlgId);
  static CCallChatForm* FindCallChatForm(int dlgId);
  static CCallChatForm* FindCallChatFormByJid(const CString& jid);
  // Closes every open call window (program exit).
  static void DestroyFormMap();
  // "%02d:%02d:%02d", hours not capped.
  static CString FormatCallDuration(int seconds);

  // States 0-14; others are ignored. An ending state closes the window.
  void SetCallState(int state);
  // Removes the window from the maps and deletes it; nothing goes to the call module.
  void CloseForm();
  // The call could not be placed: the window says why (plain text) and stays, its
  // clock stopped, until the user closes it.
  void ShowFailure(const CString& reason);
  bool Failed() const { return failed_; }

  int DlgId() const { return dlgId_; }
  const CString& Number() const { return number_; }
  const CString& PeerJid() const { return peerJid_; }
  int ElapsedSeconds() const { return elapsed_; }
  ISkinObjResBase* Element(const CString& name) const;

 protected:
  int OnCreate() override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  CCallChatForm(int dlgId, const CString& number);
  ~CCallChatForm() override;
  ICtrl_Call* Calls() const;
  void BindPeerByNumber();
  void ShowPeerInfo();
  void OnButtonClose();
  void OnMinimize();
  void OnName();
  void OnChat();
  void OnAdd() {}
  void OnHangUp();
  void OnDialPad();
  void OnHold();
  void OnDialKey(ISkinObjResBase* key);
  // A character typed into the dial edit: true when it may reach the edit.
  bool OnDialChar(char16_t ch);
  void OnTick();
  void ShowDuration();

  int dlgId_;
  CString number_;
  CString peerJid_;
  int elapsed_ = 0;
  bool durationStarted_ = false;
  bool failed_ = false;

  ISkinObjResBase* root_ = nullptr;
  ISkinObjResBase* back_ = nullptr;
  ISkinObjResBase* title_ = nullptr;
  ISkinObjResBase* info_ = nullptr;
  ISkinObjResBase* name_ = nullptr;
  ISkinObjResBase* describe_ = nullptr;
  ISkinObjResBase* sysMenu_ = nullptr;
  ISkinObjResBase* close_ = nullptr;
  ISkinObjResBase* min_ = nullptr;
  ISkinObjResBase* function_ = nullptr;
  ISkinObjResBase* chat_ = nullptr;
  ISkinObjResBase* add_ = nullptr;
  ISkinObjResBase* content_ = nullptr;
  ISkinObjResBase* call_ = nullptr;
  ISkinObjResBase* head_ = nullptr;
  ISkinObjResBase* presence_ = nullptr;
  ISkinObjResBase* numberText_ = nullptr;
  ISkinObjResBase* nameText_ = nullptr;
  ISkinObjResBase* stateText_ = nullptr;
  ISkinObjResBase* timeText_ = nullptr;
  ISkinObjResBase* hangUp_ = nullptr;
  ISkinObjResBase* dial_ = nullptr;
  ISkinObjResBase* hold_ = nullptr;
  ISkinObjResBase* dialPanel_ = nullptr;
  ISkinObjResBase* dialEdit_ = nullptr;
  std::map<ISkinObjResBase*, char16_t> dialKeys_;
  std::map<ISkinObjResBase*, void (CCallChatForm::*)()> handlers_;
};
