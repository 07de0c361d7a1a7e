/*
 * Takes the preparation window from a click to the request that creates or rejoins a conference.
 * The skin elements hold the member list: SetMembers writes the host area and a row for each other
 * member, named by its member key, and Collect reads them back for the limit check, the picker,
 * the start and the restart. A caller shows the window, then calls SetMembers, which also fits the
 * buttons to the mode. Skin messages enter at WindowProc and go on to OnClick or OnRowButton. The
 * form can vanish while a modal box or a request is pending, so OnRejoin, ChangeNumber and
 * OnCreated test the window handle before they touch the form.
 */
#include "ui/windows/conf/ConfPrepareForm.h"

#include "core/log/Logger.h"
#include "core/module/ModuleRegistry.h"
#include "org/ctrl/ICtrl_Org.h"
#include "platform/skin/SkinHelpers.h"
#include "session/records/ConfInfo.h"
#include "session/records/DateRecord.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "telephony/agent/AgentHelpers.h"
#include "telephony/conf/ConfRecords.h"
#include "telephony/conf/IData_Conf.h"
#include "telephony/confagent/UCAgentImpl_Conf.h"
#include "ui/shell/agents/AgentBundle.h"
#include "ui/shell/agents/ConfAdapters.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/windows/conf/ConfAddUserForm.h"
#include "ui/windows/conf/ConfChatForm.h"
#include "ui/windows/conf/ConfConfigForm.h"
#include "ui/windows/conf/ConfEditUserForm.h"

namespace {

// Set by the constructor and cleared by the destructor; it does not own the form.
CConfPrepareForm* g_prepareForm = nullptr;
constexpr char16_t kRowTemplate[] = u"DuiConfPrepareItem";
constexpr char16_t kTooMany[] = u"会议成员上限为60人，请删除部分成员。";
constexpr char16_t kDropEntered[] = u"关闭后，已填写的会议主题和成员不会保留。确定关闭吗？";

// StaPhone is for display: Collect takes the number from the row's item name, so changing this
// text alone would not change the number that is called.
void FillRow(ISkinObjResBase* row, const CString& jid, const CString& name, const CString& phone,
             bool buttons) {
  DuiSetText(DuiFindChild(row, u"StaName", true), name);
  DuiSetText(DuiFindChild(row, u"StaPhone", true), ToShortExtension(phone, jid));
  SetHeadImage(DuiFindChild(row, u"LgoHead", true), jid);
  DuiSetVisible(DuiFindChild(row, u"BtnDel", true), buttons);
  DuiSetVisible(DuiFindChild(row, u"BtnModify", true), buttons);
}

}  // namespace

CConfPrepareForm* CConfPrepareForm::Existing() { return g_prepareForm; }

// While a window is open it is raised and returned with the mode it already has, and the argument
// is ignored. Null comes back when the window cannot be created; the static setters accept that
// null.
CConfPrepareForm* CConfPrepareForm::ShowConfPrepareForm(int mode) {
  if (g_prepareForm) {
    if (g_prepareForm->IsIconic()) g_prepareForm->ShowWindow(SW_RESTORE);
    g_prepareForm->SetForegroundWindow();
    return g_prepareForm;
  }
  auto* form = new CConfPrepareForm(mode);
  form->SetAgentBundle(UIAgentImpl::Instance()->GetAgentBundle());
  if (!form->Create(kTemplateId, nullptr)) {
    Logger::Instance().Log(Logger::kError, u"CConfPrepareForm::ShowConfPrepareForm CreateError");
    // The constructor has already registered the form and connected the logout signal; the
    // destructor undoes both.
    delete form;
    return nullptr;
  }
  form->ShowWindow(SW_SHOW);
  form->SetForegroundWindow();
  return form;
}

CConfPrepareForm::CConfPrepareForm(int mode) : CDialog(kTemplateId, nullptr), mode_(mode) {
  g_prepareForm = this;
  session_ = GetModule<ICtrl_UserSession>();
  if (session_) session_->OnLogout.Connect(MakeDelegate(this, &CConfPrepareForm::OnLogout));
}

