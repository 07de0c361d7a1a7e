/*
 * Drives one search window: a keyword goes to PubAccSearchAgent, which calls ShowSearchResult when
 * there is something to show, and the window then reads the agent's Results(). The pages (message
 * text, result list, detail card) are switched by toggling noMatch_, list_ and detail_, with
 * sendMsg_ visible beside the detail card alone. detailIndex_ is a position in Results();
 * ShowDetail turns it into detailJid_, which the consult chat and late pictures rely on. The
 * account lives outside the form because the agent fetches it through CurrentAccount().
 */
#include "ui/dialogs/pubsearch/CPubAccSearchUser.h"

#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "platform/skin/SkinHelpers.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "ui/dialogs/picker/PickerText.h"
#include "ui/dialogs/pubsearch/PubAccSearchAgent.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/common/UIUtilities.h"

namespace {
// Set in the constructor and cleared in CloseForm or the destructor. The agent reaches the window
// through Existing(), so null means an answer has nowhere to be shown.
CPubAccSearchUser* g_instance = nullptr;
CString& Account() {
  static CString account;
  return account;
}
// Holds an empty function until the program sets one; OnClick tests it first, because calling an
// empty std::function throws.
std::function<void(const CString&)>& ConsultOpener() {
  static std::function<void(const CString&)> opener;
  return opener;
}
constexpr char16_t kHint[] = u"请输入要搜索的用户信息";
constexpr char16_t kStartText[] = u"您可以在此搜索云端的企业用户";
constexpr char16_t kNoResult[] = u"未搜索到结果";
}  // namespace

// A window that is already open is restored if minimised, brought forward and given the new
// account. Its page and keyword stay as they were; the next Search picks up the new account.
CPubAccSearchUser* CPubAccSearchUser::ShowPubAccSearchUser(const CString& accountJid) {
  if (g_instance) {
    Logger::Instance().Write(Logger::kWarning, u"PublicAccSearchUser => Window Already Exist.");
    if (g_instance->IsIconic()) {
      Logger::Instance().Write(Logger::kWarning,
                               u"PublicAccSearchUser => Window Already Exist And Show It.");
      g_instance->ShowWindow(SW_RESTORE);
    }
    g_instance->SetForegroundWindow();
    Account() = accountJid;
    return g_instance;
  }
  Logger::Instance().Write(Logger::kWarning,
                           u"PublicAccSearchUser => Window Not Exist And Create It.");
  auto* form = new CPubAccSearchUser(accountJid, nullptr);
  // The constructor has already set g_instance, so a failed Create must delete the form: the
  // destructor clears the pointer and a later call can try again.
  if (!form->Create(kTemplateId, nullptr)) {
    delete form;
    return nullptr;
  }
  form->ShowWindow(SW_SHOW);
  form->SetForegroundWindow();
  return form;
}

CPubAccSearchUser* CPubAccSearchUser::Existing() { return g_instance; }
const CString& CPubAccSearchUser::CurrentAccount() { return Account(); }

void CPubAccSearchUser::SetConsultChatOpener(std::function<void(const CString&)> opener) {
  ConsultOpener() = std::move(opener);
}

CPubAccSearchUser::CPubAccSearchUser(const CString& accountJid, HWND parent)
    : CSkinForm(kFormName, kTemplateId, parent) {
  Account() = accountJid;
  PubAccSearchAgent::Instance();
  g_instance = this;
  session_ = GetModule<ICtrl_UserSession>();
  // session_ may be null; the destructor makes the same test, so connecting and disconnecting stay
  // paired.
  if (session_) session_->OnLogout.Connect(MakeDelegate(this, &CPubAccSearchUser::OnLogout));
}

CPubAccSearchUser::~CPubAccSearchUser() {
  if (session_) session_->OnLogout.Disconnect(MakeDelegate(this, &CPubAccSearchUser::OnLogout));
  // CloseForm may have cleared the pointer earlier and a newer window may have taken it, hence the
  // comparison before clearing.
  if (g_instance == this) g_instance = nullptr;
  DestroyWindow();
}

ISkinObjResBase* CPubAccSearchUser::DetailElement(const CString& name) const {
  return DuiFindChild(info_, name, true);
}

