/*
 * Shows the user's own card in a single window and saves what is edited there. Fill copies the
 * organisation record into buttons. Each editable value is a button paired with a hidden edit:
 * BeginFieldEdit swaps the edit in, EndFieldEdit swaps the button back and, if the text changed,
 * calls SaveProfile. That reads the buttons, changes a copy of the record and sends it off, with
 * `saving_` marking the record change that is expected in return. The timers end that wait and
 * animate the save tip.
 */
#include "ui/dialogs/profile/CPersonalInfoForm.h"

#include <algorithm>
#include <vector>

#include "core/module/ModuleRegistry.h"
#include "org/ctrl/ICtrl_Org.h"
#include "platform/skin/SkinHelpers.h"
#include "session/records/SessionRecords.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "ui/dialogs/avatar/CSetPhotoForm.h"
#include "ui/dialogs/password/CPasswordSetForm.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/UIUtilities.h"
#include "ui/shell/common/WindowOpeners.h"

namespace {

// The open window, or null. The constructor sets it; CloseForm and the destructor clear it.
CPersonalInfoForm* g_profile = nullptr;

// The login's own id stands in while the organisation module is absent or has no id yet.
CString OwnJid() {
  if (auto* org = GetModule<ICtrl_Org>()) {
    const CString jid = org->GetMyJid();
    if (!jid.IsEmpty()) return jid;
  }
  return CurrentLoginInfo().BareJid;
}

const OrgMember* OwnRecord(const CString& jid) {
  auto* org = GetModule<ICtrl_Org>();
  return org ? org->GetMember(jid) : nullptr;
}

// Decides alike which rows react to a click and which take part in the Tab order.
bool Editable(int kind) {
  return kind == CPersonalInfoForm::kPhone || kind == CPersonalInfoForm::kPhone2;
}

// The index of the n-th office phone (work and voice) of the card, -1 when missing.
int OfficePhoneIndex(const Contact& card, int n) {
  // `n` counts down only on entries that have all the work and voice bits. With a mobile number
  // followed by two office phones, n = 1 passes index 1 and returns 2.
  for (size_t i = 0; i < card.Tels().size(); ++i) {
    if ((card.Tels()[i].Kind & kTelWorkVoice) == kTelWorkVoice && n-- == 0)
      return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

void CPersonalInfoForm::ShowPersonalInfoForm() {
  // A second call only raises the window, so an edit under way is kept.
  if (g_profile) {
    RaiseWindow(g_profile);
    return;
  }
  auto* form = new CPersonalInfoForm(OwnJid());
  if (!form->Create(kTemplateId, nullptr)) {
    // The constructor has already set `g_profile`; CloseForm clears it along with deleting the
    // form.
    form->CloseForm();
    return;
  }
  form->ShowWindow(SW_SHOW);
  form->SetForegroundWindow();
}

CPersonalInfoForm* CPersonalInfoForm::Existing() { return g_profile; }

// The first change after a save is taken as that save's echo. The window shows those values
// already, and Fill would rebuild the rows and lose an edit under way. Any other change refills
// the window.
void CPersonalInfoForm::OnOwnRecordChanged() {
  if (!g_profile) return;
  if (g_profile->saving_) {
    g_profile->saving_ = false;
    g_profile->KillTimer(kSaveGuardTimer);
    return;
  }
  g_profile->Fill();
}

void CPersonalInfoForm::FillPersonalInfo() {
  if (g_profile) g_profile->Fill();
}

CPersonalInfoForm::CPersonalInfoForm(const CString& ownJid)
    : CSkinForm(kFormName, kTemplateId, nullptr), jid_(ownJid) {
  SetStyle(kAppWindow);
  g_profile = this;
  if (auto* session = GetModule<ICtrl_UserSession>())
    session->OnLogout.Connect(MakeDelegate(this, &CPersonalInfoForm::OnLogout));
}

// The logout signal must be disconnected before the object goes, or it would call into a deleted
// form. The input filters are keyed by the window handle, so they are unregistered while the
// window still exists.
CPersonalInfoForm::~CPersonalInfoForm() {
  if (auto* session = GetModule<ICtrl_UserSession>())
    session->OnLogout.Disconnect(MakeDelegate(this, &CPersonalInfoForm::OnLogout));
  EditInputFilter::UnregisterDialog(GetSafeHwnd());
  DestroyWindow();
  // CloseForm may have cleared the pointer earlier and a newer window may have set it since; that
  // one is left alone.
  if (g_profile == this) g_profile = nullptr;
}

// Rows are found by the kind in their tag, not by position; null when the list has no such row.
ISkinObjResBase* CPersonalInfoForm::RowOf(int kind) const {
  for (int i = 0; i < DuiGetCount(list_); ++i) {
    ISkinObjResBase* item = DuiGetItem(list_, i);
    if (DuiGetItemTag(item) == kind) return item;
  }
  return nullptr;
}

// Looks up only the elements that live as long as the form. The contact rows are replaced by each
// Fill and have to be found again through RowOf.
int CPersonalInfoForm::OnFormCreated() {
  ISkinObjResBase* back = DuiFindChild(Root(), u"UifBack", false);
  ISkinObjResBase* title = DuiFindChild(back, u"UifTitle", false);
  ISkinObjResBase* image = DuiFindChild(title, u"UifImage", false);
  head_ = DuiFindChild(title, u"LgoHead", true);
  headButton_ = DuiFindChild(title, u"BtnHead", true);
  sex_ = DuiFindChild(title, u"SexLogo", true);
  name_ = DuiFindChild(title, u"StaName", false);
  company_ = DuiFindChild(title, u"StaCompany", false);
  department_ = DuiFindChild(title, u"StaDepartment", false);
  close_ = DuiFindChild(image, u"BtnClose", false);
  min_ = DuiFindChild(image, u"BtnMin", false);
  ISkinObjResBase* content = DuiFindChild(back, u"UifContent", false);
  ISkinObjResBase* english = DuiFindChild(content, u"UifEnglishName", false);
  englishButton_ = DuiFindChild(english, u"BtnEnglishName", false);
  englishEdit_ = DuiFindChild(english, u"EdtEnglishName", false);
  ISkinObjResBase* signature = DuiFindChild(content, u"UifSignature", false);
  signatureButton_ = DuiFindChild(signature, u"BtnSignature", false);
  signatureEdit_ = DuiFindChild(signature, u"EdtSignature", false);
  list_ = DuiFindChild(content, u"LisContactInfo", false);
  password_ =
      DuiFindChild(DuiFindChild(content, u"UifPasswordSet", false), u"BtnPasswordSet", false);
  saveTip_ = DuiFindChild(content, u"StaSaveTip", false);
  conversation_ = DuiFindChild(DuiFindChild(back, u"UifBottom", false), u"BtnConversation", false);
  return 0;
}

BOOL CPersonalInfoForm::OnInitDialog() {
  DuiSetOpacity(saveTip_, 0);
  // Shows the record already held, then asks for the card. The request carries an empty delegate,
  // so fresh data reaches the window through OnOwnRecordChanged or FillPersonalInfo.
  Fill();
  if (auto* org = GetModule<ICtrl_Org>()) org->RequestVCard(jid_, 1, ResultDelegate(), nullptr);
  SetIconFromSkin(u"app_icon");
  SetWindowText(u"个人信息");
  CenterWindow(true);
  return TRUE;
}

// Takes the English name from its button, not from the record, so that button must be set first.
// With the English name Ann the line is the display name followed by （Ann）.
CString CPersonalInfoForm::NameLine() const {
  CString name = GetDisplayName(jid_);
  const CString english = DuiGetText(englishButton_);
  if (!english.IsEmpty()) name += u"（" + english + u"）";
  return name;
}

// Rebuilds the whole window from the record; without a record the texts are empty and the rows
// still appear.
void CPersonalInfoForm::Fill() {
  const OrgMember* me = OwnRecord(jid_);
  CString english, company, departments, title, signature;
  CString values[kRowCount];
  int gender = 0;
  if (me) {
    english = GetContactEnglishName(*me);
    company = GetContactOrgName(*me);
    departments = GetMemberDepartments(*me);
    title = GetContactTitle(*me);
    gender = GetContactGender(*me);
    signature = GetSignature(*me, 0);
    values[kExtension] = GetContactExtension(*me, 1);
    values[kMobile] = GetContactMobile(*me);
    values[kShortMobile] = GetContactShortMobile(*me);
    values[kPhone] = GetContactPhone(*me);
    values[kPhone2] = GetContactPhone2(*me);
    values[kEmail] = GetContactEmail(*me);
  }
  DuiSetText(englishButton_, english);
  DuiSetText(signatureButton_, signature);
  // Must follow the English name button's text, which NameLine reads.
  DuiSetText(name_, NameLine());
  CString companyLine = company + u" " + departments;
  if (!title.IsEmpty()) companyLine += u" " + title;
  DuiSetText(company_, companyLine);
  if (gender == 1 || gender == 2) {
    SetCardGenderImage(gender, sex_);
  } else {
    DuiSetImage(sex_, nullptr);
  }
  SetHeadImage(head_, jid_);

  // Indexed by row kind like `values`; a new kind needs an entry in both.
  static const char16_t* kLabels[kRowCount] = {u"Zalvo",    u"手    机", u"短    号",
                                               u"电    话", u"电    话", u"邮    箱"};
  SkinImageCache* images = SkinImageCache::Instance();
  DuiSetRedraw(list_, false);
  DuiRemoveAllItems(list_);
  for (int kind = 0; kind < kRowCount; ++kind) {
    CString key;
    key.Format(u"%d", kind);
    ISkinObjResBase* item = DuiGetItem(list_, DuiInsertItem(list_, Editable(kind) ? 1 : 0, key));
    if (!item) continue;
    // RowOf, EditOrder and OnListNotify recognise the row by this tag.
    DuiSetItemTag(item, kind);
    DuiSetImage(DuiFindChild(item, u"LgoIcon", true),
                images->ByName(kind == kEmail ? u"btn_contactsinfo_email_normal"
                                              : u"btn_main_call_normal_graphics"));
    DuiSetText(DuiFindChild(item, u"StaDescribe", true), kLabels[kind]);
    DuiSetText(DuiFindChild(item, u"BtnContent", true), values[kind]);
    ISkinObjResBase* edit = DuiFindChild(item, u"EdtContent", true);
    DuiSetText(edit, values[kind]);
    DuiSetVisible(edit, false);
  }
  DuiSetRedraw(list_, true);
  DuiRelayout(list_);
  // The phone edits were just created anew, so the filters registered for the former ones no
  // longer apply.
  RegisterFilters();
  const RECT r = GetWindowRect();
  // Position and width stay; the height follows the number of rows.
  MoveWindow(r.left, r.top, r.Width(), kBaseHeight + kRowHeight * DuiGetCount(list_), false);
}

void CPersonalInfoForm::RegisterFilters() {
  const HWND self = GetSafeHwnd();
  // Fill runs many times for one window; dropping the former registrations keeps them from piling
  // up.
  EditInputFilter::UnregisterDialog(self);
  const int all = EditInputFilter::kList | EditInputFilter::kCjk | EditInputFilter::kLetters |
                  EditInputFilter::kDigits;
  EditInputFilter::Register(self, englishEdit_, all, {u'\b', u'\r', u'_'}, false);
  EditInputFilter::Register(self, signatureEdit_, all, {u'"', u'&', u'\'', u'<', u'>'}, true);
  for (int kind : {kPhone, kPhone2}) {
    EditInputFilter::Register(self, DuiFindChild(RowOf(kind), u"EdtContent", true),
                              EditInputFilter::kList | EditInputFilter::kDigits,
                              {u'\b', u'\r', u'-'}, false);
  }
}

// The button holds the current value, so the edit starts from it, fully selected: typing replaces
// the text. A null on either side, such as ButtonOf's answer for an unknown edit, does nothing.
void CPersonalInfoForm::BeginFieldEdit(ISkinObjResBase* button, ISkinObjResBase* edit) {
  if (!button || !edit) return;
  DuiSetText(edit, DuiGetText(button));
  DuiSetVisible(button, false);
  DuiSetVisible(edit, true);
  DuiSetFocus(edit);
  DuiSelectAll(edit);
}

// The way back from an edit to its button. Null for edits that are not editable here; EndFieldEdit
// relies on that to ignore them.
ISkinObjResBase* CPersonalInfoForm::ButtonOf(ISkinObjResBase* edit) const {
  if (!edit) return nullptr;
  if (edit == englishEdit_) return englishButton_;
  if (edit == signatureEdit_) return signatureButton_;
  for (int kind : {kPhone, kPhone2}) {
    ISkinObjResBase* row = RowOf(kind);
    if (DuiFindChild(row, u"EdtContent", true) == edit)
      return DuiFindChild(row, u"BtnContent", true);
  }
  return nullptr;
}

void CPersonalInfoForm::EndFieldEdit(ISkinObjResBase* edit) {
  ISkinObjResBase* button = ButtonOf(edit);
  // Return, Tab and the loss of focus all lead here, possibly more than once for the same edit.
  // Once the edit is hidden, a further call does nothing.
  if (!button || !DuiIsVisible(edit)) return;
  // Read before the button takes the new text; the comparison below saves only a real change.
  const CString before = DuiGetText(button);
  const CString text = DuiGetText(edit);
  DuiSetText(button, text);
  DuiSetVisible(edit, false);
  DuiSetVisible(button, true);
  if (text != before) SaveProfile();
}

// The Tab order: English name, signature, then the phone rows as they stand in the list.
std::vector<ISkinObjResBase*> CPersonalInfoForm::EditOrder() const {
  std::vector<ISkinObjResBase*> order = {englishEdit_, signatureEdit_};
  for (int i = 0; i < DuiGetCount(list_); ++i) {
    ISkinObjResBase* item = DuiGetItem(list_, i);
    if (Editable(DuiGetItemTag(item))) order.push_back(DuiFindChild(item, u"EdtContent", true));
  }
  return order;
}

ISkinObjResBase* CPersonalInfoForm::EditInProgress() const {
  for (ISkinObjResBase* edit : EditOrder())
    if (DuiHasFocus(edit) || DuiIsVisible(edit)) return edit;
  return nullptr;
}

// Reads the buttons, which EndFieldEdit has updated by now. Working on a copy of the full record
// carries along the fields this window does not edit.
void CPersonalInfoForm::SaveProfile() {
  auto* org = GetModule<ICtrl_Org>();
  const OrgMember* me = OwnRecord(jid_);
  if (!org || !me) return;
  OrgMember copy = *me;
  const CString english = DuiGetText(englishButton_);
  const CString signature = DuiGetText(signatureButton_);
  const CString phone = DuiGetText(DuiFindChild(RowOf(kPhone), u"BtnContent", true));
  const CString phone2 = DuiGetText(DuiFindChild(RowOf(kPhone2), u"BtnContent", true));
  DuiSetText(name_, NameLine());
  copy.SetEnglishName(english);
  copy.WorkInfo.Edit().Note = signature;
  int first = OfficePhoneIndex(copy, 0);
  if (first >= 0) {
    // The entry keeps its own kind, which may hold more bits than work and voice.
    copy.SetTel(static_cast<size_t>(first),
                TelEntry{copy.Tels()[static_cast<size_t>(first)].Kind, phone});
  } else if (!phone.IsEmpty() || !phone2.IsEmpty()) {
    // Added even when only the second phone is filled, to hold the first place. With phone empty
    // and phone2 "200", an empty entry goes in first and "200" becomes the second office phone.
    copy.AddTel(TelEntry{kTelWorkVoice, phone});
  }
  // Searched only now, because the step above may have added an entry.
  const int second = OfficePhoneIndex(copy, 1);
  if (second >= 0) {
    copy.SetTel(static_cast<size_t>(second),
                TelEntry{copy.Tels()[static_cast<size_t>(second)].Kind, phone2});
  } else if (!phone2.IsEmpty()) {
    copy.AddTel(TelEntry{kTelWorkVoice, phone2});
  }
  // Set before the card is sent, so that a record change reported during the call is already
  // recognised as the echo.
  saving_ = true;
  // If no record change arrives within 10 seconds the flag is dropped, and the next change refills
  // the window again.
  SetTimer(kSaveGuardTimer, 10000);
  org->SetVCard(copy, picturePath_);
  // A save during a running tip only raises the count; the timer goes on and shows the tip once
  // more afterwards.
  if (pendingTips_ == 0) SetTimer(kTipTimer, 100);
  ++pendingTips_;
}

void CPersonalInfoForm::OnTimer(UINT_PTR id) {
  if (id == kSaveGuardTimer) {
    saving_ = false;
    KillTimer(kSaveGuardTimer);
    return;
  }
  if (id != kTipTimer) return;
  const int t = ++tipTick_;
  // One run is ten ticks of 100 ms: opacity 85, 170, 255, then 255 up to tick 7, then 170, 85 and
  // 0.
  const int alpha = t <= 3 ? t * 255 / 3 : t <= 7 ? 255 : (10 - t) * 85;
  DuiSetOpacity(saveTip_, alpha);
  DuiSetVisible(saveTip_, false);
  DuiSetVisible(saveTip_, true);
  if (t < 10) return;
  tipTick_ = 0;
  // One run per save: two saves close together give 20 ticks before the timer stops.
  if (--pendingTips_ <= 0) {
    pendingTips_ = 0;
    KillTimer(kTipTimer);
  }
}

// Deletes the form, so callers must not touch it afterwards. `closing_` stops a second entry while
// the window is being destroyed, and `g_profile` is cleared first so that nobody is handed a form
// on its way out.
void CPersonalInfoForm::CloseForm() {
  if (closing_) return;
  closing_ = true;
  EditInputFilter::UnregisterDialog(GetSafeHwnd());
  if (g_profile == this) g_profile = nullptr;
  DestroyAndDelete();
}

void CPersonalInfoForm::OnLogout(int) { CloseForm(); }

void CPersonalInfoForm::OnClick(ISkinObjResBase* element) {
  if (!element) return;
  if (element == close_) {
    CloseForm();
  } else if (element == min_) {
    ShowWindow(SW_MINIMIZE);
  } else if (element == englishButton_) {
    BeginFieldEdit(englishButton_, englishEdit_);
  } else if (element == signatureButton_) {
    BeginFieldEdit(signatureButton_, signatureEdit_);
  } else if (element == conversation_) {
    const CString jid = jid_;
    if (GetWindowOpeners().singleChat) GetWindowOpeners().singleChat(jid);
    CloseForm();
  } else if (element == password_) {
    // A successful change logs out, which closes this window while the dialog runs:
    // nothing of it is touched afterwards.
    CPasswordSetForm::ShowPasswordSetForm(GetSafeHwnd());
  } else if (element == headButton_) {
    const CString path = CSetPhotoForm::ShowSetPhotoForm(GetSafeHwnd());
    if (path.IsEmpty()) return;
    // Stays set, so later saves of a text field pass the same path again.
    picturePath_ = path;
    DuiSetImageFile(head_, path);
    SaveProfile();
  }
}

// Only a click on a row's value button counts, and only in the editable rows.
void CPersonalInfoForm::OnListNotify(const DUINotify* notify) {
  if (!notify || notify->pList != list_ || notify->eDuiMsgId != DUILIST_CHILDCLICK ||
      notify->childName != u"BtnContent") {
    return;
  }
  ISkinObjResBase* item = DuiGetItem(list_, notify->iItem);
  if (!item || !Editable(DuiGetItemTag(item))) return;
  BeginFieldEdit(DuiFindChild(item, u"BtnContent", true), DuiFindChild(item, u"EdtContent", true));
}

BOOL CPersonalInfoForm::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_KEYDOWN) {
    if (msg->wParam == VK_ESCAPE) {
      CloseForm();
      return TRUE;
    }
    if (msg->wParam == VK_RETURN) {
      // Only the focused edit is finished; the key is consumed even when there is none.
      for (ISkinObjResBase* edit : EditOrder())
        if (DuiHasFocus(edit)) EndFieldEdit(edit);
      return TRUE;
    }
    if (msg->wParam == VK_TAB) {
      const std::vector<ISkinObjResBase*> order = EditOrder();
      ISkinObjResBase* current = EditInProgress();
      auto it = std::find(order.begin(), order.end(), current);
      // Without an edit under way Tab opens the first field. Otherwise it moves on and wraps: with
      // four fields, from index 3 it goes to (3 + 1) % 4 = 0.
      size_t next = 0;
      if (current && it != order.end()) {
        next = static_cast<size_t>(it - order.begin() + 1) % order.size();
        // May save. `saving_` keeps the echo of that save from rebuilding the rows, whose edits
        // `order` still points to.
        EndFieldEdit(current);
      }
      ISkinObjResBase* edit = order[next];
      BeginFieldEdit(ButtonOf(edit), edit);
      return TRUE;
    }
  }
  // Remaining messages go through the input filters; TRUE means the message is consumed.
  return EditInputFilter::PreTranslate(*msg) ? TRUE : FALSE;
}

LRESULT CPersonalInfoForm::OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case DUISM_EDITKILLFOCUS:
      // wParam carries the edit that lost the focus; leaving a field by mouse therefore saves it
      // just as Return does.
      EndFieldEdit(reinterpret_cast<ISkinObjResBase*>(wParam));
      return 0;
    case WM_TIMER:
      OnTimer(wParam);
      return 0;
    case WM_CLOSE:
      // Closing from the system takes the same path as the close button, so the form is also
      // deleted.
      CloseForm();
      return 0;
    default:
      return CSkinForm::OnFormMessage(msg, wParam, lParam);
  }
}
