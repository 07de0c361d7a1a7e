/*
 * Runs the windows of public accounts. Each window listens to the account module's create, modify
 * and delete signals, picks out those for its own JID and reads the account's record again.
 * RefreshAccountInfo is the one path for the first fill and for later changes; it sets the texts
 * and then lets ApplyInteractive switch the chat module between taking input and only showing
 * messages.
 */
#include "ui/windows/chat/PublicChatForm.h"

#include "core/config/IConfig.h"
#include "core/config/IniFile.h"
#include "core/module/ModuleRegistry.h"
#include "org/publicaccount/ICtrl_PublicAccount.h"
#include "platform/skin/SkinHelpers.h"
#include "ui/chatview/module/ChatModule_IM.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/UIUtilities.h"
#include "ui/windows/chat/ChatFoundation.h"

namespace {

CChatFormBase::Registry& PublicForms() {
  static CChatFormBase::Registry forms;
  return forms;
}

}  // namespace

CPublicChatForm* CPublicChatForm::FindPublicChatForm(const CString& accountJid) {
  return static_cast<CPublicChatForm*>(FindIn(PublicForms(), accountJid));
}

CPublicChatForm* CPublicChatForm::ShowPublicChatForm(const CString& accountJid) {
  if (CChatFormBase* open = ActivateIn(PublicForms(), accountJid)) return static_cast<CPublicChatForm*>(open);
  auto* form = new CPublicChatForm(accountJid);
  OpenInContainer(form, u"CPublicChatForm::ShowPublicChatForm");
  return form;
}

// Without the configuration module or a configured number the text is still built, with nothing
// where the number would stand.
CString CPublicChatForm::CustomerServiceDescription() {
  CString number;
  if (IConfig* config = GetModule<IConfig>()) number = config->GetAppConfig()->GetString(u"CustomerService.Hotline", u"");
  return CString(u"客服热线：") + number + u"（每天9:00-18:00），在线客服（7×24）。";
}

CPublicChatForm::CPublicChatForm(const CString& accountJid) : CChatFormBase(accountJid, kFormName, PublicForms()) {
  accounts_ = GetModule<ICtrl_PublicAccount>();
  // The signals keep a delegate to this object, so each connection made here must be undone in the
  // destructor.
  if (accounts_) {
    accounts_->OnCreate.Connect(MakeDelegate(this, &CPublicChatForm::OnAccountCreated));
    accounts_->OnModify.Connect(MakeDelegate(this, &CPublicChatForm::OnAccountModified));
    accounts_->OnDelete.Connect(MakeDelegate(this, &CPublicChatForm::OnAccountDeleted));
  }
}

CPublicChatForm::~CPublicChatForm() {
  // Disconnects only if the registry still returns the module the constructor connected to. After
  // that module has been removed or replaced, the saved pointer may no longer be valid.
  if (accounts_ && GetModule<ICtrl_PublicAccount>() == accounts_) {
    accounts_->OnCreate.Disconnect(MakeDelegate(this, &CPublicChatForm::OnAccountCreated));
    accounts_->OnModify.Disconnect(MakeDelegate(this, &CPublicChatForm::OnAccountModified));
    accounts_->OnDelete.Disconnect(MakeDelegate(this, &CPublicChatForm::OnAccountDeleted));
  }
}

void CPublicChatForm::InitInfo() { RefreshAccountInfo(); }

CString CPublicChatForm::ExportName() const { return GetPublicAccountName(AccountJid()); }

void CPublicChatForm::OnAccountCreated(PublicAccountInfo account) {
  if (account.Jid == AccountJid()) RefreshAccountInfo();
}

void CPublicChatForm::OnAccountModified(PublicAccountInfo account) {
  if (account.Jid != AccountJid()) return;
  RefreshAccountInfo();
  // The tab shows the account's name too, so a rename has to reach it as well as the window.
  CChatFoundation::RefreshTab(CChatFoundation::FindFoundation(AccountJid()), AccountJid(),
                              CChatFoundation::kPartName);
}

void CPublicChatForm::OnAccountDeleted(CString jid) {
  // The window stays open; the refresh finds no record and falls back to an empty one.
  if (jid == AccountJid()) RefreshAccountInfo();
}

void CPublicChatForm::RefreshAccountInfo() {
  PublicAccountInfo account;
  // An account the module no longer has shows no name and takes no input.
  if (!accounts_ || !accounts_->GetPublicAccount(AccountJid(), account)) account = PublicAccountInfo();
  DuiSetText(name_, account.Name);
  FitElementToTextExtent(name_);
  DuiSetEnabled(name_, false);
  CString description = account.Description;
  // An empty service JID is ruled out below so that it cannot equal an empty account JID.
  const CString service = GetCustomerServiceJid();
  if (description.IsEmpty() && !service.IsEmpty() && AccountJid() == service)
    description = CustomerServiceDescription();
  DuiSetText(describe_, description);
  DuiSetCaption(describe_, description);
  ApplyInteractive(account.IsInteractive != 0);
}

// Sets every value in both directions, because an account can change while its window is open. A
// setting added for one state needs its opposite for the other.
void CPublicChatForm::ApplyInteractive(bool interactive) {
  CChatModule_IM* chat = Module();
  chat->SetFeatures(interactive ? 7 : 0);
  // Leaving the files or pictures tab must not bring the input pane back.
  chat->SetNoInputHeight(interactive ? 0 : kNoInputHeight);
  chat->Viewer().SetDropMask(interactive ? 4 : 0);
  chat->Editor().SetAcceptMask(interactive ? 7 : 0);
  // The input pane gets 152 when the account takes messages and otherwise shrinks to 4, the same
  // height that is set above as the no-input height.
  chat->LayoutPanes(interactive ? kInputHeight : kNoInputHeight);
  // Disabling the input also ends a voice recording that runs.
  chat->EnableInput(interactive ? 1 : 0);
  DuiSetVisible(chat->Element(u"StaMove"), interactive);
}
