/*
 * Shows one contact card per JID and keeps the open ones in a shared map. The constructor enters a
 * card in the map and ShowContactsInfoForm raises an entered card instead of making a second. Fill
 * rebuilds the texts, pictures and rows from the directory, and can be run again on an open card.
 * The close button, Escape, WM_CLOSE, logout and CloseAll lead to CloseForm, which takes the card
 * out of the map and has it delete itself, so nothing may use the card afterwards.
 */
#include "ui/dialogs/contact/CContactsInfoForm.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <vector>

#include "core/module/ModuleRegistry.h"
#include "org/ctrl/ICtrl_Org.h"
#include "platform/skin/SkinHelpers.h"
#include "session/records/SessionRecords.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "session/usersession/IData_UserSession.h"
#include "ui/dialogs/imageview/ImageViewer.h"
#include "ui/shell/agents/ConversationAgent.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/common/WindowOpeners.h"

namespace {

// Holds plain pointers and owns none of them: a card adds itself when constructed and is taken out
// by CloseForm or the destructor.
std::map<CString, CContactsInfoForm*>& Map() {
  static std::map<CString, CContactsInfoForm*> cards;
  return cards;
}

QString InfoQ(const CString& s) { return QString::fromUtf16(s.GetString(), s.GetLength()); }

// Without a session module the gateway counts as off, and Fill then hides the call buttons of the
// phone rows.
bool VoiceGatewayOn() {
  auto* session = GetModule<IData_UserSession>();
  return session && IsVoiceGatewayEnabled(session->GetTenementInfo());
}

// A JID names a file of the user's folder: one that could leave it gets none.
bool SafeFileName(const CString& jid) {
  return !jid.IsEmpty() && jid.Find(u'/') < 0 && jid.Find(u'\\') < 0 && jid.Find(u"..") < 0;
}

// One line of the list. mail chooses between the mail and the call button, button whether it is
// visible; a row without one still shows its value.
struct Row {
  const char16_t* label;
  CString value;
  bool mail;
  bool button;
};

}  // namespace

HWND CContactsInfoForm::ShowContactsInfoForm(const CString& jid) {
  if (CContactsInfoForm* card = FindContactsInfoForm(jid)) {
    RaiseWindow(card);
    return card->GetSafeHwnd();
  }
  auto* card = new CContactsInfoForm(jid);
  // The constructor has already entered the card in the map, so a failed creation must go through
  // CloseForm, or later calls would find a card without a window.
  if (!card->Create(kTemplateId, nullptr)) {
    card->CloseForm();
    return nullptr;
  }
  card->ShowWindow(SW_SHOW);
  card->SetForegroundWindow();
  return card->GetSafeHwnd();
}

CContactsInfoForm* CContactsInfoForm::FindContactsInfoForm(const CString& jid) {
  auto it = Map().find(jid);
  return it == Map().end() ? nullptr : it->second;
}

const std::map<CString, CContactsInfoForm*>& CContactsInfoForm::Cards() { return Map(); }

// Starts from begin() on each turn, because CloseForm erases the card's entry and would invalidate
// a kept iterator. That erasure is also what ends the loop.
void CContactsInfoForm::CloseAll() {
  while (!Map().empty()) Map().begin()->second->CloseForm();
}

CContactsInfoForm::CContactsInfoForm(const CString& jid)
    : CSkinForm(kFormName, kTemplateId, nullptr), jid_(jid) {
  SetStyle(kAppWindow);
  Map()[jid_] = this;
  if (auto* session = GetModule<ICtrl_UserSession>())
    session->OnLogout.Connect(MakeDelegate(this, &CContactsInfoForm::OnLogout));
}

CContactsInfoForm::~CContactsInfoForm() {
  // The delegate holds this pointer, so it has to be gone before the object is.
  if (auto* session = GetModule<ICtrl_UserSession>())
    session->OnLogout.Disconnect(MakeDelegate(this, &CContactsInfoForm::OnLogout));
  auto it = Map().find(jid_);
  // Usually CloseForm has erased the entry already. By now the JID may belong to a newer card,
  // whose entry must stay.
  if (it != Map().end() && it->second == this) Map().erase(it);
  DestroyWindow();
}

