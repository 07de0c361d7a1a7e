/*
 * Runs the calls tab: a dial pad with directory search and a list of recent calls grouped by
 * party. Bind looks up the skin elements by name and has to come first, since the other methods
 * reach them through Element. Control enters through OnKitMessage and OnTimer, which share timers
 * and flags to tell short presses from long ones and to hold the search back until typing pauses.
 * Pad keys post characters to the number field, and RefreshDialResults swaps the call list for the
 * matches and back. A list line's item name and tag (0 contact, 1 bare number) are enough to query
 * its records again.
 */
#include "ui/shell/mainwindow/CallsPage.h"

#include <QCursor>

#include <algorithm>

#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "core/util/PhoneNumber.h"
#include "org/search/ISearch.h"
#include "org/records/Contact.h"
#include "platform/audio/AudioBackend.h"
#include "platform/audio/WavePlayer.h"
#include "platform/skin/Dialog.h"
#include "platform/skin/SkinHelpers.h"
#include "telephony/agent/AgentHelpers.h"
#include "telephony/agent/SessionGlobals.h"
#include "telephony/call/ICtrl_Call.h"
#include "telephony/call/IStorage_Call.h"
#include "ui/shell/agents/AgentBundle.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/common/CallRecordText.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/common/UIUtilities.h"
#include "ui/shell/common/WindowOpeners.h"
#include "ui/shell/menus/PopupMenuManager.h"
#include "ui/shell/settings/StringResource.h"
#include "ui/windows/call/CallRecordForm.h"

