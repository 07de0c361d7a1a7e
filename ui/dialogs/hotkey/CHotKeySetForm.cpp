/*
 * Edits two global hot keys and a few key and window-closing settings. The two parts are stored
 * differently: a hot key is registered and saved as soon as its field loses the focus, while the
 * radio buttons and check boxes are written only by OnSave. Key presses reach the form through a
 * Qt event filter on the two fields, become text in OnFieldKeyDown, are checked in OnFieldKeyUp
 * and take effect in CommitRow. Rows are addressed by a datum, 1 or 2, which is the list index,
 * the item tag and the key to the matching setting.
 */
#include "ui/dialogs/hotkey/CHotKeySetForm.h"

#include <QEvent>
#include <QKeyEvent>
#include <QObject>
#include <QWidget>

#include "core/module/ModuleRegistry.h"
#include "platform/base/MessageWindow.h"
#include "platform/skin/SkinHelpers.h"
#include "session/usersession/ICtrl_UserSession.h"
#include "telephony/agent/SessionGlobals.h"
#include "ui/dialogs/hotkey/HotKeyManager.h"
#include "ui/shell/settings/DataModule_IniConfig.h"
#include "ui/shell/tray/TrayIcon.h"

namespace {

std::function<void(int)>& SendKeyHook() {
  static std::function<void(int)> hook;
  return hook;
}

// Expects 1 or 2. Anything other than 1 counts as the screenshot key, so callers must keep out 0,
// the title row.
int IdOfDatum(int datum) { return datum == 1 ? kHotKeyGetMessage : kHotKeyScreenShot; }
// Returns a reference into the session globals, so assigning to the result changes the setting
// itself.
CString& TextOfDatum(int datum) {
  SessionGlobals& g = GetSessionGlobals();
  return datum == 1 ? g.HotKeyGetMessage : g.HotKeyScreenShot;
}

int ModifiersOf(Qt::KeyboardModifiers mods) {
  int flags = 0;
  if (mods & Qt::ControlModifier) flags |= MOD_CONTROL;
  if (mods & Qt::ShiftModifier) flags |= MOD_SHIFT;
  if (mods & Qt::AltModifier) flags |= MOD_ALT;
  return flags;
}

// The keys of the two hot-key fields: presses and releases with the modifiers held,
// none of which reaches the edit itself (it shows only what the form writes).
class FieldKeys : public QObject {
 public:
  FieldKeys(CHotKeySetForm* form, QObject* parent) : QObject(parent), form_(form) {}
  void Watch(QWidget* field, int datum) {
    field->setProperty("zalvoHotKeyRow", datum);
    field->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A widget without the property gives 0, which is why the rows that can be edited start at 1.
    const int datum = watched->property("zalvoHotKeyRow").toInt();
    if (!datum) return false;
    if (event->type() == QEvent::ShortcutOverride) {
      event->accept();  // every key is the field's, no shortcut fires
      return true;
    }
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      // A modifier key pressed now is held now, whatever the event's own state says.
      int held = ModifiersOf(key->modifiers());
      if (key->key() == Qt::Key_Control) held |= MOD_CONTROL;
      if (key->key() == Qt::Key_Shift) held |= MOD_SHIFT;
      if (key->key() == Qt::Key_Alt) held |= MOD_ALT;
      form_->OnFieldKeyDown(
          datum, VirtualKeyOfQtKey(key->key(), key->modifiers() & Qt::KeypadModifier), held);
      return true;
    }
    if (event->type() == QEvent::KeyRelease) {
      // A held key sends repeated releases. They are skipped so that only a real release checks
      // whether the combination is complete.
      if (!static_cast<QKeyEvent*>(event)->isAutoRepeat()) form_->OnFieldKeyUp(datum);
      return true;
    }
    return false;
  }

 private:
  CHotKeySetForm* form_;
};

}  // namespace

void CHotKeySetForm::SetSendKeyModeHook(std::function<void(int)> hook) {
  SendKeyHook() = std::move(hook);
}

