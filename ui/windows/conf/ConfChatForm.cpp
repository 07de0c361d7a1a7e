/*
 * Shows a running conference and carries out the user's commands on it. ShowConfChatForm opens a
 * window under its dialog id, SetConfKey ties it to a conference and Refresh builds the whole view
 * from IData_Conf; after that OnMemberStateChanged passes single changes to UpdateMember. members_
 * holds the records by call number, and list rows are named by the same number, which is how a
 * click finds its record. Refresh also sets host_, which decides the controls a row offers and
 * whether a row's mute goes to the conference service or to the user's own call.
 */
#include "ui/windows/conf/ConfChatForm.h"

#include "core/log/Logger.h"
#include "core/module/ModuleRegistry.h"
#include "platform/skin/SkinHelpers.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "telephony/call/ICtrl_Call.h"
#include "telephony/conf/ConfRecords.h"
#include "telephony/conf/IData_Conf.h"
#include "telephony/confagent/UCAgentImpl_Conf.h"
#include "ui/shell/agents/AgentBundle.h"
#include "ui/shell/agents/ConfAdapters.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/windows/conf/ConfAddUserForm.h"

namespace {

// Holds plain pointers without owning them: the constructor enters a form and the destructor takes
// it out.
std::map<int, CConfChatForm*>& FormMap() {
  static std::map<int, CConfChatForm*> forms;
  return forms;
}

CConfChatForm::MemberRecord RecordOf(const ConfMember& member) {
  CConfChatForm::MemberRecord record;
  record.jid = member.ContactId;
  record.name = member.Name;
  record.callNumber = member.CallNumber;
  record.sipAccount = member.SipAccount;
  record.role = member.Role;
  record.participatorId = member.Id;
  record.state = member.State;
  return record;
}

// The user's own extension; empty when the directory gives him none.
CString MyExtension() { return GetMyExtension(); }

// The member is the user (by SIP account). Without an own extension nobody is.
bool IsMine(const CString& sipAccount) {
  const CString mine = MyExtension();
  return !mine.IsEmpty() && sipAccount == mine;
}

ICtrl_Call* Calls() { return GetModule<ICtrl_Call>(); }

void Show(ISkinObjResBase* element, bool visible) { DuiSetVisible(element, visible); }

}  // namespace

const std::map<int, CConfChatForm*>& CConfChatForm::Forms() { return FormMap(); }

CConfChatForm* CConfChatForm::FindConfChatForm(int dlgId) {
  auto it = FormMap().find(dlgId);
  if (it == FormMap().end() || !it->second) return nullptr;
  // A form is in the map from its constructor on, before its window exists, so an entry alone does
  // not prove there is a usable window.
  return IsWindow(it->second->GetSafeHwnd()) ? it->second : nullptr;
}

CConfChatForm* CConfChatForm::FindConfChatFormByKey(const CString& confKey) {
  // Callers hold the conference's key or its conferenceId: a live conference's key moves
  // from the conferenceId to the serial number once it has been queried.
  for (auto& [id, form] : FormMap()) {
    // An empty key is turned down because it would match a window whose own key has not been set
    // yet.
    if (!form || !IsWindow(form->GetSafeHwnd()) || confKey.IsEmpty()) continue;
    if (form->conference_.key == confKey || form->conference_.conferenceId == confKey) return form;
  }
  return nullptr;
}

// One window per dialog id. callerText matters only when a window is built; an open one is
// restored if minimised and brought to the front.
CConfChatForm* CConfChatForm::ShowConfChatForm(const CString& callerText, int dlgId) {
  CConfChatForm* form = FindConfChatForm(dlgId);
  if (form) {
    if (form->IsIconic()) form->ShowWindow(SW_RESTORE);
  } else {
    form = new CConfChatForm(dlgId, callerText);
    form->SetAgentBundle(UIAgentImpl::Instance()->GetAgentBundle());
    if (!form->Create(kTemplateId, nullptr)) {
      Logger::Instance().Log(Logger::kError, u"CConfChatForm::ShowConfChatForm CreateError");
      // The destructor also removes the map entry the constructor made, so a failed window leaves
      // nothing behind.
      delete form;
      return nullptr;
    }
    form->ShowWindow(SW_SHOW);
  }
  form->SetForegroundWindow();
  return form;
}