namespace {

// 8 is backspace and 13 is carriage return. The clear key works by posting 8 to the number field
// and the long press of the star key by posting a comma, so both characters have to pass this
// filter.
const std::vector<char16_t> kDialChars = {8, 13, u'#', u'*', u'+', u',', u'-'};
constexpr int kDialFilterFlags = EditInputFilter::kList | EditInputFilter::kDigits;

// The digit keys and their characters; "0" and "*" have a long press of their own.
const struct {
  const char16_t* name;
  char16_t ch;
} kKeys[] = {{u"BtnDialNum0", u'0'}, {u"BtnDialNum1", u'1'}, {u"BtnDialNum2", u'2'}, {u"BtnDialNum3", u'3'},
             {u"BtnDialNum4", u'4'}, {u"BtnDialNum5", u'5'}, {u"BtnDialNum6", u'6'}, {u"BtnDialNum7", u'7'},
             {u"BtnDialNum8", u'8'}, {u"BtnDialNum9", u'9'}, {u"BtnDialNum*", u'*'}, {u"BtnDialNum#", u'#'}};

// Takes the call control from the agent bundle when there is one that has it, otherwise from the
// module registry. The result can be null, so OnBindComboChanged tests it.
ICtrl_Call* Calls() {
  AgentBundle* bundle = AgentBundle::Existing();
  if (bundle && bundle->call) return bundle->call;
  return GetModule<ICtrl_Call>();
}

// Decides whether a search hit's text may go into the number field: digits, plus, minus and spaces
// pass, an empty text does not. "+86 10-5550" passes, while "Ext. 5550" fails at its first letter.
bool OnlyNumberChars(const CString& text) {
  if (text.IsEmpty()) return false;
  for (int i = 0; i < text.GetLength(); ++i) {
    const char16_t c = text[i];
    if (!((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u' ')) return false;
  }
  return true;
}

}  // namespace

CallsPage::CallsPage(CDialog* main) : main_(main) {}

CallsPage::~CallsPage() = default;

// Gives null both for a name that was not bound and for one whose element was not found. Using
// find keeps a lookup from adding entries to the map.
ISkinObjResBase* CallsPage::Element(const CString& name) const {
  auto it = e_.find(name);
  return it == e_.end() ? nullptr : it->second;
}

void CallsPage::Bind(ISkinObjResBase* page, ISkinObjResBase* tabMark) {
  // Stores the element under its name even when it is null, so a second Bind replaces what the
  // first one found. A missing parent gives a null child instead of a search, which lets the
  // nested calls below run on a skin without that part.
  auto bind = [this](ISkinObjResBase* parent, const char16_t* name, bool deep = false) {
    ISkinObjResBase* e = parent ? DuiFindChild(parent, name, deep) : nullptr;
    e_[name] = e;
    return e;
  };
  e_[u"UifCall"] = page;
  e_[u"LgoCall"] = tabMark;
  bind(bind(page, u"UifCallContent"), u"LisCall");
  ISkinObjResBase* dial = bind(page, u"UifDialPanel");
  for (const auto& key : kKeys) bind(dial, key.name, true);
  bind(dial, u"BtnDialNumClear", true);
  bind(dial, u"BtnCall", true);
  bind(bind(dial, u"UifSearch"), u"EdtDialNum");
  ISkinObjResBase* results = bind(page, u"UifDialResult");
  bind(results, u"LisDialResult");
  bind(results, u"UifNoMatch");
  ISkinObjResBase* action = bind(page, u"UifAction");
  for (const char16_t* n : {u"BtnDial", u"BtnDialHide", u"CmbBind", u"CkbCall"}) bind(action, n);
  // Has to follow the binding above, because the combo and the number field are both found through
  // Element.
  FillBindCombo();
  EditInputFilter::Register(main_->GetSafeHwnd(), Element(u"EdtDialNum"), kDialFilterFlags, kDialChars, false);
  DuiSetCaption(Element(u"CkbCall"), u"展开拨号");
}

// --- binding combo ---

void CallsPage::FillBindCombo() {
  ISkinObjResBase* combo = Element(u"CmbBind");
  if (!combo) return;
  DuiRemoveAllItems(combo);
  // The positions matter: item 0 is the softphone and item 1 is unbound, and OnBindComboChanged
  // turns the index into a bind mode.
  DuiAddComboItem(combo, u"软电话", 0);
  DuiAddComboItem(combo, u"未绑定", 1);
  // Setting the selection may report a change just as a user's choice does. While the guard is set
  // OnBindComboChanged ignores it, so filling the combo sends no bind request.
  comboGuard_ = 1;
  DuiSetComboSel(combo, 1);
  comboGuard_ = 0;
}

void CallsPage::SelectBindItem(int item) {
  ISkinObjResBase* combo = Element(u"CmbBind");
  if (!combo || item < 0 || item >= DuiGetCount(combo)) return;
  comboGuard_ = 1;
  DuiSetComboSel(combo, item);
  comboGuard_ = 0;
}

void CallsPage::OnBindComboChanged() {
  if (comboGuard_) return;
  ISkinObjResBase* combo = Element(u"CmbBind");
  const int index = DuiGetComboSel(combo);
  ICtrl_Call* calls = Calls();
  // The binding may not change during a call, so the combo goes back to the item for the current
  // bind type: BindType 1 is item 0, other values are item 1.
  if (calls && calls->IsCalling()) {
    comboGuard_ = 1;
    DuiSetComboSel(combo, GetSessionGlobals().BindType == 1 ? 0 : 1);
    comboGuard_ = 0;
    ShowMessageBox(main_->GetSafeHwnd(), StringTable::MessageBox::CanNotModifyBind, 0);
    return;
  }
  // Item 0 asks for mode 1, the other item for mode 0. The combo falls back to unbound before the
  // request goes out, so choosing the softphone does not yet show it as bound; SelectBindItem is
  // the way to put another item on display.
  const int mode = index == 0 ? 1 : 0;
  comboGuard_ = 1;
  DuiSetComboSel(combo, 1);
  comboGuard_ = 0;
  if (calls) calls->EnableSip(mode, 0);
}

// --- the pad ---

bool CallsPage::GatewayEnabled() const { return CallGatewayEnabled(); }

// Panel, check box and caption change together here and in CloseDialPad. The caption names what
// the next click will do, so an open pad reads "collapse".
void CallsPage::OpenDialPad() {
  PrepareKeyTone();
  DuiSetVisible(Element(u"UifDialPanel"), true);
  DuiSetFocus(Element(u"EdtDialNum"));
  DuiSetCheckState(Element(u"CkbCall"), 1);
  DuiSetCaption(Element(u"CkbCall"), u"收起拨号");
}

void CallsPage::CloseDialPad() {
  DuiSetVisible(Element(u"UifDialPanel"), false);
  // The field is emptied before RefreshDialResults reads it: with nothing typed, that method hides
  // the matches and brings the call list back at once, without waiting for the search timer.
  DuiSetText(Element(u"EdtDialNum"), CString());
  DuiSetCheckState(Element(u"CkbCall"), 0);
  DuiSetCaption(Element(u"CkbCall"), u"展开拨号");
  RefreshDialResults();
}

void CallsPage::OnDialToggle() {
  // Reads the state left by the click, so it relies on the box having flipped by the time the
  // button-up message arrives.
  if (DuiGetCheckState(Element(u"CkbCall")) == 1) {
    OpenDialPad();
  } else {
    CloseDialPad();
  }
}

void CallsPage::ApplyDialPermission() {
  const bool allowed = GatewayEnabled();
  // Hiding the controls is not enough when the permission is lost: a pad that is already open has
  // to be closed as well, which also clears its number and matches.
  for (const char16_t* n : {u"BtnDial", u"BtnDialHide", u"CkbCall"}) DuiSetVisible(Element(n), allowed);
  if (allowed) {
    OpenDialPad();
  } else {
    CloseDialPad();
  }
}

void CallsPage::OnTabShown() {
  if (GatewayEnabled()) {
    // Closing first drops a number and matches left from the last visit; opening then gives an
    // empty pad with the focus in the field.
    CloseDialPad();
    OpenDialPad();
  }
  // The mark set by MarkCallTab goes away when the tab opens, with or without the gateway.
  DuiSetVisible(Element(u"LgoCall"), false);
}

void CallsPage::PrepareKeyTone() {
  // The future becomes valid on the first call, so the load is started at most once and a failed
  // load is not tried again.
  if (keyTone_.valid()) return;
  const CString path = GetInstallRoot() + u"/accounts/key.wav";
  // The path is copied into the task, which can outlive this function. The result is shared
  // because KeyToneReady and PlayKeyTone both call get, which a plain future allows once. As the
  // future comes from std::async, destroying the page waits for a load that is still running.
  keyTone_ = std::async(std::launch::async, [path]() -> std::shared_ptr<WavePlayer> {
               if (!zalvo_audio::LoadedBackend()) return nullptr;
               auto tone = std::make_shared<WavePlayer>();
               if (tone->Open(path) != WavePlayer::kOk) return nullptr;
               return tone;
             }).share();
}

bool CallsPage::KeyToneReady() const {
  // A zero wait just polls, and get is reached when the result is already there, so this does not
  // block. A tone that could not be opened is a null pointer and counts as not ready.
  return keyTone_.valid() &&
         keyTone_.wait_for(std::chrono::seconds(0)) == std::future_status::ready && keyTone_.get();
}

void CallsPage::PlayKeyTone() {
  // A press before the tone is ready goes without it rather than hold the pad up.
  PrepareKeyTone();
  if (!KeyToneReady()) return;
  // Each press stops the last tone and plays the samples again.
  (void)keyTone_.get()->Play(nullptr);
}

void CallsPage::OnDialKey(char16_t ch, bool tone) {
  if (tone) PlayKeyTone();
  InsertDialChar(ch);
}

void CallsPage::InsertDialChar(char16_t ch) {
  ISkinObjResBase* edit = Element(u"EdtDialNum");
  DuiSetFocus(edit);
  // Typed as its key would be: through the number filter, at the caret, over the selection.
  DuiPostChar(edit, ch);
}

// Starts the long press that OnTimer completes after 1000 ms: a plus for 0, a comma for star, an
// emptied field for the clear key. The flag is reset at the press so that the release can tell
// whether the timer got there first. The clear key has no flag; its release posts a backspace
// either way.
void CallsPage::OnDialKeyDown(ISkinObjResBase* element) {
  if (element == Element(u"BtnDialNum0")) {
    zeroLong_ = 0;
    main_->SetTimer(kZeroTimer, 1000);
  } else if (element == Element(u"BtnDialNum*")) {
    starLong_ = 0;
    main_->SetTimer(kStarTimer, 1000);
  } else if (element == Element(u"BtnDialNumClear")) {
    main_->SetTimer(kClearTimer, 1000);
  }
}

// With 0 held for 1.2 s, the timer types the plus at 1 s and sets zeroLong_ to 1, so the release
// adds nothing. Released after 0.3 s, the flag is still 0: the timer is stopped, or a plus would
// follow later, and the digit goes in. The tone sounds on release in both cases.
void CallsPage::OnDialKeyUp(ISkinObjResBase* element) {
  for (const auto& key : kKeys) {
    if (element != Element(key.name)) continue;
    if (key.ch == u'0' || key.ch == u'*') {
      PlayKeyTone();
      int& flag = key.ch == u'0' ? zeroLong_ : starLong_;
      if (flag == 0) {
        main_->KillTimer(key.ch == u'0' ? kZeroTimer : kStarTimer);
        InsertDialChar(key.ch);
      }
    } else {
      OnDialKey(key.ch, true);
    }
    return;
  }
}

void CallsPage::OnDialCallClicked() {
  ISkinObjResBase* edit = Element(u"EdtDialNum");
  // The text is taken before CloseDialPad, which empties the field. With nothing typed the pad
  // stays open.
  const CString text = DuiGetText(edit);
  if (!text.IsEmpty()) CloseDialPad();
  const CString number = FilterDialChars(text);
  DuiSetText(edit, CString());
  RefreshDialResults();
  DialNumber(number, main_->GetSafeHwnd());
}

bool CallsPage::OnEnterKey() {
  ISkinObjResBase* edit = Element(u"EdtDialNum");
  if (!edit || !DuiHasFocus(edit)) return false;
  const CString number = FilterDialChars(DuiGetText(edit));
  // Unlike the call button, Enter leaves the pad open and the number in place but selected, so the
  // next typed character replaces it.
  DuiSelectAll(edit);
  DuiSetFocus(edit);
  DialNumber(number, main_->GetSafeHwnd());
  return true;
}

// --- directory matches ---

void CallsPage::RefreshDialResults() {
  CString text = DuiGetText(Element(u"EdtDialNum"));
  text.Trim();
  ISkinObjResBase* results = Element(u"UifDialResult");
  // The matches and the call list take turns: one is hidden when the other is shown. After the
  // trim, a text of spaces counts as empty and brings the list back.
  if (text.IsEmpty()) {
    DuiSetVisible(results, false);
    DuiSetVisible(Element(u"UifCallContent"), true);
    return;
  }
  ISkinObjResBase* list = Element(u"LisDialResult");
  // Drawing is off while the lines are rebuilt. A return added between here and the matching call
  // below would leave the list frozen.
  DuiSetRedraw(list, false);
  DuiRemoveAllItems(list);
  std::vector<SearchHit> hits;
  // The landed search index: keypad letters and numbers, at most ten members.
  if (ISearch* search = GetModule<ISearch>()) {
    search->SearchMembers(text, hits, kMaxMatches, kMemberByKeypad | kMemberByNumberPart, kSourceOrganization);
  }
  for (const SearchHit& hit : hits) {
    const OrgMember* member = hit.Member();
    // A hit without a member has no id to name a line by, so it is passed over.
    if (!member) continue;
    DuiInsertItem(list, 0, member->Id());
    // The new line is found again by its member id, the same name that OnDialResultNotify later
    // reads back as the jid.
    ISkinObjResBase* item = DuiFindItem(list, member->Id());
    if (!item) continue;
    // Tag 0 lets a double click on the line open a single chat.
    DuiSetItemTag(item, 0);
    DuiSetText(DuiFindChild(item, u"StaName", false), GetDisplayName(member->Id()));
    DuiSetText(DuiFindChild(item, u"StaDescribe", false), hit.Text);
    SetHeadImage(DuiFindChild(item, u"LgoHead", true), member->Id());
    SetPresenceImage(DuiFindChild(item, u"LgoState", true), member->Id());
  }
  DuiSetRedraw(list, true);
  DuiRefresh(list);
  // Shown as well when there is no search module, since the list is then empty too.
  DuiSetVisible(Element(u"UifNoMatch"), DuiGetCount(list) == 0);
  DuiSetVisible(results, true);
  DuiSetVisible(Element(u"UifCallContent"), false);
}

void CallsPage::OnDialResultNotify(const DUINotify* n) {
  if (!n->pItem) return;
  const CString jid = DuiGetItemName(n->pItem);
  switch (n->eDuiMsgId) {
    case DUILIST_CLICK: {
      const CString described = DuiGetText(DuiFindChild(n->pItem, u"StaDescribe", false));
      // A hit's text need not be a number, and then the click leaves the field as it is. A number
      // replaces the field's text and is selected, ready to be dialled or typed over.
      if (!OnlyNumberChars(described)) return;
      ISkinObjResBase* edit = Element(u"EdtDialNum");
      DuiSetText(edit, described);
      DuiSelectAll(edit);
      DuiSetFocus(edit);
      break;
    }
    case DUILIST_RCLICK:
      if (PopupMenuManager* menus = PopupMenuManager::Existing())
        menus->ShowContactMenu(main_->GetSafeHwnd(), jid, 0);
      break;
    case DUILIST_DBLCLICK: {
      WindowOpeners& open = GetWindowOpeners();
      // One's own line opens the profile instead of a chat with oneself. The openers are tested
      // first because DisconnectChatWindows empties them.
      if (IsMyself(jid)) {
        if (open.ownProfile) open.ownProfile();
      } else if (DuiGetItemTag(n->pItem) == 0 && open.singleChat) {
        open.singleChat(jid);
      }
      break;
    }
    default:
      break;
  }
}

// --- the call list ---

std::vector<CallStateInfo> CallsPage::RecordsOf(const CString& key, int data, bool filtered) const {
  std::vector<CallStateInfo> records;
  if (!store_) return records;
  // Tag 1 lines have no contact, so the query asks for an empty contact id together with the
  // number; the other lines ask by contact id, whatever number was used.
  if (data == 1) {
    store_->GetByContactAndNumber(CString(), key, records);
  } else {
    store_->GetByContact(key, records);
  }
  // Follows what the list shows: without the gateway, records that are not extension calls are
  // left out. DeleteCallRecords passes false to get those as well.
  if (filtered && !GatewayEnabled()) RemoveNonExtensionRecords(records);
  return records;
}

void CallsPage::ReloadCallList() {
  if (!store_) return;
  // The hovered item is removed with the rest below, so the pointer and its timer go first;
  // otherwise OnHoverTimer would ask for the rectangle of an element that is gone.
  hovered_ = nullptr;
  main_->KillTimer(kHoverTimer);
  ISkinObjResBase* list = Element(u"LisCall");
  DuiSetRedraw(list, false);
  DuiRemoveAllItems(list);
  std::vector<CallStateInfo> records;
  store_->GetPage(records, 0, kListRecords);
  // Has to come before the grouping: the maps hold pointers into records, and removing entries
  // afterwards would leave them pointing at the wrong rows.
  if (!GatewayEnabled()) RemoveNonExtensionRecords(records);
  // Each line's records, newest first, from the one page read: the same rows the
  // line's own queries give, without a query per line.
  std::map<CString, std::vector<const CallStateInfo*>> contacts, numbers;
  for (const CallStateInfo& record : records) {
    if (record.ContactId.IsEmpty()) {
      numbers[record.Number].push_back(&record);
    } else {
      contacts[record.ContactId].push_back(&record);
    }
  }
  std::vector<CString> keys;
  // A party gets its line at its newest record, and its older ones are passed over. Records of A,
  // B, A and bare number 1001 give three lines: A with 2 records, B with 1 and 1001 with 1.
  for (const CallStateInfo& record : records) {
    if (record.Number.Find(u"met") >= 0) continue;
    // Stopping here costs the lines already made none of their count, since the maps were filled
    // from the whole page beforehand.
    if (static_cast<int>(keys.size()) >= kMaxLines) break;
    const bool bare = record.ContactId.IsEmpty();
    const CString key = bare ? record.Number : record.ContactId;
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    keys.push_back(key);
    DuiInsertItem(list, 0, key);
    // Reads the new line back as the last item, so it relies on the insert above adding at the
    // end.
    ISkinObjResBase* item = DuiGetItem(list, DuiGetCount(list) - 1);
    if (!item) continue;
    // The tag tells RecordsOf how to take the key later: as a bare number or as a contact id.
    DuiSetItemTag(item, bare ? 1 : 0);
    FillCallItem(item, bare ? numbers[key] : contacts[key]);
  }
  DuiSetRedraw(list, true);
  DuiRefresh(list);
}

// Refills one line from a query of its own, for RefreshCallItem. The pointers stay good because
// records lives until the inner call returns.
void CallsPage::FillCallItem(ISkinObjResBase* item) {
  const std::vector<CallStateInfo> records = RecordsOf(DuiGetItemName(item), DuiGetItemTag(item), true);
  std::vector<const CallStateInfo*> line;
  for (const CallStateInfo& record : records) line.push_back(&record);
  FillCallItem(item, line);
}

// Expects the records newest first: the front one gives icon, style, time and number, and the
// others add to the count. With no records the line stays as it was.
void CallsPage::FillCallItem(ISkinObjResBase* item, const std::vector<const CallStateInfo*>& records) {
  const CString key = DuiGetItemName(item);
  const int data = DuiGetItemTag(item);
  if (records.empty()) return;
  const CallStateInfo& newest = *records.front();
  ISkinObjResBase* name = DuiFindChild(item, u"StaName", false);
  ISkinObjResBase* type = DuiFindChild(item, u"LgoCallState", false);
  if (SkinImageCache* images = SkinImageCache::Instance())
    DuiSetImage(type, images->ByName(CallTypeImageName(newest.Type)));
  // Type 1 gets the red style. The empty name is set for other types so that a refilled line loses
  // the red of an earlier call.
  DuiSetStyle(name, newest.Type == 1 ? CString(u"lis_item_name_16px_red") : CString());
  CString time;
  FormatMessageTime(newest.StartTime, time);
  // Cuts the last colon and what follows it: "14:05:33" becomes "14:05", and a text without a
  // colon is kept whole.
  const int colon = time.ReverseFind(u':');
  if (colon >= 0) time = time.Left(colon);
  CString number = newest.Number;
  StripDialPrefix(number);
  CString shown;
  ISkinObjResBase* state = DuiFindChild(item, u"LgoState", true);
  // A bare number has no contact, so the stored number serves as the name, the picture is the one
  // for an empty id and the presence mark is hidden. The description line shows the number after
  // StripDialPrefix in both cases.
  if (data == 1) {
    shown = newest.Number;
    SetHeadImage(DuiFindChild(item, u"LgoHead", true), CString());
    DuiSetVisible(state, false);
  } else {
    shown = GetDisplayName(key);
    SetHeadImage(DuiFindChild(item, u"LgoHead", true), key);
    SetPresenceImage(state, key);
  }
  // The count appears from two records on: three calls with one contact show the name followed by
  // （3）.
  if (records.size() >= 2) {
    CString count;
    count.Format(u"（%d）", static_cast<int>(records.size()));
    shown += count;
  }
  DuiSetText(name, shown);
  DuiSetText(DuiFindChild(item, u"StaDescribe", false), number);
  DuiSetText(DuiFindChild(item, u"StaTime", false), time);
}

// Moves the hover to item, or ends it when item is null. Recall button and time trade places, so
// the old line must be put back before hovered_ is overwritten. The 100 ms timer watches the
// cursor, because the notifications handled here tell when a line is entered but not when the
// pointer leaves it.
void CallsPage::SetHover(ISkinObjResBase* item) {
  if (hovered_) {
    DuiSetVisible(DuiFindChild(hovered_, u"BtnReCall", true), false);
    DuiSetVisible(DuiFindChild(hovered_, u"StaTime", true), true);
  }
  hovered_ = item;
  if (!item) {
    main_->KillTimer(kHoverTimer);
    return;
  }
  DuiSetVisible(DuiFindChild(item, u"BtnReCall", true), true);
  DuiSetVisible(DuiFindChild(item, u"StaTime", true), false);
  main_->SetTimer(kHoverTimer, 100);
}

void CallsPage::OnHoverTimer() {
  if (!hovered_) {
    main_->KillTimer(kHoverTimer);
    return;
  }
  const RECT r = DuiGetScreenRect(hovered_);
  const POINT p = DuiGetCursorPos();
  // The right and bottom edges lie outside: with left 10 and right 110, x = 109 is still on the
  // line and x = 110 ends the hover.
  if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) return;
  SetHover(nullptr);
}