CHotKeySetForm::CHotKeySetForm()
    : CSkinForm(kFormName, kTemplateId, nullptr), OneOfAKind<CHotKeySetForm>(this) {
  if (auto* session = GetModule<ICtrl_UserSession>())
    session->OnLogout.Connect(MakeDelegate(this, &CHotKeySetForm::OnLogout));
}

CHotKeySetForm::~CHotKeySetForm() {
  // The delegate points at this form, so it must be disconnected before the form goes, or a later
  // logout would call into a deleted object.
  if (auto* session = GetModule<ICtrl_UserSession>())
    session->OnLogout.Disconnect(MakeDelegate(this, &CHotKeySetForm::OnLogout));
  DestroyWindow();
}

CHotKeySetForm* ShowHotKeySetForm() {
  // Only one such window exists at a time; a second request raises it and returns it.
  if (CHotKeySetForm::RaiseExisting()) return CHotKeySetForm::Existing();
  auto* form = new CHotKeySetForm;
  if (!form->Create(CHotKeySetForm::kTemplateId, nullptr)) {
    delete form;
    return nullptr;
  }
  form->CenterWindow(true);
  form->ShowWindow(SW_SHOW);
  form->SetForegroundWindow();
  return form;
}

// Works because FillRows inserts the title row and the two key rows in the order 0, 1, 2, so list
// index and datum are the same.
ISkinObjResBase* CHotKeySetForm::Row(int datum) const { return DuiGetItem(list_, datum); }

ISkinObjResBase* CHotKeySetForm::RowElement(int datum, const CString& name) const {
  return DuiFindChild(Row(datum), name, true);
}

int CHotKeySetForm::OnFormCreated() {
  back_ = DuiFindChild(Root(), u"UifBack", false);
  ISkinObjResBase* title = DuiFindChild(back_, u"UifTitle", false);
  close_ = DuiFindChild(DuiFindChild(title, u"UifImage", false), u"BtnClose", false);
  ISkinObjResBase* hotKey = DuiFindChild(back_, u"UifHotKey", false);
  list_ = DuiFindChild(hotKey, u"LisHotHey", false);
  recovery_ = DuiFindChild(hotKey, u"BtnRecovery", true);
  notify_ = DuiFindChild(hotKey, u"CkbHotKeyNtify", true);
  ISkinObjResBase* msg = DuiFindChild(back_, u"UifMsgHotKey", false);
  ctrlEnter_ = DuiFindChild(msg, u"RdbCtrEnterSend", false);
  enter_ = DuiFindChild(msg, u"RdbEnterSend", false);
  ISkinObjResBase* mainForm = DuiFindChild(back_, u"UifMainformHotKey", false);
  mainClose_ = DuiFindChild(mainForm, u"RdbMainClose", false);
  mainMin_ = DuiFindChild(mainForm, u"RdbMainMin", false);
  closeAll_ = DuiFindChild(DuiFindChild(back_, u"UifChatFormSet", false), u"CkbCloseAll", false);
  save_ = DuiFindChild(back_, u"BtnSave", true);
  // Return outside the hot-key fields is 保存.
  SetDefaultButton(save_);
  tip_ = DuiFindChild(back_, u"StaSaveTip", true);
  return 0;
}

BOOL CHotKeySetForm::OnInitDialog() {
  const SessionGlobals& g = GetSessionGlobals();
  // Without a tray the window is minimised instead of hidden there.
  if (!TrayIcon::Available()) DuiSetText(mainMin_, u"最小化窗口");
  // One button of each pair is checked: CloseAction 1 selects closing and other values minimising,
  // EnterAction 0 selects Enter and other values Ctrl+Enter.
  DuiSetCheckState(g.CloseAction == 1 ? mainClose_ : mainMin_, 1);
  DuiSetCheckState(g.EnterAction == 0 ? enter_ : ctrlEnter_, 1);
  DuiSetCheckState(closeAll_, g.AlwaysCloseAll == 1 ? 1 : 0);
  DuiSetCheckState(notify_, g.HotKeyNitify == 1 ? 1 : 0);
  FillRows();
  SetIconFromSkin(u"logo");
  SetWindowText(u"热键设置");
  return TRUE;
}