CConfChatForm::CConfChatForm(int dlgId, const CString& callerText)
    : CDialog(kTemplateId, nullptr), dlgId_(dlgId), callerText_(callerText) {
  // Until Refresh has loaded the conference, this is what lets FindConfChatFormByKey find the
  // window.
  conference_.conferenceId = callerText;
  // Assignment replaces an entry already present for this id, which is why the destructor compares
  // pointers.
  FormMap()[dlgId_] = this;
  session_ = GetModule<ICtrl_UserSession>();
  data_ = GetModule<IData_Conf>();
  if (session_) session_->OnLogout.Connect(MakeDelegate(this, &CConfChatForm::OnLogout));
}

CConfChatForm::~CConfChatForm() {
  if (session_) session_->OnLogout.Disconnect(MakeDelegate(this, &CConfChatForm::OnLogout));
  auto it = FormMap().find(dlgId_);
  // The id may have passed to another form in the meantime, and that form's entry must stay.
  if (it != FormMap().end() && it->second == this) FormMap().erase(it);
  DestroyWindow();
}

ISkinObjResBase* CConfChatForm::Element(const CString& name) const {
  return DuiFindChild(root_, name, true);
}

int CConfChatForm::OnCreate() {
  root_ = DuiCreateForm(kFormName, GetSafeHwnd(), CurrentSkin());
  // A result of -1 makes the creation of the window fail, and ShowConfChatForm then deletes the
  // form.
  if (!root_) return -1;
  // The two areas are looked up first because the searches below start from them, and the admin
  // elements in turn from admin_.
  title_ = DuiFindChild(root_, u"UifTitle", true);
  content_ = DuiFindChild(root_, u"UifContent", true);
  name_ = DuiFindChild(title_, u"StaName", true);
  describe_ = DuiFindChild(title_, u"StaDescribe", true);
  close_ = DuiFindChild(title_, u"BtnClose", true);
  min_ = DuiFindChild(title_, u"BtnMin", true);
  add_ = DuiFindChild(title_, u"BtnAdd", true);
  admin_ = DuiFindChild(content_, u"UifAdmin", true);
  list_ = DuiFindChild(content_, u"LisContact", true);
  finish_ = DuiFindChild(content_, u"BtnFinish", true);
  adminName_ = DuiFindChild(admin_, u"StaAdminName", false);
  adminPhone_ = DuiFindChild(admin_, u"StaAdminPhone", false);
  adminMute_ = DuiFindChild(admin_, u"CkbAdminMute", false);
  adminHangUp_ = DuiFindChild(admin_, u"BtnAdminHangUp", false);
  adminCall_ = DuiFindChild(admin_, u"BtnAdminCall", false);
  // No controls until the conference is known.
  Show(add_, false);
  Show(finish_, false);
  SetAdminButtons(false, false, false);
  return 0;
}

BOOL CConfChatForm::OnInitDialog() {
  CDialog::OnInitDialog();
  SetFormIcons(GetSafeHwnd());
  CenterWindow(true);
  return TRUE;
}

BOOL CConfChatForm::PreTranslateMessage(MSG* msg) {
  if (msg->message != WM_KEYDOWN) return FALSE;
  // Escape is the close button: it asks before leaving the conference.
  if (msg->wParam == VK_ESCAPE) {
    OnAskLeave();
    return TRUE;
  }
  // Enter is swallowed without effect, so the dialog's default button handling cannot close the
  // window.
  return msg->wParam == VK_RETURN;
}

// Logging out closes without asking and ends the call as well.
void CConfChatForm::OnLogout(int) { CloseForm(this); }

void CConfChatForm::SetConfKey(CConfChatForm* form, const CString& confKey) {
  if (!form) return;
  form->conference_.key = confKey;
  GetConfMembersListAck(form, confKey);
}

