#include "ui/shell/mainwindow/MainWindowAgents.h"

#include "core/module/ModuleRegistry.h"
#include "org/ctrl/ICtrl_Org.h"
#include "im/cmnconv/ICtrl_CmnConversation.h"
#include "org/subscribe/ICtrl_Subscribe.h"
#include "platform/skin/SkinHelpers.h"
#include "ui/dialogs/contact/CContactsInfoForm.h"
#include "ui/dialogs/profile/CPersonalInfoForm.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/mainwindow/CDovraDlg.h"
#include "ui/windows/call/CallChatForm.h"

namespace {

// The organisation and presence signals, fanned out to the main window while it exists.
struct Agents {
  void OnDirectoryUpdated(const DirectoryUpdate* update) {
    CDovraDlg* main = CDovraDlg::Existing();
    if (!main || !update || !update->Succeeded) return;
    if (update->DepartmentsChanged || !update->UpdatedMembers.empty() || !update->RemovedMembers.empty()) {
      main->OnOrganizationUpdatedWait();
    }
    if (update->TenementChanged) main->ApplyTenantState();
  }
  void OnMemberUpdated(CString jid) {
    if (IsMyself(jid)) {
      CPersonalInfoForm::OnOwnRecordChanged();
    } else if (CContactsInfoForm* card = CContactsInfoForm::FindContactsInfoForm(jid)) {
      CContactsInfoForm::FillContactInfo(card);
    }
    if (CDovraDlg* main = CDovraDlg::Existing()) main->RefreshMember(jid);
  }
  void OnAvatarUpdated(CString jid) {
    if (CContactsInfoForm* card = CContactsInfoForm::FindContactsInfoForm(jid))
      SetHeadImage(card->HeadElement(), jid);
    if (IsMyself(jid) && CPersonalInfoForm::Existing())
      SetHeadImage(CPersonalInfoForm::Existing()->Element(u"LgoHead"), jid);
    if (CDovraDlg* main = CDovraDlg::Existing()) main->RefreshMember(jid);
  }
  void OnTopChanged(std::vector<CString>, std::vector<CString>) {
    if (CDovraDlg* main = CDovraDlg::Existing()) main->RefreshTopContacts();
  }
  void OnPresence(CString jid, CString, CString) {
    if (CContactsInfoForm* card = CContactsInfoForm::FindContactsInfoForm(jid))
      SetPresenceImage(card->StateElement(), jid);
    if (CDovraDlg* main = CDovraDlg::Existing()) main->OnPresenceChanged(jid);
    if (CCallChatForm* call = CCallChatForm::FindCallChatFormByJid(jid))
      SetPresenceImage(call->Element(u"LgoState"), jid);
  }
};
Agents g_agents;

}  // namespace

namespace MainWindowAgents {

void Connect(CDovraDlg*) {
  if (auto* org = GetModule<ICtrl_Org>()) {
    org->OnDirectoryUpdated.Connect(MakeDelegate(&g_agents, &Agents::OnDirectoryUpdated));
    org->OnMemberUpdated.Connect(MakeDelegate(&g_agents, &Agents::OnMemberUpdated));
    org->OnAvatarUpdated.Connect(MakeDelegate(&g_agents, &Agents::OnAvatarUpdated));
  }
  if (auto* subscribe = GetModule<ICtrl_Subscribe>()) {
    subscribe->OnPresence.Connect(MakeDelegate(&g_agents, &Agents::OnPresence));
  }
  if (auto* top = GetModule<ICtrl_CmnConversation>()) {
    top->OnTopAdded.Connect(MakeDelegate(&g_agents, &Agents::OnTopChanged));
    top->OnTopDeleted.Connect(MakeDelegate(&g_agents, &Agents::OnTopChanged));
  }
}

void Disconnect(CDovraDlg*) {
  if (auto* org = GetModule<ICtrl_Org>()) {
    org->OnDirectoryUpdated.Disconnect(MakeDelegate(&g_agents, &Agents::OnDirectoryUpdated));
    org->OnMemberUpdated.Disconnect(MakeDelegate(&g_agents, &Agents::OnMemberUpdated));
    org->OnAvatarUpdated.Disconnect(MakeDelegate(&g_agents, &Agents::OnAvatarUpdated));
  }
  if (auto* subscribe = GetModule<ICtrl_Subscribe>()) {
    subscribe->OnPresence.Disconnect(MakeDelegate(&g_agents, &Agents::OnPresence));
  }
  if (auto* top = GetModule<ICtrl_CmnConversation>()) {
    top->OnTopAdded.Disconnect(MakeDelegate(&g_agents, &Agents::OnTopChanged));
    top->OnTopDeleted.Disconnect(MakeDelegate(&g_agents, &Agents::OnTopChanged));
  }
}

}  // namespace MainWindowAgents
