/*
 * Keeps one window per key that lists the stored calls of a member or a bare number. A map from
 * key to form lets a second request for the same key raise the open window. OnInitDialog fills the
 * header and the list; after that, hover notices and a 100 ms timer decide which row shows its
 * call button. Escape, the close button, WM_CLOSE, logout and the chat button end in CloseForm,
 * which deletes the form, so nothing may use it afterwards.
 */
#include "ui/windows/call/CallRecordForm.h"

#include "core/module/ModuleRegistry.h"
#include "platform/skin/SkinHelpers.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "telephony/agent/AgentHelpers.h"
#include "telephony/call/IStorage_Call.h"
#include "ui/shell/common/CallRecordText.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/WindowOpeners.h"

namespace {
std::map<CString, CCallRecordForm*>& Forms() {
  static std::map<CString, CCallRecordForm*> forms;
  return forms;
}
}  // namespace

CCallRecordForm* CCallRecordForm::FindCallRecordForm(const CString& key) {
  auto it = Forms().find(key);
  return it == Forms().end() ? nullptr : it->second;
}

CCallRecordForm* CCallRecordForm::ShowCallRecordForm(const CString& key) {
  CCallRecordForm* form = FindCallRecordForm(key);
  if (form) {
    RaiseWindow(form);
    return form;
  }
  form = new CCallRecordForm(key);
  if (!form->Create(kTemplateId, nullptr)) {
    // The destructor takes the entry made by the constructor out of the map again, so a later
    // lookup cannot find the deleted form.
    delete form;
    return nullptr;
  }
  form->ShowWindow(SW_SHOW);
  form->SetForegroundWindow();
  return form;
}

// A key without '@' is a bare number: for "8001" Find gives -1, so isNumber_ is true and the
// header, the query and the row template follow the number branch.
CCallRecordForm::CCallRecordForm(const CString& key)
    : CSkinForm(kFormName, kTemplateId, nullptr), key_(key), isNumber_(key.Find(u'@') < 0) {
  Forms().emplace(key_, this);  // an open window of the key keeps its entry
  session_ = GetModule<ICtrl_UserSession>();
  store_ = GetModule<IStorage_Call>();
  if (session_) session_->OnLogout.Connect(MakeDelegate(this, &CCallRecordForm::OnLogout));
}

// Repeats the removal done in CloseForm, because a form whose Create failed is deleted without
// passing through there. The entry is erased only when it points to this form, since another form
// may own the key.
CCallRecordForm::~CCallRecordForm() {
  if (session_) session_->OnLogout.Disconnect(MakeDelegate(this, &CCallRecordForm::OnLogout));
  auto it = Forms().find(key_);
  if (it != Forms().end() && it->second == this) Forms().erase(it);
  KillTimer(kHoverTimer);
  DestroyWindow();
}

void CCallRecordForm::OnLogout(int) { CloseForm(); }

// The map entry goes first, so a lookup during the teardown does not return a dying form.
// DestroyAndDelete stays last because the object is gone after it.
void CCallRecordForm::CloseForm() {
  auto it = Forms().find(key_);
  if (it != Forms().end() && it->second == this) Forms().erase(it);
  OnCancel();
  DestroyAndDelete();
}

BOOL CCallRecordForm::OnInitDialog() {
  CDialog::OnInitDialog();
  FillHeader();
  FillList();
  SetIconFromSkin(u"app_icon");
  SetWindowText(u"通话详情");
  return TRUE;
}

void CCallRecordForm::FillHeader() {
  CString name;
  CString description;
  if (isNumber_) {
    name = key_;
  } else {
    name = GetDisplayName(key_);
    const CString extension = GetExtensionByJid(key_, 1);
    // A member "Li" with extension 8001 reads "Li（8001）"; without an extension the brackets are
    // left out.
    if (!extension.IsEmpty()) name += u"（" + extension + u"）";
    description = GetMemberDepartmentName(key_) + u"  " + GetShortExtensionByJid(key_);
  }
  ISkinObjResBase* title =
      DuiFindChild(DuiFindChild(Root(), u"UifBack", false), u"UifTitle", false);
  DuiSetText(DuiFindChild(title, u"StaName", false), name);
  DuiSetText(DuiFindChild(title, u"StaDescribe", false), description);
  SetHeadImage(DuiFindChild(title, u"LgoHead", true), isNumber_ ? CString() : key_);
  DuiSetVisible(DuiFindChild(title, u"LgoState", true), false);
  DuiSetVisible(Element(u"BtnConversation"), !isNumber_ && !IsMyself(key_));
}