// Accepts a form that is null or whose window is gone, as the member list may arrive after the
// window was closed.
void CConfChatForm::GetConfMembersListAck(CConfChatForm* form, const CString& confKey) {
  if (!form || !IsWindow(form->GetSafeHwnd())) {
    Logger::Instance().Log(Logger::kError, u"CConfChatForm::GetConfMembersListAck IsWindow=FALSE");
    return;
  }
  form->Refresh(confKey);
}

// Rebuilds the header, the chairman's panel and the member list from the stored conference.
// Without a data module info keeps its initial values and the view comes out blank.
void CConfChatForm::Refresh(const CString& confKey) {
  ConfInfo info;
  if (data_) data_->Get(confKey, info);
  conference_.serialNumber = info.SerialNumber;
  conference_.conferenceId = info.ConferenceId;
  conference_.type = info.Type;
  conference_.option = info.PreNotifyTime;
  conference_.subject = info.Subject;
  conference_.chairmanNumber = info.ChairmanNumber;
  // Takes the key the caller used, not one from the record, so later member changes are compared
  // with that same key.
  conference_.key = confKey;
  // Without an own extension the user chairs nothing (an empty account would match).
  const CString mine = MyExtension();
  // Must be settled before rows are built, because AddRow reads host_ to decide which buttons stay
  // visible.
  host_ = !mine.IsEmpty() && info.GetMemberValue(mine) == 1;
  Show(finish_, host_);
  Show(add_, host_);

  members_.clear();
  std::vector<MemberRecord> ordered;
  for (const auto& [number, member] : info.Members) {
    members_[number] = RecordOf(member);
    ordered.push_back(members_[number]);
  }
  DuiSetRedraw(list_, false);
  DuiSetRedraw(list_, true);
  DuiRemoveAllItems(list_);
  // The panel is emptied first, so a former chairman does not remain when no member has role 2.
  DuiSetText(adminName_, CString());
  DuiSetText(adminPhone_, CString());
  SetAdminButtons(false, false, false);
  for (const MemberRecord& record : ordered) {
    // The chairman has his own panel and gets no row in the list.
    if (record.role == 2)
      FillAdmin(record);
    else
      AddRow(record);
  }
  DuiSetRedraw(list_, true);
  DuiRefresh(list_);
  DuiSetText(name_, info.Subject);
  SetWindowText(info.Subject);
}

void CConfChatForm::SetAdminButtons(bool hangUp, bool call, bool mute) {
  Show(adminHangUp_, hangUp);
  Show(adminCall_, call);
  Show(adminMute_, mute);
}

// Fills the chairman's panel. Its hang-up and mute buttons act on this window's own call, so they
// appear only when the chairman's number is the user's extension.
void CConfChatForm::FillAdmin(const MemberRecord& record) {
  DuiSetText(adminName_, record.name + u"(主持人)");
  DuiSetText(adminPhone_, ToShortExtension(record.callNumber, record.jid));
  SetHeadImage(DuiFindChild(admin_, u"LgoHead", true), record.jid);
  SetPresenceImage(DuiFindChild(admin_, u"LgoState", true), record.jid);
  if (IsMyExtension(record.callNumber))
    SetAdminButtons(true, false, true);
  else
    SetAdminButtons(false, false, false);
  DuiSetCheckState(adminMute_, 0);
}

