/*
 * Lets the user pick the number for one conference member: the current one, another from the
 * contact's record, or one typed by hand. OnFormCreated looks up the elements, and must run before
 * OnInitDialog, which fills them and sizes the window. ChooseOnly keeps a single radio checked,
 * and OnConfirm reads that radio back. The record belongs to the caller; only OnConfirm writes to
 * it, and only its phone, so cancelling or a logout leaves it as it was.
 */
#include "ui/windows/conf/ConfEditUserForm.h"

#include <algorithm>

#include "core/module/ModuleRegistry.h"
#include "org/ctrl/ICtrl_Org.h"
#include "org/records/Contact.h"
#include "platform/skin/SkinHelpers.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/UIDataModule.h"

namespace {
void (*g_shownHook)(CConfEditUserForm*) = nullptr;
// 0x8000 is WM_APP, where an application's own messages start, so this value does not clash with
// system ones.
constexpr UINT kShownMessage = 0x8000 + 0x123;  // private: the editor is on screen
constexpr char16_t kCustom[] = u"自定义号码";
}  // namespace

void CConfEditUserForm::SetShownHook(void (*hook)(CConfEditUserForm*)) { g_shownHook = hook; }

int CConfEditUserForm::ShowConfEditUserForm(ConfNumberEdit* entry, HWND parent) {
  // A null entry looks to the caller like a cancelled dialog.
  if (!entry) return IDCANCEL;
  auto* form = new CConfEditUserForm(entry, parent);
  const int result = form->DoModal();
  delete form;
  return result;
}

CConfEditUserForm::CConfEditUserForm(ConfNumberEdit* entry, HWND parent)
    : CSkinForm(kFormName, kTemplateId, parent), entry_(entry) {
  session_ = GetModule<ICtrl_UserSession>();
  if (session_) session_->OnLogout.Connect(MakeDelegate(this, &CConfEditUserForm::OnLogout));
}

CConfEditUserForm::~CConfEditUserForm() {
  if (session_) session_->OnLogout.Disconnect(MakeDelegate(this, &CConfEditUserForm::OnLogout));
}

ISkinObjResBase* CConfEditUserForm::Element(const CString& path) const {
  // A plain name goes to the base lookup. A path is walked down from content_, because names such
  // as StaPhone occur under several parents. "UifCustomPhone/EdtPhone" first finds UifCustomPhone,
  // then EdtPhone inside it; a part that is not found ends the walk with null.
  if (path.Find(u"/") < 0) return CSkinForm::Element(path);
  ISkinObjResBase* at = content_;
  CString rest = path;
  while (at && !rest.IsEmpty()) {
    const int slash = rest.Find(u"/");
    const CString part = slash < 0 ? rest : rest.Left(slash);
    rest = slash < 0 ? CString() : rest.Mid(slash + 1);
    at = DuiFindChild(at, part, false);
  }
  return at;
}

int CConfEditUserForm::OnFormCreated() {
  back_ = DuiFindChild(Root(), u"UifBack", false);
  title_ = DuiFindChild(back_, u"UifTitle", false);
  staTitle_ = DuiFindChild(title_, u"StaTitle", false);
  close_ = DuiFindChild(title_, u"BtnClose", false);
  content_ = DuiFindChild(back_, u"UifContent", false);
  baseInfo_ = DuiFindChild(content_, u"UifBaseInfo", false);
  phones_ = DuiFindChild(content_, u"LisPhones", false);
  custom_ = DuiFindChild(content_, u"UifCustomPhone", false);
  head_ = DuiFindChild(baseInfo_, u"LgoHead", true);
  state_ = DuiFindChild(baseInfo_, u"LgoState", true);
  name_ = DuiFindChild(baseInfo_, u"StaName", false);
  phone_ = DuiFindChild(baseInfo_, u"StaPhone", false);
  selected_ = DuiFindChild(baseInfo_, u"RdbSelected", false);
  customPhone_ = DuiFindChild(custom_, u"StaPhone", false);
  customEdit_ = DuiFindChild(custom_, u"EdtPhone", false);
  customSelect_ = DuiFindChild(custom_, u"RdbSelect", false);
  bottom_ = DuiFindChild(back_, u"UifBottom", false);
  confirm_ = DuiFindChild(bottom_, u"BtnConfirm", false);
  cancel_ = DuiFindChild(bottom_, u"BtnCancel", false);
  // Taken before OnInitDialog enlarges the window, as the base for the new height.
  templateHeight_ = GetWindowRect().Height();
  SetDefaultButton(confirm_);
  return 0;
}

