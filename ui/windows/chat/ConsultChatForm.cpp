/*
 * Runs the consultation chats: one form per consultation id in the Forms() registry, opened in the
 * chat container, with the visitor's card in a side panel. Changes arrive through the contact
 * hooks keyed by visitor; FormsOf turns the visitor into the open forms, and each then updates its
 * own content and its tab. FindElements has to run before OnModuleReady and InitInfo, which use
 * the elements it looks up. A clicked card row swaps its text for an edit box until that box loses
 * the focus.
 */
#include "ui/windows/chat/ConsultChatForm.h"

#include "core/module/ModuleRegistry.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/subscribe/ICtrl_Subscribe.h"
#include "platform/skin/SkinHelpers.h"
#include "session/records/PresenceInfo.h"
#include "ui/chatview/module/ChatModule_IM.h"
#include "ui/shell/agents/OrgAgent.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/UIUtilities.h"
#include "ui/windows/chat/ChatFoundation.h"

namespace {

CChatFormBase::Registry& Forms() {
  static CChatFormBase::Registry forms;
  return forms;
}

const OrgMember* MemberOf(const CString& jid) {
  auto* org = GetModule<ICtrl_Org>();
  return org ? org->GetMember(jid) : nullptr;
}

// "男" for 1, "女" for 2, "未知" for 0, for a text that is no number and for a card
// not loaded yet (then asked for); nothing for any other number.
CString GenderText(const OrgMember& member) {
  const int gender = GetContactGender(member);
  if (gender == 1) return u"男";
  if (gender == 2) return u"女";
  const CString role = member.WorkInfo->Role;
  bool number = !role.IsEmpty();
  // One character outside 0 to 9 makes the whole text no number. Without a gender of 1 or 2, a
  // role of "00" gives 未知, while "3" gives an empty text and CardRows drops the row.
  for (int i = 0; i < role.GetLength(); ++i) number = number && role[i] >= u'0' && role[i] <= u'9';
  if (!number) return u"未知";
  for (int i = 0; i < role.GetLength(); ++i)
    if (role[i] != u'0') return CString();
  return u"未知";
}

// The client the visitor is online with; nothing without a presence record.
CString ClientText(const CString& jid) {
  auto* subscribe = GetModule<ICtrl_Subscribe>();
  PresenceInfo presence;
  if (!subscribe || !subscribe->GetPresence(jid, presence)) return CString();
  // The first match wins, so a visitor online on both iOS and a PC is shown as iOS. A record with
  // none of the three gives 离线, unlike a missing record, which gives no row at all.
  if (presence.IsIosOnline()) return u"iOS";
  if (presence.IsUcMobileOnline()) return u"Android";
  if (presence.IsPcOnline()) return u"Windows";
  return u"离线";
}

}  // namespace

void CConsultChatForm::ConnectSignals() {
  ContactWindowHooks& hooks = GetContactWindowHooks();
  // The handlers are static and hold no form, so they stay valid while forms come and go; with no
  // form open for the visitor FormsOf is empty and nothing happens.
  hooks.consultMember = [](const CString& jid) { OnUserInfoChanged(jid); };
  hooks.consultHead = [](const CString& jid) { OnHeadImageChanged(jid); };
  hooks.consultPresence = [](const CString& jid) { OnSubscriptionChanged(jid); };
}

void CConsultChatForm::DisconnectSignals() {
  ContactWindowHooks& hooks = GetContactWindowHooks();
  hooks.consultMember = nullptr;
  hooks.consultHead = nullptr;
  hooks.consultPresence = nullptr;
}

CConsultChatForm* CConsultChatForm::FindConsultChatForm(const CString& consultId) {
  // The cast holds because Forms() is local to this file and only this class's constructor hands
  // it to the base.
  return static_cast<CConsultChatForm*>(FindIn(Forms(), consultId));
}

CConsultChatForm* CConsultChatForm::ShowConsultChatForm(const CString& consultId) {
  if (CChatFormBase* open = ActivateIn(Forms(), consultId)) return static_cast<CConsultChatForm*>(open);
  auto* form = new CConsultChatForm(consultId);
  OpenInContainer(form, u"CConsultChatForm::ShowConsultChatForm");
  return form;
}

CConsultChatForm::CConsultChatForm(const CString& consultId) : CChatFormBase(consultId, kFormName, Forms()) {
  InstallSidePanelHook();
}

CString CConsultChatForm::VisitorJid() const { return GetVisitorId(ConsultId()); }