// Adds one member row named by the call number. A number already listed is skipped, and so is
// state 5, on which UpdateMember deletes the row.
void CConfChatForm::AddRow(const MemberRecord& record) {
  if (DuiFindItem(list_, record.callNumber) || record.state == 5) return;
  ISkinObjResBase* row = DuiGetItem(list_, DuiInsertItem(list_, 0, record.callNumber));
  if (!row) return;
  DuiSetText(DuiFindChild(row, u"StaName", true), record.name);
  DuiSetText(DuiFindChild(row, u"StaPhone", true), ToShortExtension(record.callNumber, record.jid));
  SetHeadImage(DuiFindChild(row, u"LgoHead", true), record.jid);
  ISkinObjResBase* presence = DuiFindChild(row, u"LgoState", true);
  // A member without a JID has no presence to show, as with an outside number.
  if (record.jid.IsEmpty())
    Show(presence, false);
  else
    SetPresenceImage(presence, record.jid);
  ISkinObjResBase* state = DuiFindChild(row, u"StaState", true);
  ISkinObjResBase* hangUp = DuiFindChild(row, u"BtnHangUp", true);
  ISkinObjResBase* mute = DuiFindChild(row, u"CkbMute", true);
  ISkinObjResBase* call = DuiFindChild(row, u"BtnCall", true);
  // Takes all controls away from a user who is not the host. It has to run after the state's own
  // Show calls, because it overrides them.
  auto hideForGuest = [&] {
    if (host_) return;
    for (const char16_t* name : {u"BtnHangUp", u"BtnDel", u"CkbMute", u"BtnCall", u"BtnModify"})
      Show(DuiFindChild(row, name, true), false);
  };
  switch (record.state) {
    case 1:
      DuiSetText(state, u"未连接");
      Show(call, true);
      Show(hangUp, false);
      Show(mute, false);
      hideForGuest();
      break;
    case 2:
      DuiSetText(state, u"连接中...");
      Show(call, false);
      Show(hangUp, true);
      Show(mute, false);
      hideForGuest();
      break;
    case 3:
      DuiSetText(state, u"已连接");
      if (host_) {
        Show(call, false);
        Show(hangUp, true);
        Show(mute, true);
        // Role 0 appears as a ticked mute box, in line with OnRowButton, which sends 0 when the
        // box is ticked.
        DuiSetCheckState(mute, record.role == 0 ? 1 : 0);
      }
      hideForGuest();
      // Follows hideForGuest on purpose: on his own row a guest gets the hang-up button back. Mute
      // returns only if the row is his extension, since a guest's mute works on the local call.
      if (!record.jid.IsEmpty() && record.jid == ConfOwnJid()) {
        Show(hangUp, true);
        if (IsMyExtension(record.callNumber)) Show(mute, true);
      }
      break;
    // Other states show no text, and a guest still sees no buttons.
    default:
      DuiSetText(state, CString());
      hideForGuest();
      break;
  }
}

// Takes a state change for one member. It first opens or closes a window if the member is the user
// on another number, then updates the windows showing that conference.
void CConfChatForm::OnMemberStateChanged(const CString& confKey, const ConfMember& member,
                                         int state) {
  // The user himself, reached by the service on another number.
  if (IsMine(member.SipAccount) && member.CallNumber != MyExtension()) {
    CConfChatForm* open = FindConfChatFormByKey(confKey);
    if (state == 3 && !open) {
      // This window has no local call behind it, and -1 records that; Close then skips ending a
      // call.
      if (CConfChatForm* form = ShowConfChatForm(CString(), -1)) SetConfKey(form, confKey);
    } else if (state == 1 && open && !IsInConferenceElsewhere(open, member.CallNumber)) {
      // Closes only if the user is not still connected through a further number.
      CloseForm(open);
    }
  }
  MemberRecord record = RecordOf(member);
  // The state passed in takes precedence over the one in the member record.
  record.state = state;
  // A close above may have removed windows: walk a copy of the map.
  const std::map<int, CConfChatForm*> forms = FormMap();
  for (const auto& [id, form] : forms) {
    // A pointer from the copy may be stale, so it is compared with the live map before it is used
    // for anything else.
    if (FormMap().count(id) == 0 || FormMap().at(id) != form) continue;
    if (!IsWindow(form->GetSafeHwnd()) || form->conference_.key != confKey) continue;
    form->UpdateMember(record);
  }
}