CConfPrepareForm::~CConfPrepareForm() {
  // Without this a later logout would call into a deleted form. The delegate has to name the same
  // object and method as the one connected in the constructor.
  if (session_) session_->OnLogout.Disconnect(MakeDelegate(this, &CConfPrepareForm::OnLogout));
  if (g_prepareForm == this) g_prepareForm = nullptr;
  DestroyWindow();
}

// Searches the whole tree by name. LgoHead and BtnModify occur in the host area and in the rows,
// so those are looked up under their own parent instead.
ISkinObjResBase* CConfPrepareForm::Element(const CString& name) const {
  return DuiFindChild(root_, name, true);
}

int CConfPrepareForm::OnCreate() {
  root_ = DuiCreateForm(kFormName, GetSafeHwnd(), CurrentSkin());
  if (!root_) return -1;
  DuiSetVisible(Element(u"EdtTitle"), false);
  return 0;
}

BOOL CConfPrepareForm::OnInitDialog() {
  CDialog::OnInitDialog();
  SetFormIcons(GetSafeHwnd());
  CenterWindow(true);
  return TRUE;
}

// TRUE marks a key as handled. Return is swallowed even outside the subject's edit, so it cannot
// trigger a default button.
BOOL CConfPrepareForm::PreTranslateMessage(MSG* msg) {
  if (msg->message != WM_KEYDOWN) return FALSE;
  // While the subject is edited, Return keeps the edit and Escape drops it.
  if (editingTitle_ && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) {
    EndTitleEdit(msg->wParam == VK_RETURN);
    return TRUE;
  }
  // Escape closes as the close button does, once the user agrees to lose what was
  // entered; Enter starts nothing (calling everyone in takes the button).
  if (msg->wParam == VK_ESCAPE) {
    const HWND self = GetSafeHwnd();
    if (HasEnteredInput() && ShowMessageBox(self, kDropEntered, 1, 1) != IDOK) return TRUE;
    if (IsWindow(self)) Close();  // not gone meanwhile (a logout)
    return TRUE;
  }
  return msg->wParam == VK_RETURN;
}

void CConfPrepareForm::OnLogout(int) { Close(); }

// Any row counts as input, and so does a subject that is neither empty nor the default one. After
// OnRestart the mode is 0, so the members taken over from the past conference count too.
bool CConfPrepareForm::HasEnteredInput() const {
  if (mode_ != 0) return false;  // a past or running conference: nothing of the user's
  if (DuiGetCount(Element(u"LisContact")) > 0) return true;
  const CString subject = DuiGetText(Element(u"BtnTitle"));
  return !subject.IsEmpty() && subject != DefaultSubject();
}

// Built from the host name on screen, so it is right only once SetMembers has filled the host
// area.
CString CConfPrepareForm::DefaultSubject() const {
  return DuiGetText(Element(u"StaAdminName")) + u"召开的会议";
}

// The form deletes itself here, so a caller must not touch any member afterwards.
void CConfPrepareForm::Close() {
  OnCancel();
  DestroyAndDelete();
}

// OnRejoin looks the conference up by this key, so it has to be set before the user can rejoin.
void CConfPrepareForm::SetConfKey(CConfPrepareForm* form, const CString& key) {
  if (form) form->confKey_ = key;
}

// A subject set before SetMembers survives it, because SetMembers fills in the default only when
// the subject is empty.
void CConfPrepareForm::SetTitle(CConfPrepareForm* form, const CString& text) {
  if (!form) return;
  DuiSetText(form->Element(u"BtnTitle"), text);
  form->SetWindowText(text);
}