// Caches the elements the other methods compare and update. Two of them are named BtnClose: the
// one under UifTitle closes the window, the one under UifInfo becomes back_ and returns to the
// list.
int CPubAccSearchUser::OnFormCreated() {
  ISkinObjResBase* back = DuiFindChild(Root(), u"UifBack", false);
  close_ = DuiFindChild(DuiFindChild(back, u"UifTitle", false), u"BtnClose", false);
  ISkinObjResBase* bottom = DuiFindChild(back, u"UifBottom", false);
  cancel_ = DuiFindChild(bottom, u"BtnCancel", false);
  sendMsg_ = DuiFindChild(bottom, u"BtnSendMsg", false);
  ISkinObjResBase* content = DuiFindChild(back, u"UifContent", false);
  ISkinObjResBase* box = DuiFindChild(content, u"UifSearchContent", false);
  search_ = DuiFindChild(box, u"EdtSearch", false);
  searchClose_ = DuiFindChild(box, u"BtnSearchClose", false);
  searchButton_ = DuiFindChild(box, u"BtnSearch", false);
  list_ = DuiFindChild(DuiFindChild(content, u"UifSearchResult", false), u"LisSearchResult", false);
  noMatch_ = DuiFindChild(content, u"UifNoMatch", false);
  noMatchText_ = DuiFindChild(noMatch_, u"StaNoMatch", false);
  detail_ = DuiFindChild(content, u"UifSearchDetailInfo", false);
  info_ = DuiFindChild(detail_, u"UifInfo", false);
  back_ = DuiFindChild(info_, u"BtnClose", true);
  return 0;
}

BOOL CPubAccSearchUser::OnInitDialog() {
  // Needs the element pointers cached by OnFormCreated.
  Reset();
  EditInputFilter::UnregisterDialog(GetSafeHwnd());
  EditInputFilter::Register(GetSafeHwnd(), search_, 15, {u'\b'}, false);
  scratch_ = DuiGetCaption(search_);
  SetFormIcons(GetSafeHwnd());
  SetWindowText(DuiGetText(Element(u"StaTitle")));
  CenterWindow(true);
  return TRUE;
}

// Goes back to the start page with an empty keyword. Used at opening, by the clear button and when
// the box loses focus while empty; the agent's results are left alone.
void CPubAccSearchUser::Reset() {
  DuiSetVisible(searchClose_, false);
  DuiSetVisible(list_, false);
  DuiSetVisible(detail_, false);
  DuiSetVisible(sendMsg_, false);
  DuiSetVisible(noMatch_, true);
  DuiSetCaption(search_, CString());
  DuiSetHintText(search_, kHint);
  DuiSetText(noMatchText_, kStartText);
  hovered_ = nullptr;
}

void CPubAccSearchUser::Search() {
  hovered_ = nullptr;
  // Stored before the agent is called, because the agent calls ShowSearchResult at once when it
  // has no module or account. PreTranslateMessage later compares it with the box to recognise a
  // new keyword.
  searched_ = DuiGetCaption(search_);
  PubAccSearchAgent::Instance()->Search(searched_);
}

// Rebuilds the list from the agent's results with redraw off while rows change. A single result is
// filled into the list as well, then shown directly as a detail card, so going back still finds
// its row.
void CPubAccSearchUser::ShowSearchResult() {
  const std::vector<OrgMember>& results = PubAccSearchAgent::Instance()->Results();
  auto noResult = [this] {
    DuiSetVisible(noMatch_, true);
    DuiSetVisible(list_, false);
    DuiSetVisible(detail_, false);
    DuiSetVisible(sendMsg_, false);
  };
  if (results.empty()) {
    noResult();
    DuiSetText(noMatchText_, kNoResult);
    return;
  }
  // The rows are about to be removed; a kept pointer would make the next hover or leave
  // notification touch a row that no longer exists.
  hovered_ = nullptr;
  DuiSetRedraw(list_, false);
  DuiRemoveAllItems(list_);
  for (const OrgMember& member : results) {
    // The jid serves as the row's id, which is how OnHeadImageReady finds the row again.
    ISkinObjResBase* item = DuiGetItem(list_, DuiInsertItem(list_, 0, member.Id()));
    if (!item) continue;
    DuiSetItemTag(item, 0);
    CString name = member.WorkInfo->FullName;
    // The agent also delivers members for whom no card was found, with just the id set; the
    // display name then stands in.
    if (name.IsEmpty()) name = GetDisplayName(member.Id());
    DuiSetText(DuiFindChild(item, u"StaName", true), name);
    DuiSetText(DuiFindChild(item, u"StaOrgName", true), member.WorkInfo->OrgName);
    DuiSetText(DuiFindChild(item, u"StaJob", true), member.WorkInfo->Title);
    DuiSetVisible(DuiFindChild(item, u"BtnCheck", true), false);
    SetHeadImage(DuiFindChild(item, u"LgoHead", true), member.Id());
  }
  DuiSetRedraw(list_, true);
  DuiRelayout(list_);
  // Counts the rows really created, since a failed insert is skipped in the loop.
  if (DuiGetCount(list_) > 0) {
    DuiSetVisible(noMatch_, false);
    DuiSetVisible(list_, true);
    DuiSetVisible(detail_, false);
    DuiSetVisible(sendMsg_, false);
    DuiSelectItem(DuiGetItem(list_, 0), true);
  } else {
    noResult();
  }
  if (results.size() == 1) {
    detailIndex_ = 0;
    ShowDetail();
  }
}