void CallsPage::OnCallListNotify(const DUINotify* n) {
  switch (n->eDuiMsgId) {
    case DUILIST_HOVER:
      if (n->pItem && n->pItem != hovered_) SetHover(n->pItem);
      break;
    case DUILIST_CLICK:
      if (DuiIsVisible(Element(u"UifDialPanel"))) CloseDialPad();
      break;
    case DUILIST_CHILDCLICK:
      if (n->pItem && n->childName == u"BtnReCall") {
        CString number = DuiGetText(DuiFindChild(n->pItem, u"StaDescribe", false));
        // Dials what follows the last blank of the shown number: "010 5551234" gives "5551234",
        // and a number without a blank is dialled whole.
        const int blank = number.ReverseFind(u' ');
        if (blank >= 0) number = number.Mid(blank + 1);
        DialNumber(number, main_->GetSafeHwnd());
      }
      break;
    case DUILIST_RCLICK:
      if (n->pItem) {
        // Selected before the menu opens, because DeleteCallRecords works on the selected line.
        DuiSelectItem(n->pItem, false);
        if (PopupMenuManager* menus = PopupMenuManager::Existing())
          menus->ShowContactMenu(main_->GetSafeHwnd(), DuiGetItemName(n->pItem), 2);
      }
      break;
    case DUILIST_DBLCLICK:
      if (n->pItem) {
        CCallRecordForm::ShowCallRecordForm(DuiGetItemName(n->pItem));
      }
      break;
    default:
      break;
  }
}