// Each of the three modes shows exactly one of start, restart and rejoin; adding members and
// editing the subject belong to mode 0. Any other value leaves the elements as they are.
void CConfPrepareForm::ApplyMode() {
  ISkinObjResBase* add = Element(u"BtnAdd");
  ISkinObjResBase* start = Element(u"BtnStart");
  ISkinObjResBase* restart = Element(u"BtnRestart");
  ISkinObjResBase* rejoin = Element(u"BtnRejoin");
  ISkinObjResBase* title = Element(u"BtnTitle");
  if (mode_ == 0) {
    DuiSetVisible(add, true);
    DuiSetVisible(start, true);
    DuiSetVisible(restart, false);
    DuiSetVisible(rejoin, false);
    DuiSetEnabled(title, true);
  } else if (mode_ == 1) {
    DuiSetVisible(add, false);
    DuiSetVisible(start, false);
    DuiSetVisible(rejoin, false);
    DuiSetVisible(restart, true);
    DuiSetEnabled(title, false);
  } else if (mode_ == 2) {
    DuiSetVisible(add, false);
    DuiSetVisible(start, false);
    DuiSetVisible(restart, false);
    DuiSetVisible(rejoin, true);
    DuiSetEnabled(title, false);
  }
}

// Replaces all rows. The entry of kind 2 goes to the host area; a list without one leaves the
// previous host in place.
void CConfPrepareForm::SetMembers(CConfPrepareForm* form, const ConfMemberList& list) {
  if (!form) return;
  form->ApplyMode();
  ISkinObjResBase* rows = form->Element(u"LisContact");
  ISkinObjResBase* admin = form->Element(u"UifAdmin");
  // Painting is off while the list is emptied and refilled, and has to be turned on again before
  // the refresh below.
  DuiSetRedraw(rows, false);
  DuiRemoveAllItems(rows);
  for (const ConfMemberEntry& entry : list) {
    if (entry.kind == 2) {
      DuiSetText(form->Element(u"StaAdminName"), entry.name);
      DuiSetText(form->Element(u"StaAdminPhone"), ToShortExtension(entry.phone, entry.jid));
      SetHeadImage(DuiFindChild(admin, u"LgoHead", true), entry.jid);
      form->hostJid_ = entry.jid;
      DuiSetVisible(DuiFindChild(admin, u"BtnModify", true), form->mode_ == 0);
    } else {
      // The key becomes the row's name, from which Collect and ChangeNumber later recover the JID
      // and the number.
      ISkinObjResBase* row =
          DuiGetItem(rows, DuiInsertItem(rows, 0, MemberKey(entry.jid, entry.phone)));
      if (row) FillRow(row, entry.jid, entry.name, entry.phone, form->mode_ == 0);
    }
  }
  DuiSetRedraw(rows, true);
  DuiRefresh(rows);
  ISkinObjResBase* title = form->Element(u"BtnTitle");
  // Comes after the loop because the default subject contains the host's name.
  if (DuiGetText(title).IsEmpty()) {
    const CString subject = form->DefaultSubject();
    DuiSetText(title, subject);
    form->SetWindowText(subject);
  }
  form->CheckLimit(true);
}

// The host counts towards the limit: 59 rows give 60 entries and may start, 60 rows give 61 and
// disable the button. With tell false the button is updated without a message, as after each
// deletion.
void CConfPrepareForm::CheckLimit(bool tell) {
  const bool over = Collect().size() > size_t(kMemberLimit);
  DuiSetEnabled(Element(u"BtnStart"), !over);
  if (over && tell) ShowMessageBox(GetSafeHwnd(), kTooMany);
}

// The host comes first and is present even when there are no rows, so the result is never empty.
// Displayed and keyed numbers are short for directory members and are expanded again here.
ConfMemberList CConfPrepareForm::Collect() const {
  ConfMemberList list;
  ConfMemberEntry host;
  host.jid = hostJid_;
  host.name = DuiGetText(Element(u"StaAdminName"));
  host.phone = ToFullExtension(DuiGetText(Element(u"StaAdminPhone")), hostJid_);
  host.extension = GetExtensionByJid(hostJid_, 0);
  host.kind = 2;
  list.push_back(host);
  ISkinObjResBase* rows = Element(u"LisContact");
  for (int i = 0; i < DuiGetCount(rows); ++i) {
    ISkinObjResBase* row = DuiGetItem(rows, i);
    ConfMemberEntry entry;
    CString number;
    SplitMemberKey(DuiGetItemName(row), entry.jid, number);
    entry.name = DuiGetText(DuiFindChild(row, u"StaName", true));
    entry.phone = ToFullExtension(number, entry.jid);
    entry.extension = GetExtensionByJid(entry.jid, 0);
    entry.kind = 1;
    list.push_back(entry);
  }
  return list;
}