// Fills the card from the result at detailIndex_ and switches to it. An index outside the results,
// such as -1 or 3 with three results, leaves the current page unchanged.
void CPubAccSearchUser::ShowDetail() {
  const std::vector<OrgMember>& results = PubAccSearchAgent::Instance()->Results();
  if (detailIndex_ < 0 || results.empty() || detailIndex_ >= static_cast<int>(results.size()))
    return;
  const OrgMember member = results[static_cast<size_t>(detailIndex_)];
  detailJid_ = member.Id();
  SetHeadImage(DetailElement(u"LgoHead"), detailJid_);
  CString name = member.WorkInfo->FullName;
  if (name.IsEmpty()) name = GetDisplayName(detailJid_);
  DuiSetText(DetailElement(u"StaName"), name);
  DuiSetText(DetailElement(u"StaCompany"), member.WorkInfo->OrgName);
  DuiSetText(DetailElement(u"StaJob"), member.WorkInfo->Title);
  DuiSetText(DetailElement(u"StaMobiPhone"), GetContactMobile(member));
  DuiSetText(DetailElement(u"StaTelePhone"), GetContactExtension(member, 1));
  DuiSetText(DetailElement(u"StaMail"), GetContactEmail(member));
  DuiSetVisible(noMatch_, false);
  DuiSetVisible(list_, false);
  DuiSetVisible(detail_, true);
  DuiSetVisible(sendMsg_, true);
}

void CPubAccSearchUser::BackToList() {
  DuiSetVisible(noMatch_, false);
  DuiSetVisible(list_, true);
  DuiSetVisible(detail_, false);
  DuiSetVisible(sendMsg_, false);
}

// A picture can arrive after the rows were built, so both places that may show this jid are
// refreshed: its list row, if there is one, and the detail card.
void CPubAccSearchUser::OnHeadImageReady(const CString& jid) {
  if (ISkinObjResBase* item = DuiFindItem(list_, jid)) {
    DuiSetRedraw(list_, false);
    SetHeadImage(DuiFindChild(item, u"LgoHead", true), jid);
    DuiSetRedraw(list_, true);
    if (DuiIsVisible(list_)) DuiRelayout(list_);
  }
  if (!detailJid_.IsEmpty() && detailJid_ == jid) SetHeadImage(DetailElement(u"LgoHead"), jid);
}

void CPubAccSearchUser::OnClick(ISkinObjResBase* element) {
  if (!element) return;
  if (element == close_ || element == cancel_) {
    CloseForm();
  } else if (element == search_) {
    DuiSetVisible(searchClose_, true);
    // The hint gives way while the user types; Reset puts it back.
    DuiSetHintText(search_, CString());
  } else if (element == searchClose_) {
    Reset();
  } else if (element == searchButton_) {
    Search();
  } else if (element == back_) {
    BackToList();
  } else if (element == sendMsg_) {
    // The session id joins account and subscriber with a tilde: account "a" and subscriber "b"
    // give "a~b".
    if (!detailJid_.IsEmpty() && ConsultOpener()) ConsultOpener()(Account() + u"~" + detailJid_);
  }
}

