/*
 * Routes directory, presence, frequent-list and public account events to the windows that show
 * them. Connect fills one shared table of hooks and subscribes a single static object to the
 * module signals; Disconnect empties the same hooks and removes the same subscriptions. Code that
 * touches the main window looks it up at the moment of each event, so an event that comes when
 * there is none does nothing. A hook or signal added to Connect needs its counterpart in
 * Disconnect.
 */
#include "ui/shell/mainwindow/MainWindowAgents.h"

#include "core/module/ModuleRegistry.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/publicaccount/ICtrl_PublicAccount.h"
#include "im/cmnconv/ICtrl_CmnConversation.h"
#include "org/subscribe/ICtrl_Subscribe.h"
#include "platform/skin/SkinHelpers.h"
#include "ui/dialogs/contact/CContactsInfoForm.h"
#include "ui/shell/agents/OrgAgent.h"
#include "ui/shell/common/MessageTipForm.h"
#include "ui/dialogs/profile/CPersonalInfoForm.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/windows/call/CallChatForm.h"

namespace {

// The top-contacts list follows the frequent list's pushes.
struct Agents {
  // Both lists are ignored: the top contacts are refreshed as a whole, so one handler serves
  // additions and deletions.
  void OnTopChanged(std::vector<CString>, std::vector<CString>) {
    if (CDovraDlg* main = CDovraDlg::Existing()) main->RefreshTopContacts();
  }
  // Public accounts: the frequent list holds those the user administers, and the
  // recent conversations show their names and pictures.
  void OnAccountCreated(PublicAccountInfo account) {
    if (CDovraDlg* main = CDovraDlg::Existing()) {
      main->RefreshTopContacts();
      // A conversation with this account may already have a row; without one the call does
      // nothing.
      main->RefreshConversationItem(account.Jid);
    }
  }
  void OnAccountModified(PublicAccountInfo account) {
    if (CDovraDlg* main = CDovraDlg::Existing()) {
      // A changed account is renewed by its jid, whereas creation and deletion refresh the whole
      // list.
      main->RefreshTopPublicAccount(account.Jid);
      main->RefreshConversationItem(account.Jid);
    }
  }
  void OnAccountDeleted(CString jid) {
    if (CDovraDlg* main = CDovraDlg::Existing()) {
      main->RefreshTopContacts();
      main->RefreshConversationItem(jid);
    }
  }
  // Serves both gaining and losing the administrator role, since the refresh works out the list
  // anew either way.
  void OnAdminChanged(CString) {
    if (CDovraDlg* main = CDovraDlg::Existing()) main->RefreshTopContacts();
  }
};
// Holds no state and lives as long as the program, so the delegates bound to it cannot outlast it.
// Connect and Disconnect must both name this object for the subscriptions to match.
Agents g_agents;

}  // namespace

