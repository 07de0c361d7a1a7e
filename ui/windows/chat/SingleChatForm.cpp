/*
 * Opens, finds and refreshes the one-to-one chat windows, which are held in a registry that the
 * base class searches by peer JID. ShowSingleChatForm either activates the peer's window or builds
 * one and hands it to a container. The overrides wire the header's buttons and name, and InitInfo
 * fills the header from the directory before it sends its requests. ConnectAgents publishes
 * lambdas in the shared contact hooks, so other code reaches a window by JID and holds no pointer
 * to it; DisconnectAgents clears the same slots.
 */
#include "ui/windows/chat/SingleChatForm.h"

#include "ui/dialogs/picker/StartChat.h"

#include "core/module/ModuleRegistry.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/proto/IProto_Org.h"
#include "org/proto/OrgProtoRecords.h"
#include "platform/skin/SkinHelpers.h"
#include "session/records/TenementInfo.h"
#include "session/usersession/IData_UserSession.h"
#include "ui/chatview/module/ChatModule_IM.h"
#include "ui/shell/agents/OrgAgent.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/common/UIUtilities.h"
#include "ui/shell/menus/PopupMenuManager.h"
#include "ui/windows/chat/ChatFoundation.h"

namespace {

// The function-local static is built on first use, so the registry is ready for the first lookup
// whatever the order of static initialisation.
CChatFormBase::Registry& SingleForms() {
  static CChatFormBase::Registry forms;
  return forms;
}

constexpr char16_t kNoSignature[] = u"这家伙很懒，什么都没有留下。";

}  // namespace

CSingleChatForm* CSingleChatForm::FindSingleChatForm(const CString& peerJid) {
  // The downcast holds because a form joins this registry through the constructor below, which
  // builds a CSingleChatForm.
  return static_cast<CSingleChatForm*>(FindIn(SingleForms(), peerJid));
}

CSingleChatForm* CSingleChatForm::ShowSingleChatForm(const CString& peerJid) {
  if (CChatFormBase* open = ActivateIn(SingleForms(), peerJid)) return static_cast<CSingleChatForm*>(open);
  auto* form = new CSingleChatForm(peerJid);
  OpenInContainer(form, u"CSingleChatForm::ShowSingleChatForm");
  return form;
}

CSingleChatForm::CSingleChatForm(const CString& peerJid) : CChatFormBase(peerJid, kFormName, SingleForms()) {
  // The first window installs the global opener and an opener already set is kept. The lambda
  // captures nothing, so it outlives this window without harm.
  if (!g_OpenSingleChat) g_OpenSingleChat = [](const CString& jid) { ShowSingleChatForm(jid); };
}

void CSingleChatForm::FindElements() {
  call_ = DuiFindChild(function_, u"BtnCall", false);
  add_ = DuiFindChild(function_, u"BtnAdd", false);
}

void CSingleChatForm::OnModuleReady() {
  OnClick(call_, [this] { OnCall(); });
  OnClick(add_, [this] { AddPeopleToChat(GetSafeHwnd(), PeerJid()); });
  OnClick(name_, [this] { OnName(); });
}

// The peer's card and whether the peer can chat are asked for as the window first shows.
void CSingleChatForm::InitInfo() {
  // The header shows what the directory holds now; the requests below follow it and are skipped
  // when their module is absent.
  RefreshContactInfo(this);
  if (auto* org = GetModule<ICtrl_Org>()) org->RequestVCard(PeerJid(), 1, ResultDelegate(), nullptr);
  if (auto* proto = GetModule<IProto_Org>()) {
    // The answer goes to OrgAgent rather than to this form, so it does not depend on the window
    // still being open.
    proto->IsChatAvailable({PeerJid()}, {}, ResultDelegate(OrgAgent::Instance(), &OrgAgent::OnMemberStates),
                           nullptr);
  }
}

CString CSingleChatForm::ExportName() const { return GetDisplayName(PeerJid()); }

void CSingleChatForm::ApplyChatAvailability(const CString& jid, int available) {
  if (CSingleChatForm* form = FindSingleChatForm(jid)) form->Module()->EnableInput(available);
}