void CallsPage::DeleteCallRecords() {
  ISkinObjResBase* item = DuiGetSelectedItem(Element(u"LisCall"));
  if (!item || !store_) return;
  // Key and tag are copied here because the reload at the end removes the item they come from.
  const CString key = DuiGetItemName(item);
  const int data = DuiGetItemTag(item);
  std::vector<CString> ids;
  // Read unfiltered, so records that the list hides without the gateway are deleted too; left
  // behind, they could bring the line back once the gateway is enabled.
  for (const CallStateInfo& record : RecordsOf(key, data, false)) ids.push_back(record.Id);
  // One transaction, and only rows of this line's party.
  store_->DeletePartyRecords(ids, data == 1 ? CString() : key, data == 1 ? key : CString(), data == 1);
  ReloadCallList();
}

void CallsPage::MarkCallTab() {
  // A page in view needs no mark; one set here stays until OnTabShown hides it.
  if (!DuiIsVisible(Element(u"UifCall"))) DuiSetVisible(Element(u"LgoCall"), true);
}

void CallsPage::RefreshCallItem(const CString& key) {
  ISkinObjResBase* list = Element(u"LisCall");
  ISkinObjResBase* item = DuiFindItem(list, key);
  // A party that has no line yet gets none here; new lines come from ReloadCallList.
  if (!item) return;
  DuiSetRedraw(list, false);
  FillCallItem(item);
  DuiSetRedraw(list, true);
  if (DuiIsVisible(list)) DuiRefresh(list);
}