void CPubAccSearchUser::OnListNotify(const DUINotify* notify) {
  if (!notify || notify->pList != list_) return;
  switch (notify->eDuiMsgId) {
    case DUILIST_HOVER:
      // At most one row shows its BtnCheck: the previous row's button is hidden before hovered_
      // moves on. Repeated notifications for the same row do nothing.
      if (notify->pItem && notify->pItem != hovered_) {
        if (hovered_) DuiSetVisible(DuiFindChild(hovered_, u"BtnCheck", true), false);
        DuiSetVisible(DuiFindChild(notify->pItem, u"BtnCheck", true), true);
        hovered_ = notify->pItem;
      }
      return;
    case DUILIST_LEAVE:
      if (hovered_) DuiSetVisible(DuiFindChild(hovered_, u"BtnCheck", true), false);
      hovered_ = nullptr;
      return;
    case DUILIST_DBLCLICK:
      if (notify->pItem || notify->iItem >= 0) {
        detailIndex_ = notify->pItem ? DuiGetItemIndex(notify->pItem) : notify->iItem;
        ShowDetail();
      }
      return;
    case DUILIST_CHILDCLICK:
      // The item's own index is preferred and iItem is the fallback. A negative iItem needs no
      // test here because ShowDetail checks the range.
      detailIndex_ = notify->pItem ? DuiGetItemIndex(notify->pItem) : notify->iItem;
      if (notify->childName == u"BtnCheck") ShowDetail();
      return;
    default:
      return;
  }
}

// The common end for the buttons, Escape, WM_CLOSE and logout. closing_ turns a second call during
// the teardown into a no-op.
void CPubAccSearchUser::CloseForm() {
  if (closing_) return;
  closing_ = true;
  EditInputFilter::UnregisterDialog(GetSafeHwnd());
  // Cleared before the teardown, so that from here on Existing() no longer hands out this form.
  if (g_instance == this) g_instance = nullptr;
  OnCancel();
  // Must stay last: the form is deleted through this call, so neither this method nor its callers
  // may use a member afterwards.
  DestroyAndDelete();
}

void CPubAccSearchUser::OnLogout(int) { CloseForm(); }

BOOL CPubAccSearchUser::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE) {
    CloseForm();
    return TRUE;
  }
  // Enter on a subscriber's page is its 发消息 (while enabled), unless a new keyword was
  // typed in the search box since: then, as on the other pages, it is the box's 搜索.
  // Elsewhere it confirms nothing; the kit's default would only hide the window, which
  // opening it again then could not show.
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) {
    const bool onDetail = DuiIsVisible(detail_) && DuiIsVisible(sendMsg_);
    // Example: after searching "li" and opening a card, Enter in the box still holding "li" sends
    // the message; once the box reads "lin", Enter searches.
    if (DuiHasFocus(search_) && (!onDetail || DuiGetCaption(search_) != searched_)) {
      OnClick(searchButton_);
    } else if (onDetail && DuiIsEnabled(sendMsg_)) {
      OnClick(sendMsg_);
    }
    return TRUE;
  }
  return EditInputFilter::PreTranslate(*msg) ? TRUE : FALSE;
}

void CPubAccSearchUser::OnEditChange(ISkinObjResBase* edit) {
  if (edit != search_) return;
  const CString text = DuiGetCaption(search_);
  const CString fitted = CutToWidthUnits(text, kKeywordUnits);
  // Written back just when the cut to kKeywordUnits (32) changed the length, so text that fits is
  // not set again under the user's cursor.
  if (fitted.GetLength() != text.GetLength()) DuiSetCaption(search_, fitted);
  scratch_ = fitted;
}

LRESULT CPubAccSearchUser::OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case DUISM_EDITKILLFOCUS:
      // Leaving the box empty restores the hint and the start page, which also hides a list or
      // card still on view.
      if (reinterpret_cast<ISkinObjResBase*>(wParam) == search_ && DuiGetCaption(search_).IsEmpty())
        Reset();
      return 0;
    // Handled here so that closing through the system takes the same path as the buttons,
    // including the filter removal.
    case WM_CLOSE:
      CloseForm();
      return 0;
    default:
      return CSkinForm::OnFormMessage(msg, wParam, lParam);
  }
}