void CConfPrepareForm::EditTitle() {
  ISkinObjResBase* edit = Element(u"EdtTitle");
  ISkinObjResBase* title = Element(u"BtnTitle");
  DuiSetText(edit, DuiGetText(title));
  // The edit takes the subject's place: beside it the subject would be squeezed.
  DuiSetVisible(title, false);
  DuiSetVisible(edit, true);
  // Set before the focus moves, so that the loss of focus that ends the edit finds it under way.
  editingTitle_ = true;
  DuiSetFocus(edit);
  DuiSelectAll(edit);
}

void CConfPrepareForm::EndTitleEdit(bool keep) {
  if (!editingTitle_) return;
  // Cleared before the edit is hidden: hiding it may send the kill-focus message, which calls this
  // method again with keep true. The guard above then stops that call, and an edit dropped with
  // Escape stays dropped.
  editingTitle_ = false;
  ISkinObjResBase* edit = Element(u"EdtTitle");
  ISkinObjResBase* title = Element(u"BtnTitle");
  if (keep) DuiSetText(title, DuiGetText(edit));
  DuiSetVisible(title, true);
  DuiSetVisible(edit, false);
}

void CConfPrepareForm::OnAdd() {
  // The picker receives the host as well as the rows, all with full numbers.
  const ConfMemberList list = Collect();
  CConfAddUserForm* picker = CConfAddUserForm::ShowConfAddUserForm(1);
  CConfAddUserForm::SetMembers(picker, list);
}

void CConfPrepareForm::OnStart() {
  const ConfMemberList list = Collect();
  // Checked again whatever the button's state. Entries are counted before equal numbers merge in
  // the map below, so 61 entries are refused even if two share a number.
  if (list.size() > size_t(kMemberLimit)) {
    ShowMessageBox(GetSafeHwnd(), kTooMany);
    return;
  }
  ConfInfo info;
  auto* org = GetModule<ICtrl_Org>();
  const CString own = org ? org->GetMyJid() : CString();
  if (org && org->GetMember(own)) {
    info.ChairmanNumber = ToFullExtension(DuiGetText(Element(u"StaAdminPhone")), own);
    info.Subject = DuiGetText(Element(u"BtnTitle"));
    for (const ConfMemberEntry& entry : list) {
      ConfMember member;
      member.Id = 0;
      member.SipAccount = GetExtensionByJid(entry.jid, 0);
      member.CallNumber = entry.phone;
      member.Name = entry.name;
      member.ContactId = entry.jid;
      member.Role = uint8_t(entry.kind);
      member.State = 1;
      // A later entry with the same number replaces the earlier one.
      info.Members[entry.phone] = member;
    }
  }
  info.Type = 0;
  info.CallType = 1;
  info.Notify = 0;
  info.ChairmanIn2Active = 0;
  info.IsRecord = 0;
  info.Media = 0;
  info.Duration = 30;
  // One reading of the clock feeds both the text and the numeric start time, so they agree.
  const int64_t now = CurrentTime64();
  info.StartTime = FormatTimeId(DateFromTime64(now));
  info.Begin = now;
  AgentBundle* bundle = GetAgentBundle();
  // Carries the window handle, not the form, because the form may be closed before the answer
  // arrives.
  const ResultDelegate done(GetSafeHwnd(), &CConfPrepareForm::OnCreated);
  if (bundle && bundle->confAgent) {
    bundle->confAgent->CreateConference(info, done);
  } else {
    // Without an agent the same callback runs at once with a default-built result, so both paths
    // end in OnCreated.
    ConfCreateResult failed;
    AsyContext none;
    done(&none, &failed);
  }
}

// Static, so it can run after the form is gone; the form is found again through its window. A
// nonzero code leaves the window open with everything the user entered.
void CConfPrepareForm::OnCreated(HWND window, AsyContext*, const ConfCreateResult* result) {
  if (!IsWindow(window) || !result) return;
  AddStartedConference(result->SerialNumber);
  if (result->Code != 0) return;
  if (auto* form = dynamic_cast<CConfPrepareForm*>(CDialog::FromHandle(window))) form->Close();
}