void CConsultChatForm::FindElements() {
  call_ = DuiFindChild(function_, u"BtnCall", false);
  user_ = DuiFindChild(content_, u"UifUser", false);
  list_ = DuiFindChild(user_, u"LisUser", true);
  separate_ = DuiFindChild(user_, u"UifSeparate", false);
  panelCheck_ = DuiFindChild(user_, u"CkbLisUserCtrl", false);
  end_ = DuiFindChild(content_, u"BtnEnd", true);
  panel_.Bind(content_, user_, list_, separate_, panelCheck_, kPanelWidth);
}

void CConsultChatForm::OnModuleReady() {
  // Closed and opened once, so the panel starts open with its card shown.
  panel_.Close(true);
  // The panel begins with shown_ true, so Open alone would set expanded_ and return. After Close
  // has moved the edge right by the width, Open moves it back and shows the list and separator,
  // leaving the geometry where it began.
  panel_.Open(true);
  OnClick(panelCheck_, [this] { panel_.OnCheck(); });
  // Matches the box to the open panel, since OnCheck decides by the box's state.
  DuiSetCheckState(panelCheck_, 1);
  // Calling the visitor and ending the consultation have no action: shown greyed.
  DuiSetEnabled(call_, false);
  DuiSetEnabled(end_, false);
}

void CConsultChatForm::InitInfo() {
  // Drawn from what is known already, so the card is not blank while the request is under way.
  RebuildCard();
  if (auto* org = GetModule<ICtrl_Org>()) org->RequestVCard(VisitorJid(), 1, ResultDelegate(), nullptr);
  // The conversation takes text, pictures and files.
  Module()->SetFeatures(7);
  Module()->Viewer().SetDropMask(4);
  Module()->Editor().SetAcceptMask(7);
}

CString CConsultChatForm::ExportName() const { return GetConsultDisplayName(ConsultId()); }

// The name row is present in every case, the others only when they have a value. A visitor with
// neither a member record nor a presence record gets just the name row.
std::vector<CString> CConsultChatForm::CardRows(const CString& visitor) {
  std::vector<CString> rows;
  rows.push_back(CString(u"名称：") + GetDisplayName(visitor));
  if (const OrgMember* member = MemberOf(visitor)) {
    CString phone = GetContactPhone(*member);
    if (phone.IsEmpty()) phone = GetContactPhone2(*member);
    const std::pair<const char16_t*, CString> fields[] = {{u"账号：", GetContactMobile(*member)},
                                                          {u"电话：", phone},
                                                          {u"企业：", GetContactOrgName(*member)},
                                                          {u"性别：", GenderText(*member)}};
    for (const auto& [label, value] : fields)
      if (!value.IsEmpty()) rows.push_back(CString(label) + value);
  }
  const CString client = ClientText(visitor);
  if (!client.IsEmpty()) rows.push_back(CString(u"客户端：") + client);
  return rows;
}

void CConsultChatForm::RebuildCard() {
  const CString visitor = VisitorJid();
  if (const OrgMember* member = MemberOf(visitor)) {
    const CString signature = GetSignature(*member, 1);
    DuiSetText(describe_, signature);
    DuiSetCaption(describe_, signature);
    CString name = GetDisplayName(visitor);
    const CString english = GetContactEnglishName(*member);
    if (!english.IsEmpty()) name = CString::Formatted(u"%s(%s)", name, english);
    DuiSetText(name_, name);
  } else {
    // Cleared so that a visitor without a member record does not keep the texts of an earlier
    // rebuild.
    DuiSetText(describe_, CString());
    DuiSetCaption(describe_, CString());
    DuiSetText(name_, CString());
  }
  // Fitted only after the text is set, because the size follows from it.
  FitElementToTextExtent(name_);
  DuiSetEnabled(name_, false);

  DuiSetRedraw(list_, false);
  DuiRemoveAllItems(list_);
  for (const CString& row : CardRows(visitor)) {
    ISkinObjResBase* item = DuiGetItem(list_, DuiInsertItem(list_, 0, CString()));
    ISkinObjResBase* text = DuiFindChild(item, u"StaUser", true);
    DuiSetText(text, row);
    DuiSetToolTipText(text, row);
  }
  DuiSetRedraw(list_, true);
  DuiRefresh(list_);
  Module()->RefreshHeadLogo(visitor);
}