BOOL CConfEditUserForm::OnInitDialog() {
  CDialog::OnInitDialog();
  SetHeadImage(head_, entry_->jid);
  SetPresenceImage(state_, entry_->jid);
  DuiSetText(name_, entry_->name);
  // The short form is only for display; OnConfirm turns it back with ToFullExtension and the same
  // jid.
  const CString shortPhone = ToShortExtension(entry_->phone, entry_->jid);
  DuiSetText(phone_, shortPhone);
  DuiSetCheckState(selected_, 1);
  DuiSetText(customPhone_, kCustom);
  DuiSetVisible(customEdit_, false);
  auto* org = GetModule<ICtrl_Org>();
  // Without a jid or a matching contact no further numbers are added from the directory.
  const OrgMember* member = org && !entry_->jid.IsEmpty() ? org->GetMember(entry_->jid) : nullptr;
  if (member) {
    DuiSetRedraw(phones_, false);
    DuiRemoveAllItems(phones_);
    const CString candidates[] = {GetContactExtension(*member, 1), GetContactMobile(*member),
                                  GetContactShortMobile(*member), GetContactPhone(*member),
                                  GetContactPhone2(*member)};
    for (const CString& number : candidates) {
      // The current number already has its own row, and the contact may hold it in either the full
      // or the short form, so both are compared.
      if (number.IsEmpty() || number == entry_->phone || number == shortPhone) continue;
      if (std::find(entry_->usedNumbers.begin(), entry_->usedNumbers.end(), number) !=
          entry_->usedNumbers.end())
        continue;
      // Two fields of a contact can hold the same number; it gets one row.
      if (DuiFindItem(phones_, number)) continue;
      ISkinObjResBase* row = DuiGetItem(phones_, DuiInsertItem(phones_, 0, number));
      DuiSetText(DuiFindChild(row, u"StaPhone", true), number);
    }
    DuiSetRedraw(phones_, true);
    DuiRefresh(phones_);
  }
  // The window grows by one row height for each further number.
  const int rows = DuiGetCount(phones_);
  if (rows > 0) {
    const int rowHeight = DuiGetRect(DuiGetItem(phones_, 0)).Height();
    const RECT r = GetWindowRect();
    // The first row's height stands for all of them: a template 300 high with three rows of 40
    // gives 420.
    MoveWindow(r.left, r.top, r.Width(), templateHeight_ + rows * rowHeight, false);
  }
  SetFormIcons(GetSafeHwnd());
  SetWindowText(DuiGetText(staTitle_));
  // Centred only now, so that the final height counts.
  CenterWindow();
  // Posted rather than called, so the hook runs from the message loop after this method has
  // returned.
  if (g_shownHook) (void)PostMessage(kShownMessage);
  return TRUE;
}

// Only cancels the dialog; ShowConfEditUserForm deletes the object once DoModal returns, so it
// must not be deleted here.
void CConfEditUserForm::OnLogout(int) { OnCancel(); }

void CConfEditUserForm::EndCustomEdit() {
  const CString typed = DuiGetText(customEdit_);
  // The label shows the typed number, or the placeholder if nothing was typed. OnConfirm reads the
  // edit and not this label, so the placeholder cannot be taken for a number.
  DuiSetText(customPhone_, typed.IsEmpty() ? CString(kCustom) : typed);
  DuiSetVisible(customPhone_, true);
  DuiSetVisible(customEdit_, false);
}

// The radios sit in different rows: one checked at a time across all of them.
void CConfEditUserForm::ChooseOnly(ISkinObjResBase* radio) {
  // Each radio is set anew, the clicked one included. Choosing the second listed number clears
  // selected_, customSelect_ and row 0, and checks row 1.
  DuiSetCheckState(selected_, radio == selected_ ? 1 : 0);
  DuiSetCheckState(customSelect_, radio == customSelect_ ? 1 : 0);
  for (int i = 0; i < DuiGetCount(phones_); ++i) {
    ISkinObjResBase* box = DuiFindChild(DuiGetItem(phones_, i), u"RdbSelect", true);
    DuiSetCheckState(box, box == radio ? 1 : 0);
  }
}

void CConfEditUserForm::OnConfirm() {
  CString chosen;
  if (DuiGetCheckState(selected_) == 1) {
    chosen = DuiGetText(phone_);
  } else if (DuiGetCheckState(customSelect_) == 1) {
    chosen = DuiGetText(customEdit_);
  } else {
    for (int i = 0; i < DuiGetCount(phones_); ++i) {
      ISkinObjResBase* row = DuiGetItem(phones_, i);
      if (DuiGetCheckState(DuiFindChild(row, u"RdbSelect", true)) == 1) {
        chosen = DuiGetText(DuiFindChild(row, u"StaPhone", true));
        break;
      }
    }
  }
  // If the custom radio is checked but nothing was typed, the old phone stays and the dialog still
  // ends through OnOK.
  if (!chosen.IsEmpty()) entry_->phone = ToFullExtension(chosen, entry_->jid);
  OnOK();
}

void CConfEditUserForm::OnClick(ISkinObjResBase* element) {
  if (element == confirm_) {
    OnConfirm();
  } else if (element == close_ || element == cancel_) {
    OnCancel();
  } else if (element == selected_ || element == customSelect_) {
    ChooseOnly(element);
  } else if (element == customPhone_) {
    DuiSetVisible(customPhone_, false);
    DuiSetVisible(customEdit_, true);
    DuiSetFocus(customEdit_);
    // With the old text selected, typing replaces it at once.
    DuiSelectAll(customEdit_);
  }
}

void CConfEditUserForm::OnListNotify(const DUINotify* notify) {
  // Radios inside list rows report here and not through OnClick. The notification gives the row
  // and the child's name, so the radio itself is looked up again for ChooseOnly.
  if (notify->pItem && notify->eDuiMsgId == DUILIST_CHILDCLICK && notify->childName == u"RdbSelect")
    ChooseOnly(DuiFindChild(notify->pItem, u"RdbSelect", true));
}

LRESULT CConfEditUserForm::OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case kShownMessage:
      if (g_shownHook) g_shownHook(this);
      return 0;
    case DUISM_EDITKILLFOCUS:
      // wParam carries the element that lost the focus; other edits are ignored.
      if (reinterpret_cast<ISkinObjResBase*>(wParam) == customEdit_) EndCustomEdit();
      return 0;
    default:
      return CSkinForm::OnFormMessage(msg, wParam, lParam);
  }
}