int CContactsInfoForm::OnFormCreated() {
  ISkinObjResBase* back = DuiFindChild(Root(), u"UifBack", false);
  ISkinObjResBase* title = DuiFindChild(back, u"UifTitle", false);
  ISkinObjResBase* image = DuiFindChild(title, u"UifImage", false);
  head_ = DuiFindChild(image, u"LgoHead", true);
  sex_ = DuiFindChild(image, u"SexLogo", true);
  state_ = DuiFindChild(image, u"LgoState", true);
  name_ = DuiFindChild(title, u"StaName", true);
  company_ = DuiFindChild(title, u"StaCompany", true);
  close_ = DuiFindChild(title, u"BtnClose", true);
  min_ = DuiFindChild(title, u"BtnMin", true);
  ISkinObjResBase* content = DuiFindChild(back, u"UifContent", false);
  signature_ = DuiFindChild(DuiFindChild(content, u"UifSignature", false), u"EdtSignature", true);
  list_ = DuiFindChild(content, u"LisContactInfo", false);
  ISkinObjResBase* bottom = DuiFindChild(back, u"UifBottom", false);
  conversation_ = DuiFindChild(bottom, u"BtnConversation", true);
  topContact_ = DuiFindChild(bottom, u"CkbSetTopContacts", true);
  return 0;
}

BOOL CContactsInfoForm::OnInitDialog() {
  // Shows what the directory holds now, before more is requested. It also sets the height, so
  // CenterWindow below works with the final size.
  Fill();
  if (IsCommonContact(jid_)) DuiSetCheckState(topContact_, 1);
  // The delegate is empty, so the answer does not come back to this card directly; FillContactInfo
  // is the way to refill it.
  if (auto* org = GetModule<ICtrl_Org>()) org->RequestVCard(jid_, 1, ResultDelegate(), nullptr);
  SetIconFromSkin(u"app_icon");
  SetWindowText(u"联系人名片");
  CenterWindow(true);
  return TRUE;
}

// Accepts null, so the result of FindContactsInfoForm can be passed straight in.
void CContactsInfoForm::FillContactInfo(CContactsInfoForm* card) {
  if (card) card->Fill();
}

void CContactsInfoForm::Fill() {
  CString name = GetDisplayName(jid_);
  CString english, company, departments, title, signature;
  int gender = 0;
  std::vector<Row> rows;
  auto* org = GetModule<ICtrl_Org>();
  const OrgMember* member = org ? org->GetMember(jid_) : nullptr;
  // A JID the directory does not know leaves the rows and most texts empty; the card then shows
  // the display name and the pictures at its base height.
  if (member) {
    english = GetContactEnglishName(*member);
    company = GetContactOrgName(*member);
    departments = GetMemberDepartments(*member);
    title = GetContactTitle(*member);
    gender = GetContactGender(*member);
    signature = GetSignature(*member, 1);
    const bool calls = VoiceGatewayOn();
    rows = {{u"Zalvo", GetContactExtension(*member, 1), false, true},
            {u"手    机", GetContactMobile(*member), false, calls},
            {u"短    号", GetContactShortMobile(*member), false, calls},
            {u"电    话", GetContactPhone(*member), false, calls},
            {u"电     话", GetContactPhone2(*member), false, calls},
            {u"邮    箱", GetContactEmail(*member), true, true}};
  }
  if (!english.IsEmpty()) name += u"（" + english + u"）";
  if (!title.IsEmpty()) departments += u" " + title;
  if (gender == 1 || gender == 2) {
    SetCardGenderImage(gender, sex_);
  } else {
    // Cleared explicitly, as an earlier fill may have set a picture.
    DuiSetImage(sex_, nullptr);
  }
  DuiSetText(name_, name);
  DuiSetText(company_, company + u" " + departments);
  SetHeadImage(head_, jid_);
  SetPresenceImage(state_, jid_);
  DuiSetText(signature_, signature);

  SkinImageCache* images = SkinImageCache::Instance();
  DuiSetRedraw(list_, false);
  DuiRemoveAllItems(list_);
  int count = 0;
  for (const Row& row : rows) {
    if (row.value.IsEmpty()) continue;
    ISkinObjResBase* item = DuiGetItem(list_, DuiInsertItem(list_, 0, row.label));
    if (!item) continue;
    DuiSetText(DuiFindChild(item, u"StaDescribe", true), row.label);
    DuiSetText(DuiFindChild(item, u"EdtContent", true), row.value);
    // OnListNotify reads this tag to choose between mailing (1) and dialling (0); the rows
    // themselves are gone once Fill returns.
    DuiSetItemTag(item, row.mail ? 1 : 0);
    ISkinObjResBase* action = DuiFindChild(item, u"BtnAction", true);
    // Picture names are put together as base, state and tail: the hover picture is
    // btn_contactsinfo_email_hot for mail and btn_main_call_hot_graphics for a call.
    const CString first =
        row.mail ? u"btn_contactsinfo_email_normal" : u"btn_main_call_normal_graphics";
    const CString base = row.mail ? u"btn_contactsinfo_email_" : u"btn_main_call_";
    const CString tail = row.mail ? u"" : u"_graphics";
    DuiSetStateImages(action, images->ByName(first), images->ByName(base + u"hot" + tail),
                      images->ByName(base + u"press" + tail),
                      images->ByName(base + u"disabled" + tail));
    DuiSetToolTipText(action, row.mail ? u"发送邮件" : u"呼叫");
    DuiSetVisible(action, row.button);
    ++count;
  }
  DuiSetRedraw(list_, true);
  DuiRelayout(list_);
  const RECT r = GetWindowRect();
  // The window grows with the rows really inserted, empty values not counted: three rows give 252
  // + 42 * 3 = 378. Position and width stay.
  MoveWindow(r.left, r.top, r.Width(), kBaseHeight + kRowHeight * count, false);
}