void CHotKeySetForm::FillRows() {
  DuiSetRedraw(list_, false);
  DuiRemoveAllItems(list_);
  DuiInsertItem(list_, 0, u"0");  // "UifItem": the column titles
  DuiInsertItem(list_, 1, u"1");  // "UifDisItem" rows
  DuiInsertItem(list_, 1, u"2");
  for (int datum = 0; datum < 3; ++datum) DuiSetItemTag(Row(datum), datum);
  DuiSetText(RowElement(0, u"StaHotkeyName"), u"功能说明");
  DuiSetText(RowElement(0, u"EdtContent"), u"热键");  // a heading label in the title row
  DuiSetText(RowElement(0, u"StaHotkeyState"), u"");
  DuiSetText(RowElement(1, u"StaHotkeyName"), u"提取消息");
  DuiSetText(RowElement(2, u"StaHotkeyName"), u"屏幕截图");
  // Deleting a QObject also removes it as an event filter, so filling the rows again does not
  // leave two filters on a field. The new one has no parent, so this form must delete it.
  delete keyFilter_;
  keyFilter_ = new FieldKeys(this, nullptr);
  for (int datum = 1; datum <= 2; ++datum) {
    // The text goes back into the setting before it is shown, so field and setting agree from the
    // start.
    TextOfDatum(datum) = UsableHotKeyText(
        TextOfDatum(datum), datum == 1 ? kDefaultGetMessageKey : kDefaultScreenShotKey);
    DuiSetText(RowElement(datum, u"EdtContent"), TextOfDatum(datum));
    DuiSetVisible(RowElement(datum, u"StaHotkeyEditDes"), false);
    ShowState(datum);
    // The field's key presses and releases, which the kit's messages do not carry.
    static_cast<FieldKeys*>(keyFilter_)
        ->Watch(reinterpret_cast<QWidget*>(RowElement(datum, u"EdtContent")), datum);
  }
  DuiSetRedraw(list_, true);
  DuiRelayout(list_);
}

void CHotKeySetForm::ShowState(int datum) {
  const HotKeyEntry* entry = HotKeyManager::Instance()->Find(IdOfDatum(datum));
  // A key without an entry in the manager counts as free. Only an entry that failed to register is
  // shown as a conflict.
  const bool free = !entry || entry->registered;
  DuiSetText(RowElement(datum, u"StaHotkeyState"), free ? u"无冲突" : u"冲突");
  DuiSetStyle(RowElement(datum, u"StaHotkeyState"), free ? u"" : u"conflict");
}

int CHotKeySetForm::DatumOfEdit(ISkinObjResBase* edit) const {
  // Returns 0 for anything but the two hot-key fields. The null test keeps a null argument from
  // matching a row element that was not found.
  for (int datum = 1; datum <= 2; ++datum) {
    if (edit && edit == RowElement(datum, u"EdtContent")) return datum;
  }
  return 0;
}

void CHotKeySetForm::BeginEdit(int datum) {
  DuiSetStyle(Row(datum), u"editing");
  DuiSetVisible(RowElement(datum, u"StaHotkeyEditDes"), true);
  ISkinObjResBase* edit = RowElement(datum, u"EdtContent");
  // Taking the focus can bring DUISM_EDITSETFOCUS, which calls BeginEdit again. The test ends that
  // round, as the field then has the focus.
  if (!DuiHasFocus(edit)) DuiSetFocus(edit);
  DuiSelectAll(edit);
}