void CConfPrepareForm::OnRestart() {
  EditTitle();
  // Has to precede SetMembers, which reads the mode for the buttons of the window and of each row.
  mode_ = 0;
  ConfMemberList list = Collect();
  const CString own = ConfOwnJid();
  bool found = false;
  // The user becomes the host and everyone else an ordinary member, the former chairman included.
  // With A as host and rows B and the user, the result is the user as host and A and B as rows. If
  // the user is listed twice, the second entry stays a row.
  for (ConfMemberEntry& entry : list) {
    if (!found && !own.IsEmpty() && entry.jid == own) {
      entry.kind = 2;
      found = true;
    } else {
      entry.kind = 1;
    }
  }
  // Someone who was not in the past conference joins it as host, under their own extension.
  if (!found) {
    ConfMemberEntry self;
    self.jid = own;
    self.name = GetDisplayName(own);
    self.phone = self.extension = GetMyExtension();
    self.kind = 2;
    list.push_back(self);
  }
  SetMembers(this, list);
  DuiSetVisible(Element(u"BtnAdd"), true);
  DuiSetVisible(Element(u"BtnStart"), true);
  DuiSetVisible(Element(u"BtnRestart"), false);
  DuiSetVisible(Element(u"BtnRejoin"), false);
}

void CConfPrepareForm::OnRejoin() {
  ConfInfo info;
  auto* data = GetModule<IData_Conf>();
  if (data) data->Get(confKey_, info);
  // State 2 is treated as running; any other state leads to the question whether to call the
  // members in again.
  if (info.State == 2) {
    if (CConfChatForm* running = CConfChatForm::FindConfChatFormByKey(info.ConferenceId)) {
      if (running->IsIconic()) running->ShowWindow(SW_RESTORE);
      running->SetForegroundWindow();
    } else {
      // The agent finds the conference by its record's key (not the bridge's id) and
      // the member by its entry's key. The user's entry is called back whatever state
      // was last pushed for it (the push of the hang-up may still be on its way): the
      // service calls no line that is connected. One entry, the chairman's first.
      const CString mine = GetMyExtension();
      CString callBack;
      for (const auto& [number, member] : info.Members) {
        if (mine.IsEmpty() || member.SipAccount != mine) continue;
        // The first own entry is kept unless the chairman's number turns up. With own entries 8001
        // and 8002 and chairman 8002, the result is 8002 in either order.
        if (callBack.IsEmpty() || number == info.ChairmanNumber) callBack = number;
      }
      if (!callBack.IsEmpty())
        ConfCallbackParticipator(GetAgentBundle(), confKey_, callBack, ResultDelegate());
    }
    Close();
    return;
  }
  // Kept in a local because a logout during the message deletes the form, and its members can then
  // no longer be read.
  const HWND self = GetSafeHwnd();
  const int answer = ShowMessageBox(self, u"会议已经结束，是否重新召集？", 1);
  if (!IsWindow(self)) return;
  if (answer == IDOK)
    OnRestart();
  else
    Close();
}

