#pragma once
// The one-to-one chat window: a chat window (ChatFormBase) with the peer's name and
// signature and the call and add buttons. One window per peer. UI thread.

#include "ui/windows/chat/ChatFormBase.h"

class CSingleChatForm : public CChatFormBase {
 public:
  static constexpr char16_t kFormName[] = u"DuiSingleChat";

  static CSingleChatForm* ShowSingleChatForm(const CString& peerJid);
  static CSingleChatForm* FindSingleChatForm(const CString& peerJid);
  static void RefreshContactInfo(CSingleChatForm* form);
  static void RefreshHeadLogo(CSingleChatForm* form);
  // Enables or disables the input of every open one-to-one window of the JID.
  static void ApplyChatAvailability(const CString& jid, int available);
  // Fills (empties) the directory and presence agents' hooks of these windows.
  static void ConnectAgents();
  static void DisconnectAgents();

  const CString& PeerJid() const { return SessionId(); }

 protected:
  void FindElements() override;
  void OnModuleReady() override;
  void InitInfo() override;
  CString ExportName() const override;

 private:
  explicit CSingleChatForm(const CString& peerJid);
  void OnCall();
  void OnName();

  ISkinObjResBase* call_ = nullptr;
  ISkinObjResBase* add_ = nullptr;
};