void CallsPage::RefreshCallItemPresence(const CString& key) {
  ISkinObjResBase* item = DuiFindItem(Element(u"LisCall"), key);
  // Bare number lines are passed over because FillCallItem hides their presence mark and gives
  // them the picture of an empty id. The head refresh below keeps to the same rule.
  if (item && DuiGetItemTag(item) == 0) SetPresenceImage(DuiFindChild(item, u"LgoState", true), key);
}

void CallsPage::RefreshCallItemHead(const CString& key) {
  ISkinObjResBase* item = DuiFindItem(Element(u"LisCall"), key);
  if (item && DuiGetItemTag(item) == 0) SetHeadImage(DuiFindChild(item, u"LgoHead", true), key);
}

void CallsPage::Clear() {
  // Ends the hover while its item still exists, since SetHover touches the item's children; after
  // the removal the pointer would be stale.
  SetHover(nullptr);
  DuiRemoveAllItems(Element(u"LisCall"));
  CloseDialPad();
}

// --- messages ---

bool CallsPage::OnKitMessage(UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case DUISM_LBUTTONUP: {
      // A click anywhere ends the clear key's long press: a short press only deletes.
      main_->KillTimer(kClearTimer);
      auto* element = reinterpret_cast<ISkinObjResBase*>(wParam);
      if (!element) return false;
      if (element == Element(u"BtnDial")) {
        OpenDialPad();
      } else if (element == Element(u"BtnDialHide")) {
        CloseDialPad();
      } else if (element == Element(u"CkbCall")) {
        OnDialToggle();
      } else if (element == Element(u"BtnDialNumClear")) {
        InsertDialChar(8);
      } else if (element == Element(u"BtnCall")) {
        OnDialCallClicked();
      } else if (element == Element(u"CmbBind")) {
        DuiShowComboDropDown(element, !DuiIsComboDropped(element));
      } else {
        // The pad keys come last, and an element that is none of the page's controls returns
        // false, which leaves the click to the main window.
        for (const auto& key : kKeys) {
          if (element == Element(key.name)) {
            OnDialKeyUp(element);
            return true;
          }
        }
        return false;
      }
      return true;
    }
    case DUISM_LBUTTONDOWN:
      OnDialKeyDown(reinterpret_cast<ISkinObjResBase*>(wParam));
      return false;  // the main window closes its settings popup as for any press
    case DUISM_EDITCHANGE:
      if (reinterpret_cast<ISkinObjResBase*>(wParam) != Element(u"EdtDialNum")) return false;
      // Setting a running timer again restarts it, so the search waits for a pause of 300 ms:
      // changes at 0, 200 and 400 ms lead to one search at about 700 ms.
      main_->SetTimer(kDialSearchTimer, 300);
      return true;
    case DUISM_COMBOSELCHANGE:
      if (reinterpret_cast<ISkinObjResBase*>(wParam) != Element(u"CmbBind")) return false;
      OnBindComboChanged();
      return true;
    case DUISM_LISTNOTIFY: {
      const auto* n = reinterpret_cast<const DUINotify*>(wParam);
      if (!n) return false;
      if (n->pList == Element(u"LisCall")) {
        OnCallListNotify(n);
        return true;
      }
      if (n->pList == Element(u"LisDialResult")) {
        OnDialResultNotify(n);
        return true;
      }
      return false;
    }
    default:
      return false;
  }
}

bool CallsPage::OnTimer(UINT_PTR id) {
  // Window timers repeat until killed, so the search and long-press timers are stopped before
  // their work is done. The hover timer is meant to repeat and is stopped by SetHover.
  switch (id) {
    case kDialSearchTimer:
      main_->KillTimer(id);
      RefreshDialResults();
      return true;
    case kHoverTimer:
      OnHoverTimer();
      return true;
    case kClearTimer:
      main_->KillTimer(id);
      DuiSetText(Element(u"EdtDialNum"), CString());
      RefreshDialResults();
      return true;
    case kZeroTimer:
      main_->KillTimer(id);
      // Tells OnDialKeyUp that the plus has been typed, so the release does not put a 0 after it.
      zeroLong_ = 1;
      InsertDialChar(u'+');
      return true;
    case kStarTimer:
      main_->KillTimer(id);
      starLong_ = 1;
      InsertDialChar(u',');
      return true;
    default:
      return false;
  }
}