void CSingleChatForm::RefreshContactInfo(CSingleChatForm* form) {
  if (!form) return;
  auto* org = GetModule<ICtrl_Org>();
  const OrgMember* member = org ? org->GetMember(form->PeerJid()) : nullptr;
  if (!member) {
    // A peer the directory does not know gets a blank header, so no earlier name or signature
    // stays on screen.
    DuiSetText(form->describe_, CString());
    DuiSetCaption(form->describe_, CString());
    DuiSetText(form->name_, CString());
    return;
  }
  CString signature = member->WorkInfo->Note;
  if (signature.IsEmpty()) signature = kNoSignature;
  CString name = GetDisplayName(form->PeerJid());
  if (!member->WorkInfo->EnglishName.IsEmpty()) {
    // A display name N with an English name E is shown as N(E).
    name = CString::Formatted(u"%s(%s)", name, member->WorkInfo->EnglishName);
  }
  DuiSetText(form->describe_, signature);
  DuiSetCaption(form->describe_, signature);
  DuiSetText(form->name_, name);
  // Runs after the text is set, because the width is taken from the text the element then holds.
  FitElementToTextExtent(form->name_);
}

void CSingleChatForm::RefreshHeadLogo(CSingleChatForm* form) {
  // A null form is accepted, so a hook can pass on the result of a lookup unchecked.
  if (form) form->Module()->RefreshHeadLogo(CString());
}

// The directory and presence agents reach the open windows of a peer through these.
void CSingleChatForm::ConnectAgents() {
  ContactWindowHooks& hooks = GetContactWindowHooks();
  hooks.refreshSingleChat = [](const CString& jid) {
    // The window is looked up on each call, so a hook that fires after the window has gone does
    // nothing.
    CSingleChatForm* form = FindSingleChatForm(jid);
    if (!form) return;
    RefreshContactInfo(form);
    RefreshHeadLogo(form);
    CChatFoundation::RefreshTab(CChatFoundation::FindFoundation(jid), jid, CChatFoundation::kPartAll);
  };
  hooks.singleChatHead = [](const CString& jid) { RefreshHeadLogo(FindSingleChatForm(jid)); };
  hooks.singleChatPresence = [](const CString& jid) {
    if (FindSingleChatForm(jid))
      CChatFoundation::RefreshTab(CChatFoundation::FindFoundation(jid), jid, CChatFoundation::kPartPresence);
  };
  hooks.enableSingleChatInput = [](const CString& jid, int enabled) { ApplyChatAvailability(jid, enabled); };
  hooks.ownHeadInChats = [] { RefreshOwnHeadLogoInChats(); };
  hooks.senderNameInChats = [](const CString& jid) { RenameSenderInChats(jid); };
}

void CSingleChatForm::DisconnectAgents() {
  ContactWindowHooks& hooks = GetContactWindowHooks();
  hooks.refreshSingleChat = nullptr;
  hooks.singleChatHead = nullptr;
  hooks.singleChatPresence = nullptr;
  hooks.enableSingleChatInput = nullptr;
  hooks.ownHeadInChats = nullptr;
  hooks.senderNameInChats = nullptr;
}

// With the voice gateway the peer's numbers to choose from, below the button;
// otherwise the peer's extension at once.
void CSingleChatForm::OnCall() {
  auto* data = GetModule<IData_UserSession>();
  if (data && IsVoiceGatewayEnabled(data->GetTenementInfo())) {
    const RECT button = DuiGetScreenRect(call_);
    // The menu is anchored at the middle of the button's lower edge: a button from x 100 to 140
    // gives 120.
    PopupMenuManager::Instance()->ShowCallMenu(GetSafeHwnd(), PeerJid(),
                                               (button.left + button.right) / 2, button.bottom);
    return;
  }
  DialNumber(GetExtensionByJid(PeerJid(), 1), GetSafeHwnd());
}

void CSingleChatForm::OnName() {
  // The click does nothing unless the card opener is installed, the directory module exists and
  // the directory knows the peer.
  if (g_OpenContactCard && GetModule<ICtrl_Org>() && GetModule<ICtrl_Org>()->GetMember(PeerJid())) {
    g_OpenContactCard(PeerJid());
  }
}