// A null row stands for the host, whose number lives in the host area and not in a row key.
void CConfPrepareForm::ChangeNumber(ISkinObjResBase* row) {
  ConfNumberEdit edit;
  ISkinObjResBase* rows = Element(u"LisContact");
  if (row) {
    CString number;
    SplitMemberKey(DuiGetItemName(row), edit.jid, number);
    edit.phone = number;
    edit.name = DuiGetText(DuiFindChild(row, u"StaName", true));
  } else {
    edit.jid = hostJid_;
    edit.phone = ToFullExtension(DuiGetText(Element(u"StaAdminPhone")), hostJid_);
    edit.name = DuiGetText(Element(u"StaAdminName"));
  }
  // Gathers the numbers the same person has in other rows. Editing "li~8001" beside "li~8002"
  // passes on 8002. Rows without a JID belong to nobody and are skipped.
  for (int i = 0; i < DuiGetCount(rows); ++i) {
    ISkinObjResBase* other = DuiGetItem(rows, i);
    if (other == row) continue;
    CString jid, number;
    SplitMemberKey(DuiGetItemName(other), jid, number);
    if (!jid.IsEmpty() && jid == edit.jid) edit.usedNumbers.push_back(number);
  }
  const HWND self = GetSafeHwnd();
  // The position is remembered instead of the row, since the list can change while the editor is
  // open.
  const int index = row ? DuiGetItemIndex(row) : -1;
  const int answer = CConfEditUserForm::ShowConfEditUserForm(&edit, self);
  if (!IsWindow(self) || answer != 1) return;
  if (!row) {
    DuiSetText(Element(u"StaAdminPhone"), ToShortExtension(edit.phone, hostJid_));
    return;
  }
  // The number is part of the row's name, so the row is replaced, not relabelled; inserting at the
  // old index keeps its place.
  ISkinObjResBase* old = DuiGetItem(rows, index);
  if (old) DuiRemoveItem(old);
  ISkinObjResBase* fresh =
      DuiInsertItemFromTemplate(rows, kRowTemplate, MemberKey(edit.jid, edit.phone), index);
  if (!fresh) return;
  FillRow(fresh, edit.jid, edit.name, edit.phone, true);
  DuiSetVisible(DuiFindChild(fresh, u"BtnDel", true), mode_ != 1);
  DuiSetVisible(DuiFindChild(fresh, u"BtnModify", true), mode_ == 0);
}

void CConfPrepareForm::OnClick(ISkinObjResBase* element) {
  const CString name = DuiGetName(element);
  if (name == u"BtnClose") {
    Close();
  } else if (name == u"BtnMin") {
    ShowWindow(SW_MINIMIZE);
  } else if (name == u"BtnTitle") {
    EditTitle();
  } else if (name == u"BtnAdd") {
    OnAdd();
  } else if (name == u"BtnConfig") {
    CConfConfigForm* config = CConfConfigForm::ShowConfConfigForm();
    CConfConfigForm::LoadSettings(settings_, config);
  } else if (name == u"BtnStart") {
    OnStart();
  } else if (name == u"BtnRestart") {
    OnRestart();
  } else if (name == u"BtnRejoin") {
    // Rejoining, like BtnClose, can delete the form, so nothing may follow this chain that reads a
    // member.
    OnRejoin();
  } else if (name == u"BtnModify" && element == DuiFindChild(Element(u"UifAdmin"), u"BtnModify", true)) {
    ChangeNumber(nullptr);
  }
}

void CConfPrepareForm::OnRowButton(const DUINotify* notify) {
  ISkinObjResBase* rows = Element(u"LisContact");
  // Falls back to the index when the notice carries no item.
  ISkinObjResBase* row = notify->pItem ? notify->pItem : DuiGetItem(rows, notify->iItem);
  if (!row) return;
  if (notify->childName == u"BtnDel") {
    DuiSetRedraw(rows, false);
    DuiRemoveItem(row);
    DuiSetRedraw(rows, true);
    DuiRefresh(rows);
    // Going from 61 entries to 60 enables the start button again.
    CheckLimit(false);
  } else if (notify->childName == u"BtnModify") {
    ChangeNumber(row);
  }
}

LRESULT CConfPrepareForm::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case DUISM_LBUTTONUP:
      OnClick(reinterpret_cast<ISkinObjResBase*>(wParam));
      return 0;
    case DUISM_LISTNOTIFY: {
      const auto* notify = reinterpret_cast<const DUINotify*>(wParam);
      if (notify && notify->eDuiMsgId == DUILIST_CHILDCLICK &&
          notify->pList == Element(u"LisContact"))
        OnRowButton(notify);
      return 0;
    }
    case DUISM_EDITKILLFOCUS:
      if (reinterpret_cast<ISkinObjResBase*>(wParam) == Element(u"EdtTitle")) EndTitleEdit(true);
      return 0;
    case WM_CLOSE:
      // Goes through Close so that the object is deleted along with its window.
      Close();
      return 0;
    default:
      return CDialog::WindowProc(msg, wParam, lParam);
  }
}