void CHotKeySetForm::OnFieldKeyDown(int datum, int virtualKey, int modifiers) {
  ISkinObjResBase* edit = RowElement(datum, u"EdtContent");
  switch (virtualKey) {
    // Virtual-key codes of Backspace, Tab, Esc and Delete. They clear the field and so cannot be
    // part of a hot key, even with modifiers held.
    case 0x08:
    case 0x09:
    case 0x1B:
    case 0x2E:
      DuiSetText(edit, u"无");
      return;
    case 0x0D:
      DuiKillFocus(edit);  // leaving the field commits it
      return;
    default: {
      // Each press rewrites the whole field from the modifiers held and the key, so the text
      // follows the combination as it is built. It may be incomplete until the release.
      CString text;
      HotKeyManager::Instance()->Convert(text, modifiers, virtualKey);
      DuiSetText(edit, text);
    }
  }
}

BOOL CHotKeySetForm::PreTranslateMessage(MSG* msg) {
  // Enter and Esc in a hot-key field are the field's keys, not the form's OK and cancel.
  if (msg->message != WM_KEYDOWN || (msg->wParam != VK_RETURN && msg->wParam != VK_ESCAPE))
    return FALSE;
  for (int datum = 1; datum <= 2; ++datum) {
    if (DuiHasFocus(RowElement(datum, u"EdtContent"))) {
      // The modifiers can be 0 because the branches for Return and Esc do not use them.
      OnFieldKeyDown(datum, static_cast<int>(msg->wParam), 0);
      return TRUE;
    }
  }
  return FALSE;
}

void CHotKeySetForm::OnFieldKeyUp(int datum) {
  ISkinObjResBase* edit = RowElement(datum, u"EdtContent");
  // If the keys are released before a full combination was pressed, for example after Ctrl alone,
  // the field falls back to the text for no key.
  if (!IsCompleteHotKeyText(DuiGetText(edit))) DuiSetText(edit, u"无");
}

// Runs when a field loses the focus and for both rows in OnRecovery. It works from the field's
// text, so that text must be set before the call.
void CHotKeySetForm::CommitRow(int datum) {
  if (datum < 1 || datum > 2) return;
  DuiSetStyle(Row(datum), u"");
  DuiSetVisible(RowElement(datum, u"StaHotkeyEditDes"), false);
  ISkinObjResBase* edit = RowElement(datum, u"EdtContent");
  CString text = DuiGetText(edit);
  // Checked again because the focus can leave while a key is still held, before OnFieldKeyUp has
  // tested the text.
  if (!IsCompleteHotKeyText(text)) {
    text = u"无";
    DuiSetText(edit, text);
  }
  HotKeyManager* manager = HotKeyManager::Instance();
  int modifiers = 0, key = 0;
  CString parsed = text;
  manager->Convert(parsed, modifiers, key);
  // The result is 0 if the combination could not be registered. The text is stored in either case,
  // and the row then shows the conflict.
  const int registered = manager->Modify(IdOfDatum(datum), modifiers, key);
  SessionGlobals& g = GetSessionGlobals();
  TextOfDatum(datum) = text;
  if (DataModule_IniConfig* store = DataModule_IniConfig::Instance()) store->SaveSettings(5, g);
  // Has to follow Modify, because it reads the registration state that Modify has just changed.
  ShowState(datum);
  // Uses the stored setting, so a change to the notification check box counts only after OnSave.
  if (!registered && g.HotKeyNitify) ShowSaveTip(u"热键冲突");
}

void CHotKeySetForm::OnSave() {
  SessionGlobals& g = GetSessionGlobals();
  const uint8_t enter = DuiGetCheckState(enter_) == 1 ? 0 : 1;
  // The hook is called only when the send key really changes, and after the global is updated, so
  // a listener that reads it sees the new value.
  if (enter != g.EnterAction) {
    g.EnterAction = enter;
    if (SendKeyHook()) SendKeyHook()(enter);
  }
  g.CloseAction = DuiGetCheckState(mainClose_) == 1 ? 1 : 0;
  g.AlwaysCloseAll = DuiGetCheckState(closeAll_) == 1 ? 1 : 0;
  g.HotKeyNitify = DuiGetCheckState(notify_) == 1 ? 1 : 0;
  if (DataModule_IniConfig* store = DataModule_IniConfig::Instance()) {
    store->SaveSettings(3, g);
    store->SaveSettings(7, g);
  }
  CloseForm();
}