void CContactsInfoForm::CloseForm() {
  // Destroying the window may lead back here; the flag keeps the card from being destroyed twice.
  if (closing_) return;
  closing_ = true;
  auto it = Map().find(jid_);
  // Out of the map before the destruction starts, so a card on its way out is no longer found and
  // the same JID can get a new one.
  if (it != Map().end() && it->second == this) Map().erase(it);
  DestroyAndDelete();
}

void CContactsInfoForm::OnLogout(int) { CloseForm(); }

bool CContactsInfoForm::OpenLargeHead() {
  const CString userDir = CurrentLoginInfo().UserDir;
  if (userDir.IsEmpty() || !SafeFileName(jid_)) return false;
  // The folder is joined without a separator, so UserDir has to end with one. A file already there
  // is opened as it is; otherwise it is written from the directory's avatar bytes.
  const QString file = InfoQ(userDir + u"temp/HeadLogo/" + jid_ + u"_big.png");
  if (!QFileInfo::exists(file)) {
    auto* org = GetModule<ICtrl_Org>();
    CString type;
    const unsigned char* bytes = nullptr;
    int length = 0;
    if (org && org->GetAvatar(jid_, type, bytes, length) && bytes && length > 0) {
      QDir().mkpath(QFileInfo(file).absolutePath());
      QFile out(file);
      if (out.open(QIODevice::WriteOnly)) out.write(reinterpret_cast<const char*>(bytes), length);
    }
  }
  // Checked again, because there may have been no avatar or the file could not be created.
  if (!QFileInfo::exists(file)) return false;
  // The program's own viewer: there is no outside one on Linux.
  const std::u16string path(reinterpret_cast<const char16_t*>(file.utf16()), file.size());
  OpenPicture(CString(path));
  return CurrentImageViewer() != nullptr;
}

void CContactsInfoForm::OnClick(ISkinObjResBase* element) {
  if (!element) return;
  if (element == close_) {
    CloseForm();
  } else if (element == min_) {
    ShowWindow(SW_MINIMIZE);
  } else if (element == conversation_) {
    // Copied first: CloseForm gives the card up for deletion, and jid_ with it.
    const CString jid = jid_;
    CloseForm();
    if (GetWindowOpeners().singleChat) GetWindowOpeners().singleChat(jid);
  } else if (element == topContact_) {
    ConversationAgent* agent = ConversationAgent::Instance();
    if (DuiGetCheckState(topContact_) == 1) {
      agent->AddTopContact(jid_);
    } else {
      agent->DeleteTopContact(jid_);
    }
  } else if (element == head_) {
    OpenLargeHead();
  }
}

void CContactsInfoForm::OnListNotify(const DUINotify* notify) {
  if (!notify || notify->pList != list_ || notify->eDuiMsgId != DUILIST_CHILDCLICK ||
      notify->childName != u"BtnAction") {
    return;
  }
  ISkinObjResBase* item = DuiGetItem(list_, notify->iItem);
  if (!item) return;
  // Taken from the row's own text, so the number or address used is the one on show.
  const CString value = DuiGetText(DuiFindChild(item, u"EdtContent", true));
  if (DuiGetItemTag(item) == 1) {
    SendMailTo(GetSafeHwnd(), value);
  } else {
    DialNumber(value, GetSafeHwnd());
  }
}

BOOL CContactsInfoForm::PreTranslateMessage(MSG* msg) {
  if (msg->message != WM_KEYDOWN) return FALSE;
  if (msg->wParam == VK_ESCAPE) {
    CloseForm();
    return TRUE;
  }
  // Return is consumed even when the button is hidden or disabled and nothing happens.
  if (msg->wParam != VK_RETURN) return FALSE;
  // Return is the card's default button, 发消息, where the card offers it.
  if (DuiIsVisible(conversation_) && DuiIsEnabled(conversation_)) OnClick(conversation_);
  return TRUE;
}

LRESULT CContactsInfoForm::OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  // Handled here and not by the base class, so that closing through the window system also clears
  // the map entry and deletes the card.
  if (msg == WM_CLOSE) {
    CloseForm();
    return 0;
  }
  return CSkinForm::OnFormMessage(msg, wParam, lParam);
}
