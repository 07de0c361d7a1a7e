#pragma once
// The chat window of a public account: a chat window (ChatFormBase) with the account's
// name and description; typing, sending and voice only when the account takes
// messages (is interactive). The built-in customer-service account without a
// description of its own shows the hotline text. One window per account. UI thread.

#include "session/records/PublicAccountInfo.h"
#include "ui/windows/chat/ChatFormBase.h"

class ICtrl_PublicAccount;

class CPublicChatForm : public CChatFormBase {
 public:
  static constexpr char16_t kFormName[] = u"DuiPublicChat";
  static constexpr int kInputHeight = 152;
  static constexpr int kNoInputHeight = 4;

  static CPublicChatForm* ShowPublicChatForm(const CString& accountJid);
  static CPublicChatForm* FindPublicChatForm(const CString& accountJid);
  // "客服热线：" with the configured number ("CustomerService.Hotline" of
  // "AppConfig.ini"), then the service hours.
  static CString CustomerServiceDescription();

  const CString& AccountJid() const { return SessionId(); }
  // Name, description and whether the chat takes input, from the account's record.
  void RefreshAccountInfo();

 protected:
  void InitInfo() override;
  CString ExportName() const override;

 private:
  explicit CPublicChatForm(const CString& accountJid);
  ~CPublicChatForm() override;
  void OnAccountCreated(PublicAccountInfo account);
  void OnAccountModified(PublicAccountInfo account);
  void OnAccountDeleted(CString jid);
  void ApplyInteractive(bool interactive);

  ICtrl_PublicAccount* accounts_ = nullptr;
};