void CHotKeySetForm::OnRecovery() {
  SessionGlobals& g = GetSessionGlobals();
  // Restores only the two hot keys. The radio buttons and check boxes keep their state.
  g.HotKeyGetMessage = kDefaultGetMessageKey;
  g.HotKeyScreenShot = kDefaultScreenShotKey;
  if (DataModule_IniConfig* store = DataModule_IniConfig::Instance()) store->SaveSettings(5, g);
  for (int datum = 1; datum <= 2; ++datum) {
    TextOfDatum(datum) = UsableHotKeyText(
        TextOfDatum(datum), datum == 1 ? kDefaultGetMessageKey : kDefaultScreenShotKey);
    DuiSetText(RowElement(datum, u"EdtContent"), TextOfDatum(datum));
    // Registers the default just written to the field and saves it, so recovery takes effect at
    // once, without the save button.
    CommitRow(datum);
  }
}

void CHotKeySetForm::ShowSaveTip(const CString& text) {
  tips_.push_back(text.IsEmpty() ? CString(u"!!!") : text);
  // queued_ counts the tips not yet finished, including the one on show, while tips_ holds only
  // those waiting. The timer starts with the first tip; later ones wait for their turn.
  if (queued_++ == 0) SetTimer(kTipTimer, 100);
}

void CHotKeySetForm::OnTipTick() {
  if (tick_ == 0 && !tips_.empty()) {
    DuiSetText(tip_, tips_.front());
    tips_.pop_front();
  }
  const int t = ++tick_;
  // A tip lasts ten ticks of 100 ms. Opacity runs 85, 170, 255, stays at 255 through tick 7, then
  // falls to 170, 85 and 0.
  const int alpha = t <= 3 ? t * 255 / 3 : t <= 7 ? 255 : (10 - t) * 255 / 3;
  DuiSetOpacity(tip_, alpha);
  DuiRefresh(tip_);
  if (t >= 10) {
    // Back at 0, the next tick takes the next waiting text. The timer stops only when no tip is
    // left.
    tick_ = 0;
    if (--queued_ <= 0) {
      queued_ = 0;
      KillTimer(kTipTimer);
    }
  }
}

void CHotKeySetForm::OnLogout(int) { CloseForm(); }

void CHotKeySetForm::CloseForm() {
  if (closing_) return;
  closing_ = true;
  // The filter holds a plain pointer to this form, so it goes before the window does; no key event
  // can then reach a form being destroyed.
  delete keyFilter_;
  keyFilter_ = nullptr;
  DestroyAndDelete();
}

void CHotKeySetForm::OnClick(ISkinObjResBase* element) {
  if (element == close_)
    CloseForm();
  else if (element == save_)
    OnSave();
  else if (element == recovery_)
    OnRecovery();
}

void CHotKeySetForm::OnListNotify(const DUINotify* notify) {
  // Index 0 is the title row, which cannot be edited.
  if (notify->pList == list_ && notify->eDuiMsgId == DUILIST_CHILDCLICK && notify->iItem > 0)
    BeginEdit(notify->iItem);
}

LRESULT CHotKeySetForm::OnFormMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  // Holds an element only for the two edit messages. For WM_TIMER the same parameter is the timer
  // id, so the pointer must not be used there.
  auto* element = reinterpret_cast<ISkinObjResBase*>(wParam);
  switch (msg) {
    case DUISM_EDITSETFOCUS:
      if (const int datum = DatumOfEdit(element)) BeginEdit(datum);
      return 0;
    case DUISM_EDITKILLFOCUS:
      // Leaving a field by mouse, by another control or by Return all end here, so this is the one
      // place where a typed key is committed.
      if (const int datum = DatumOfEdit(element)) CommitRow(datum);
      return 0;
    case WM_TIMER:
      if (wParam == kTipTimer) OnTipTick();
      return 0;
    case WM_CLOSE:
      CloseForm();
      return 0;
    default:
      return CSkinForm::OnFormMessage(msg, wParam, lParam);
  }
}