// Applies one record to the view. A known member's row is changed in place, a new one gets a row,
// and the chairman affects only his panel.
void CConfChatForm::UpdateMember(const MemberRecord& record) {
  auto known = members_.find(record.callNumber);
  if (known != members_.end()) known->second = record;
  DuiSetRedraw(list_, false);
  ISkinObjResBase* row = DuiFindItem(list_, record.callNumber);
  if (record.role == 2) {
    if (host_) {
      if (record.state == 1) SetAdminButtons(false, false, false);
      if (record.state == 2) SetAdminButtons(true, false, false);
      if (record.state == 3) SetAdminButtons(true, false, true);
      // Comes after the state checks and overrides them: the buttons stay hidden unless the
      // chairman's number is the user's own extension.
      if (!IsMyExtension(conference_.chairmanNumber)) SetAdminButtons(false, false, false);
    }
  } else if (row) {
    ISkinObjResBase* state = DuiFindChild(row, u"StaState", true);
    ISkinObjResBase* hangUp = DuiFindChild(row, u"BtnHangUp", true);
    ISkinObjResBase* mute = DuiFindChild(row, u"CkbMute", true);
    ISkinObjResBase* call = DuiFindChild(row, u"BtnCall", true);
    // The host sees role 0 as a tick, while for a guest the same role disables the box.
    if (host_)
      DuiSetCheckState(mute, record.role == 0 ? 1 : 0);
    else
      DuiSetEnabled(mute, record.role != 0);
    const bool own = !record.jid.IsEmpty() && record.jid == ConfOwnJid();
    auto hideForGuest = [&] {
      if (host_) return;
      for (const char16_t* name : {u"BtnHangUp", u"BtnDel", u"CkbMute", u"BtnCall", u"BtnModify"})
        Show(DuiFindChild(row, name, true), false);
    };
    switch (record.state) {
      case 1:
        DuiSetText(state, u"未连接");
        if (host_) {
          Show(call, true);
          Show(hangUp, false);
          Show(mute, false);
        }
        hideForGuest();
        break;
      case 2:
        DuiSetText(state, u"连接中...");
        if (host_) {
          Show(call, false);
          Show(hangUp, true);
          Show(mute, false);
        }
        hideForGuest();
        // Put back after hideForGuest, so a guest can hang up on his own row while it is still
        // connecting.
        if (own) Show(hangUp, true);
        break;
      case 3:
        DuiSetText(state, u"已连接");
        if (host_) {
          Show(call, false);
          Show(hangUp, true);
          Show(mute, true);
        }
        hideForGuest();
        if (own) {
          Show(hangUp, true);
          if (IsMyExtension(record.callNumber)) Show(mute, true);
        }
        break;
      case 5:
        DuiRemoveItem(row);
        // Row and record go together. If the same number is reported later, it counts as a new
        // member and gets a fresh row.
        members_.erase(record.callNumber);
        break;
      default:
        break;
    }
  } else if (known == members_.end() && record.state != 5) {
    // Stored together with the new row, because OnRowButton ignores a row whose number is not in
    // members_.
    members_[record.callNumber] = record;
    AddRow(record);
  }
  DuiSetRedraw(list_, true);
  DuiRefresh(list_);
}

// Tells whether the user is still connected on a number other than the given one. Say his
// extension is 8001 and his mobile has just dropped: the mobile is the number set aside, and an
// entry for 8001 in state 3 gives true, so the window stays.
bool CConfChatForm::IsInConferenceElsewhere(CConfChatForm* form, const CString& number) {
  if (!form || !form->data_) return false;
  ConfInfo info;
  form->data_->Get(form->conference_.key, info);
  const CString mine = MyExtension();
  if (mine.IsEmpty()) return false;
  CString own = number;
  const CString owner = FindAccountByNumber(number);
  // A number that cannot be traced to the user's account is replaced by his extension as the one
  // to leave out.
  if (owner.IsEmpty() || owner != ConfOwnJid()) own = mine;
  for (const auto& [key, member] : info.Members)
    if (member.SipAccount == mine && member.CallNumber != own && member.State == 3) return true;
  return false;
}