void CCallRecordForm::FillList() {
  std::vector<CallStateInfo> records;
  if (store_) {
    if (isNumber_) {
      store_->GetByContactAndNumber(CString(), key_, records);
    } else {
      store_->GetByContact(key_, records);
    }
  }
  if (!CallGatewayEnabled()) RemoveNonExtensionRecords(records);
  const CString row = isNumber_ ? CString(u"UifUnknow") : CString(u"UifNormal");
  // The rows are about to be removed, so the pointer to the hovered one must be dropped first or
  // it would dangle.
  hover_ = nullptr;
  ISkinObjResBase* list = Element(u"LisRecord");
  DuiSetRedraw(list, false);
  DuiRemoveAllItems(list);
  SkinImageCache* images = SkinImageCache::Instance();
  for (const CallStateInfo& record : records) {
    ISkinObjResBase* item = DuiInsertItemFromTemplate(list, row, record.Id);
    if (!item) continue;
    if (images)
      DuiSetImage(DuiFindChild(item, u"LgoState", true),
                  images->ByName(CallTypeImageName(record.Type)));
    // Works on a copy, as the prefix is stripped in place. The stripped text in StaNumber is also
    // what the call button dials later.
    CString number = record.Number;
    StripDialPrefix(number);
    DuiSetText(DuiFindChild(item, u"StaNumber", true), number);
    DuiSetText(DuiFindChild(item, u"StaDescribe", true), FormatCallDuration(record.TimeLen));
    DuiSetText(DuiFindChild(item, u"StaTime", true), FormatCallRecordTime(record.StartTime));
    DuiSetVisible(DuiFindChild(item, u"BtnCall", true), false);
  }
  DuiSetRedraw(list, true);
  DuiRefresh(list);
}

// The call button and the start time swap visibility, so the previous row is restored before the
// new one changes. A null row only restores the old one and stops the timer.
void CCallRecordForm::SetHover(ISkinObjResBase* row) {
  if (hover_) {
    DuiSetVisible(DuiFindChild(hover_, u"BtnCall", true), false);
    DuiSetVisible(DuiFindChild(hover_, u"StaTime", true), true);
  }
  hover_ = row;
  if (!row) {
    KillTimer(kHoverTimer);
    return;
  }
  DuiSetVisible(DuiFindChild(row, u"BtnCall", true), true);
  DuiSetVisible(DuiFindChild(row, u"StaTime", true), false);
  SetTimer(kHoverTimer, 100);
}

// Hover notices name the row entered; this poll finds out when the cursor has left it. Right and
// bottom edges count as outside: with left 10 and right 200, x = 199 keeps the hover and x = 200
// ends it.
void CCallRecordForm::OnHoverTimer() {
  if (!hover_) {
    KillTimer(kHoverTimer);
    return;
  }
  const RECT r = DuiGetScreenRect(hover_);
  const POINT p = DuiGetCursorPos();
  if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) return;
  SetHover(nullptr);
}

void CCallRecordForm::OnListNotify(const DUINotify* n) {
  if (!n || n->pList != Element(u"LisRecord") || !n->pItem) return;
  if (n->eDuiMsgId == DUILIST_HOVER) {
    if (n->pItem != hover_) SetHover(n->pItem);
  } else if (n->eDuiMsgId == DUILIST_CHILDCLICK && n->childName == u"BtnCall") {
    DialNumber(DuiGetText(DuiFindChild(n->pItem, u"StaNumber", true)), GetSafeHwnd());
  }
}

BOOL CCallRecordForm::PreTranslateMessage(MSG* msg) {
  if (msg->message != WM_KEYDOWN) return FALSE;
  if (msg->wParam == VK_ESCAPE) {
    CloseForm();
    return TRUE;
  }
  // Return is swallowed so that it does not reach the dialog's own key handling.
  return msg->wParam == VK_RETURN ? TRUE : FALSE;
}

void CCallRecordForm::OnClick(ISkinObjResBase* element) {
  if (element == Element(u"BtnClose")) {
    CloseForm();
  } else if (element == Element(u"BtnConversation")) {
    const CString key = key_;
    if (const auto& open = GetWindowOpeners().singleChat) open(key);
    CloseForm();
  }
}

LRESULT CCallRecordForm::OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_TIMER:
      if (wParam == kHoverTimer) OnHoverTimer();
      return 0;
    case WM_CLOSE:
      CloseForm();
      return 0;
    default:
      return CSkinForm::OnFormMessage(msg, wParam, lParam);
  }
}