namespace MainWindowAgents {

// The directory and presence agents reach the main window, the contact card, the own
// profile and the call window through these while the main window exists.
void Connect(CDovraDlg* main) {
  // The results are not used. The calls make sure the agents are there, as other code reaches
  // OrgAgent through Existing and skips its request when that gives null.
  OrgAgent::Instance();
  SubscribeAgent::Instance();
  ContactWindowHooks& w = GetContactWindowHooks();
  // Gives the window only while it is still the current one. The captured pointer is compared, not
  // followed, so a hook that runs after the window has gone does no harm. The hooks copy this
  // lambda, as they outlive the call to Connect.
  auto live = [main] { return CDovraDlg::Existing() == main ? main : nullptr; };
  w.refreshMember = [live](const CString& jid) {
    if (CDovraDlg* m = live()) m->RefreshMember(jid);
  };
  w.memberPresence = [live](const CString& jid) {
    if (CDovraDlg* m = live()) m->OnPresenceChanged(jid);
  };
  w.refreshTopContacts = [live] {
    if (CDovraDlg* m = live()) m->RefreshTopContacts();
  };
  w.topContactHead = [live](const CString& jid) {
    if (CDovraDlg* m = live()) m->RefreshTopHead(jid);
  };
  w.topContactPresence = [live](const CString& jid) {
    if (CDovraDlg* m = live()) m->RefreshTopPresence(jid);
  };
  w.searchHead = [live](const CString& jid) {
    if (CDovraDlg* m = live()) m->RefreshSearchHead(jid);
  };
  w.renameTipMember = [live](const CString& jid) {
    // The tip window may be missing while the main window exists, so both are tested.
    if (CDovraDlg* m = live(); m && m->MessageTip()) m->MessageTip()->UpdateTipMemberName(jid);
  };
  w.tipHead = [live](const CString& jid) {
    if (CDovraDlg* m = live(); m && m->MessageTip()) m->MessageTip()->UpdateTipHead(jid);
  };
  w.ownHead = [live] {
    if (CDovraDlg* m = live()) m->RefreshOwnHead();
  };
  w.reportOrgUpdate = [live](bool succeeded) {
    if (CDovraDlg* m = live()) m->OnOrganizationUpdated(succeeded);
  };
  w.reloadOrgTree = [live] {
    if (CDovraDlg* m = live()) m->OnOrganizationUpdatedWait();
  };
  w.reloadTenantViews = [live] {
    if (CDovraDlg* m = live()) {
      m->ApplyTenantState();
      m->LayoutSettingsPopup();
    }
  };
  w.reloadOwnAccount = [live] {
    if (CDovraDlg* m = live()) m->RefreshPersonalInfo();
  };
  // From here on the hooks do not use the main window: each finds its own target at the time of
  // the call and does nothing if that window is not open.
  w.refillContactCard = [](const CString& jid) {
    if (CContactsInfoForm* card = CContactsInfoForm::FindContactsInfoForm(jid))
      CContactsInfoForm::FillContactInfo(card);
  };
  w.contactCardHead = [](const CString& jid) {
    if (CContactsInfoForm* card = CContactsInfoForm::FindContactsInfoForm(jid))
      SetHeadImage(card->HeadElement(), jid);
  };
  w.contactCardPresence = [](const CString& jid) {
    if (CContactsInfoForm* card = CContactsInfoForm::FindContactsInfoForm(jid))
      SetPresenceImage(card->StateElement(), jid);
  };
  w.ownRecordChanged = [] { CPersonalInfoForm::OnOwnRecordChanged(); };
  w.ownProfileHead = [] {
    if (CPersonalInfoForm* form = CPersonalInfoForm::Existing()) {
      CString jid;
      // Without the directory module the jid stays empty, and the picture is still set with it.
      if (auto* org = GetModule<ICtrl_Org>()) jid = org->GetMyJid();
      SetHeadImage(form->Element(u"LgoHead"), jid);
    }
  };
  w.callPresence = [](const CString& jid) {
    if (CCallChatForm* call = CCallChatForm::FindCallChatFormByJid(jid))
      SetPresenceImage(call->Element(u"LgoState"), jid);
  };
  // A module that is absent is skipped along with its signals; nothing here tries again later, so
  // the modules have to be registered before Connect runs.
  if (auto* top = GetModule<ICtrl_CmnConversation>()) {
    top->OnTopAdded.Connect(MakeDelegate(&g_agents, &Agents::OnTopChanged));
    top->OnTopDeleted.Connect(MakeDelegate(&g_agents, &Agents::OnTopChanged));
  }
  if (auto* accounts = GetModule<ICtrl_PublicAccount>()) {
    accounts->OnCreate.Connect(MakeDelegate(&g_agents, &Agents::OnAccountCreated));
    accounts->OnModify.Connect(MakeDelegate(&g_agents, &Agents::OnAccountModified));
    accounts->OnDelete.Connect(MakeDelegate(&g_agents, &Agents::OnAccountDeleted));
    accounts->OnGetAdmin.Connect(MakeDelegate(&g_agents, &Agents::OnAdminChanged));
    accounts->OnLoseAdmin.Connect(MakeDelegate(&g_agents, &Agents::OnAdminChanged));
  }
}

// The argument is not looked at: the table is shared, so the hooks are cleared whichever window is
// passed.
void Disconnect(CDovraDlg*) {
  ContactWindowHooks& w = GetContactWindowHooks();
  // The hooks are grouped by signature, because a braced list in a range-for needs elements of one
  // type: first those taking a jid, then those without arguments, and last the single one taking a
  // bool. Hooks that never use the main window are cleared too, so none of them fires after this.
  for (auto* hook : {&w.refreshMember, &w.memberPresence, &w.topContactHead, &w.topContactPresence,
                     &w.searchHead, &w.renameTipMember, &w.tipHead, &w.refillContactCard,
                     &w.contactCardHead, &w.contactCardPresence, &w.callPresence}) {
    *hook = nullptr;
  }
  for (auto* hook : {&w.refreshTopContacts, &w.ownHead, &w.reloadOrgTree, &w.reloadTenantViews,
                     &w.reloadOwnAccount, &w.ownRecordChanged, &w.ownProfileHead}) {
    *hook = nullptr;
  }
  w.reportOrgUpdate = nullptr;
  // Each delegate is built again from the same object and method as in Connect, which is how the
  // signal can tell what to remove.
  if (auto* top = GetModule<ICtrl_CmnConversation>()) {
    top->OnTopAdded.Disconnect(MakeDelegate(&g_agents, &Agents::OnTopChanged));
    top->OnTopDeleted.Disconnect(MakeDelegate(&g_agents, &Agents::OnTopChanged));
  }
  if (auto* accounts = GetModule<ICtrl_PublicAccount>()) {
    accounts->OnCreate.Disconnect(MakeDelegate(&g_agents, &Agents::OnAccountCreated));
    accounts->OnModify.Disconnect(MakeDelegate(&g_agents, &Agents::OnAccountModified));
    accounts->OnDelete.Disconnect(MakeDelegate(&g_agents, &Agents::OnAccountDeleted));
    accounts->OnGetAdmin.Disconnect(MakeDelegate(&g_agents, &Agents::OnAdminChanged));
    accounts->OnLoseAdmin.Disconnect(MakeDelegate(&g_agents, &Agents::OnAdminChanged));
  }
}

}  // namespace MainWindowAgents