// Shows a held line as a ticked mute box. The host's box is in the panel; a guest's is in the row
// named by his extension, and without such a row no box is found.
void CConfChatForm::MarkLine(bool held) {
  ISkinObjResBase* box = nullptr;
  if (host_) {
    box = adminMute_;
  } else if (ISkinObjResBase* row = DuiFindItem(list_, GetExtensionByJid(ConfOwnJid(), 1))) {
    box = DuiFindChild(row, u"CkbMute", true);
  }
  DuiSetCheckState(box, held ? 1 : 0);
}

void CConfChatForm::MarkMyLineHeld(CConfChatForm* form) {
  if (form) form->MarkLine(true);
}

void CConfChatForm::MarkMyLineResumed(CConfChatForm* form) {
  if (form) form->MarkLine(false);
}

void CConfChatForm::Close(bool hangUp) {
  // A dialog id of -1 stands for a window without a local call, so there is nothing to end.
  if (hangUp && dlgId_ != -1)
    if (ICtrl_Call* calls = Calls()) calls->CallEnd(dlgId_);
  OnCancel();
  // Deletes the form, so this is the last step and callers must not use it afterwards.
  DestroyAndDelete();
}

void CConfChatForm::CloseForm(CConfChatForm* form) {
  if (form && IsWindow(form->GetSafeHwnd())) form->Close(true);
}

void CConfChatForm::OnAskLeave() {
  // The handle is kept in a local because other events can run while the question is open, and a
  // logout would delete this form. It is tested before a member is touched again.
  const HWND self = GetSafeHwnd();
  const int answer = ShowMessageBox(self, u"是否退出会议?", 1);
  if (!IsWindow(self) || answer != IDOK) return;
  Close(true);
}

// Collects the present members for the picker, which compares them with the new choice on
// confirmation.
void CConfChatForm::OnAdd() {
  if (!host_) return;
  ConfMemberList list;
  ConfMemberEntry self;
  self.jid = ConfOwnJid();
  self.name = DuiGetText(adminName_);
  self.phone = self.extension = MyExtension();
  self.kind = 2;
  // The user goes in first, since SetMembers makes the first entry the host.
  list.push_back(self);
  for (int i = 0; i < DuiGetCount(list_); ++i) {
    ISkinObjResBase* row = DuiGetItem(list_, i);
    ConfMemberEntry entry;
    const CString number = DuiGetText(DuiFindChild(row, u"StaPhone", true));
    entry.name = DuiGetText(DuiFindChild(row, u"StaName", true));
    entry.jid = FindAccountByNumber(number);
    entry.extension = GetExtensionByJid(entry.jid, 0);
    // The row shows the short form of a number. It is expanded again for a member with an account,
    // while a number without one is passed on as it stands.
    entry.phone = entry.jid.IsEmpty() ? number : ToFullExtension(number, entry.jid);
    entry.kind = 1;
    list.push_back(entry);
  }
  CConfAddUserForm* picker = CConfAddUserForm::ShowConfAddUserForm(2);
  if (!picker) return;
  // The picker needs the conference key when it is confirmed, so the conference is handed over
  // before the user can act.
  picker->SetConference(conference_);
  CConfAddUserForm::SetMembers(picker, list);
}

// Works from a window handle, because the form may have been closed before the answer came. A
// missing answer or a code other than 0 leaves the window open.
void CConfChatForm::OnFinished(HWND window, AsyContext*, const ConfCodeResult* answer) {
  if (!IsWindow(window) || !answer || answer->Code != 0) return;
  // The cast makes sure the handle belongs to this kind of form. Close(false) leaves the call
  // alone.
  if (auto* form = dynamic_cast<CConfChatForm*>(CDialog::FromHandle(window))) form->Close(false);
}

void CConfChatForm::OnModified(HWND window, AsyContext*, const ConfCodeResult*) {
  // Only a window that still exists would show anything; the member push shows the change.
  (void)IsWindow(window);
}

void CConfChatForm::OnFinish() {
  if (!host_) return;
  // The window stays open until the service confirms in OnFinished.
  ConfDelConference(GetAgentBundle(), conference_.key,
                    ResultDelegate(GetSafeHwnd(), &CConfChatForm::OnFinished));
}