// One visitor can have several consultations open, so each form's id is turned into its visitor
// and compared.
std::vector<CConsultChatForm*> CConsultChatForm::FormsOf(const CString& visitor) {
  // A refresh may close a window: the list is taken first.
  std::vector<CConsultChatForm*> out;
  for (auto& [id, form] : Forms())
    if (GetVisitorId(id) == visitor) out.push_back(static_cast<CConsultChatForm*>(form));
  return out;
}

void CConsultChatForm::OnUserInfoChanged(const CString& jid) {
  for (CConsultChatForm* form : FormsOf(jid)) {
    form->RebuildCard();
    // FindFoundation gives null for a form that is in no container yet, and RefreshTab accepts
    // that and returns 0.
    CChatFoundation::RefreshTab(CChatFoundation::FindFoundation(form->ConsultId()), form->ConsultId(),
                                CChatFoundation::kPartName);
  }
}

void CConsultChatForm::OnSubscriptionChanged(const CString& jid) {
  for (CConsultChatForm* form : FormsOf(jid)) {
    // The card is rebuilt as well because its client row comes from the presence record; the tab
    // needs only its state picture.
    form->RebuildCard();
    CChatFoundation::RefreshTab(CChatFoundation::FindFoundation(form->ConsultId()), form->ConsultId(),
                                CChatFoundation::kPartPresence);
  }
}

void CConsultChatForm::OnPresenceChanged(const CString& jid) { OnSubscriptionChanged(jid); }

void CConsultChatForm::OnHeadImageChanged(const CString& jid) {
  for (CConsultChatForm* form : FormsOf(jid)) {
    form->Module()->RefreshHeadLogo(jid);
    // The name part is asked for because FillItem sets the head picture there.
    CChatFoundation::RefreshTab(CChatFoundation::FindFoundation(form->ConsultId()), form->ConsultId(),
                                CChatFoundation::kPartName);
  }
}

void CConsultChatForm::HideSidePanel(CConsultChatForm* form) {
  if (form) form->panel_.HideForTab();
}

void CConsultChatForm::ShowSidePanel(CConsultChatForm* form) {
  if (form) form->panel_.ShowForTab();
}

void CConsultChatForm::OnSidePanelTab(bool show) { show ? ShowSidePanel(this) : HideSidePanel(this); }

// A row clicked shows its text in its edit box, where it can be selected and copied.
void CConsultChatForm::OnListNotify(const DUINotify* notify) {
  if (!notify || notify->pList != list_ || notify->eDuiMsgId != DUILIST_CHILDCLICK ||
      notify->childName != u"StaUser" || !notify->pItem) {
    return;
  }
  ISkinObjResBase* text = DuiFindChild(notify->pItem, u"StaUser", true);
  ISkinObjResBase* edit = DuiFindChild(notify->pItem, u"EdtUser", true);
  if (!text || !edit) return;
  // The edit box is filled and shown before it takes the focus, and selecting comes last so that
  // the whole text is ready to copy. OnEditFocusOut brings the plain text back.
  DuiSetCaption(edit, DuiGetText(text));
  DuiSetVisible(text, false);
  DuiSetVisible(edit, true);
  DuiSetFocus(edit);
  DuiSelectAll(edit);
}

void CConsultChatForm::OnEditFocusOut(ISkinObjResBase* edit) {
  for (int i = 0; i < DuiGetCount(list_); ++i) {
    ISkinObjResBase* item = DuiGetItem(list_, i);
    // The row is found by comparing edit box pointers. A box outside this list matches no row, so
    // OnChatMessage can pass on every focus loss without a test.
    if (DuiFindChild(item, u"EdtUser", true) != edit) continue;
    DuiSetVisible(DuiFindChild(item, u"StaUser", true), true);
    DuiSetVisible(edit, false);
    return;
  }
}

bool CConsultChatForm::OnChatMessage(UINT msg, WPARAM wParam, LPARAM, LRESULT*) {
  if (msg == DUISM_LISTNOTIFY) {
    const auto* notify = reinterpret_cast<const DUINotify*>(wParam);
    if (!notify || notify->pList != list_) return false;
    OnListNotify(notify);
    return true;
  }
  if (msg == DUISM_EDITKILLFOCUS) {
    OnEditFocusOut(reinterpret_cast<ISkinObjResBase*>(wParam));
    // Answers false although the row was restored, so the message still counts as unhandled; only
    // notifications of the card's own list are claimed with true.
    return false;
  }
  return false;
}