void CConfChatForm::OnClick(ISkinObjResBase* element) {
  ICtrl_Call* calls = Calls();
  if (element == close_) {
    // May delete the form, so nothing after the chain may touch a member.
    OnAskLeave();
  } else if (element == min_) {
    ShowWindow(SW_MINIMIZE);
  } else if (element == add_) {
    OnAdd();
  } else if (element == adminHangUp_) {
    // Ends the call but does not close the window here.
    if (calls) calls->CallEnd(dlgId_);
  } else if (element == adminMute_) {
    // The click has already switched the box, so its state is the wanted one.
    if (calls) calls->Mute(dlgId_, DuiGetCheckState(adminMute_) == 1);
  } else if (element == adminCall_) {
    for (const auto& [number, record] : members_)
      if (record.role == 2)
        ConfCallbackParticipator(GetAgentBundle(), conference_.key, record.callNumber,
                                 ResultDelegate());
  } else if (element == finish_) {
    OnFinish();
  }
}

void CConfChatForm::OnRowButton(const DUINotify* notify) {
  // The notification may carry the row itself or just its index.
  ISkinObjResBase* row = notify->pItem ? notify->pItem : DuiGetItem(list_, notify->iItem);
  if (!row) return;
  // The row's name is the call number, the key of members_. A row without a record is ignored.
  auto it = members_.find(DuiGetItemName(row));
  if (it == members_.end()) return;
  // A copy, so the requests below do not depend on the map entry staying in place.
  const MemberRecord record = it->second;
  UCAgentImpl_Conf* agent = GetAgentBundle() ? GetAgentBundle()->confAgent : nullptr;
  if (notify->childName == u"BtnHangUp") {
    if (agent) agent->RemoveParticipator(conference_.serialNumber, record.participatorId,
                                         ResultDelegate());
  } else if (notify->childName == u"BtnCall") {
    // Calling a member means adding him again, so the full record is rebuilt, with his present
    // role and state.
    ConfMember member;
    member.Id = record.participatorId;
    member.SipAccount = record.sipAccount;
    member.CallNumber = record.callNumber;
    member.Name = record.name;
    member.ContactId = record.jid;
    member.Role = uint8_t(record.role);
    member.State = uint8_t(record.state);
    ConfAddParticipator(GetAgentBundle(), conference_.key, member, ResultDelegate());
  } else if (notify->childName == u"BtnDel") {
    ConfDelParticipators(GetAgentBundle(), conference_.key, {record.callNumber}, ResultDelegate());
  } else if (notify->childName == u"CkbMute") {
    const bool checked = DuiGetCheckState(DuiFindChild(row, u"CkbMute", true)) == 1;
    // The host changes the member's role through the service: a tick sends 0, no tick sends 1. A
    // guest mutes his own call instead.
    if (host_) {
      if (agent)
        agent->ModifyParticipator(
            conference_.serialNumber, record.participatorId, checked ? 0 : 1, record.name,
            ResultDelegate(GetSafeHwnd(), &CConfChatForm::OnModified));
    } else if (ICtrl_Call* calls = Calls()) {
      calls->Mute(dlgId_, checked);
    }
  }
}

LRESULT CConfChatForm::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case DUISM_LBUTTONUP:
      OnClick(reinterpret_cast<ISkinObjResBase*>(wParam));
      // Returns a constant, because the click may have deleted the form.
      return 0;
    case DUISM_LISTNOTIFY: {
      const auto* notify = reinterpret_cast<const DUINotify*>(wParam);
      // Of all list notifications, only clicks on a button inside a member row matter here.
      if (notify && notify->pList == list_ && notify->eDuiMsgId == DUILIST_CHILDCLICK)
        OnRowButton(notify);
      return 0;
    }
    case WM_CLOSE:
      OnAskLeave();
      return 0;
    default:
      return CDialog::WindowProc(msg, wParam, lParam);
  }
}
