// The history and input panes: input heights, the font and voice bars, the splitter,
// window resizing, the read-only view, the font controls and the emoticon picker.

#include <QFontDatabase>
#include <QGuiApplication>
#include <QStringList>

#include "core/config/IConfig.h"
#include "core/config/IniFile.h"
#include "core/module/ModuleRegistry.h"
#include "platform/skin/Dialog.h"
#include "platform/skin/SkinHelpers.h"
#include "telephony/agent/SessionGlobals.h"
#include "ui/chatview/module/ChatModule_IM.h"
#include "ui/shell/common/SmileyForm.h"
#include "ui/shell/settings/DataModule_IniConfig.h"

namespace {

// The heights below build on this one: kInputWithVoice is 152 + 34 = 186 and kInputReadOnlyVoice
// is 30 + 34 = 64, so a change here must be carried into both.
constexpr int kBar = 34;
constexpr int kInputNormal = 152;
constexpr int kInputWithVoice = 186;
constexpr int kInputReadOnly = 30;
constexpr int kInputReadOnlyVoice = 64;
constexpr int kMinInput = 120;
constexpr int kMinHistory = 100;
constexpr char16_t kFace[] = u"微软雅黑";

void SaveProfile(int group) {
  if (auto* store = DataModule_IniConfig::Instance()) store->SaveSettings(group, GetSessionGlobals());
}

// Writes one Font_Style key of the user's profile.
void WriteFontKey(const char16_t* key, const CString& value) {
  // Without a config or a user profile the write is dropped silently; the callers have already put
  // the value in the session globals, so it still holds for the session.
  auto* config = GetModule<IConfig>();
  IniFile* user = config ? config->GetUserConfig() : nullptr;
  if (user) user->SetString(CString(u"Font_Style.") + key, value);
}

}  // namespace

// The box is unchecked before ToggleFontBar because that call reads the box to decide between
// showing and hiding. SetInputHeight comes last, so its absolute height replaces the 34 px that
// closing the bar took off.
void CChatModule_IM::LayoutPanes(int height) {
  if (DuiGetCheckState(ckbFont_) == 1) {
    DuiSetCheckState(ckbFont_, 0);
    ToggleFontBar();
  }
  SetInputHeight(height);
}

// The bottom edge stays and the top moves: with the bottom at 600, a height of 152 puts the top at
// 448. Nothing is clamped here, so callers must pass a height that leaves room for the history.
void CChatModule_IM::SetInputHeight(int height) {
  if (!edit_) return;
  RECT r = DuiGetRect(edit_);
  r.top = r.bottom - height;
  DuiSetRect(edit_, r);
  DuiRelayout(edit_);
  DuiRelayout(show_);
  DuiRefresh(show_);
  DuiRefresh(edit_);
}

// Showing a bar gives the input pane 34 px more at its top; the pane's layout puts the
// voice bar above the font bar and both above the tool bar.
void CChatModule_IM::MoveBar(ISkinObjResBase* bar, ISkinObjResBase*, bool show) {
  // A bar already in the wanted state ends the call; otherwise showing it twice would add 34 px
  // twice.
  if (!bar || !edit_ || DuiIsVisible(bar) == show) return;
  const RECT r = DuiGetRect(edit_);
  SetInputHeight(r.Height() + (show ? kBar : -kBar));
  DuiSetVisible(bar, show);
  viewer_.ScrollToBottom();
  for (ISkinObjResBase* e : {show_, edit_, tool_, editControl_, font_}) DuiRefresh(e);
}

// The check state of ckbFont_ decides the direction, so it must be set before this call. The two
// voice bar calls take no notice of a box.
void CChatModule_IM::ToggleFontBar() { MoveBar(font_, sound_, DuiGetCheckState(ckbFont_) == 1); }
void CChatModule_IM::ShowVoiceBar() { MoveBar(sound_, font_, true); }
void CChatModule_IM::HideVoiceBar() { MoveBar(sound_, font_, false); }

void CChatModule_IM::OnSplitterDrag(WPARAM wParam, int, int y) {
  if (!dragging_) return;
  // The button is tested on each move, so a drag whose release was not noticed ends with the next
  // move instead of following the mouse.
  if (!(wParam & MK_LBUTTON)) {
    DuiReleaseCapture();
    dragging_ = 0;
    return;
  }
  const RECT edit = DuiGetRect(edit_);
  const RECT show = DuiGetRect(show_);
  int height = edit.bottom - y;
  // The smallest input is 120 px, 154 with one bar checked and 188 with both, so the bars never
  // eat into the 120.
  int minimum = DuiGetCheckState(ckbFont_) == 1 ? kMinInput + kBar : kMinInput;
  if (DuiGetCheckState(ckbSound_) == 1) minimum += kBar;
  // The input's minimum is tested first and wins when the window is too low for both limits.
  // Otherwise the history keeps 100 px: with its top at 100 and the edit bottom at 700, a drag to
  // y = 150 gives 700 - 100 - 100 = 500, not 550.
  if (height < minimum) {
    height = minimum;
  } else if (y - show.top < kMinHistory) {
    height = edit.bottom - show.top - kMinHistory;
  }
  SetInputHeight(height);
}

// Only a history squeezed below 100 px is corrected, by taking the height from the input;
// LayoutPanes also closes the font bar then. In a large enough window the user's split stays.
void CChatModule_IM::OnSize(WPARAM type) {
  if (type != SIZE_RESTORED || !edit_ || !show_) return;
  const RECT show = DuiGetRect(show_);
  if (show.Height() < kMinHistory) {
    const RECT edit = DuiGetRect(edit_);
    LayoutPanes(edit.bottom - show.top - kMinHistory);
  }
}

void CChatModule_IM::EnterReadOnlyView() {
  if (readOnly_) return;
  // File sending tests bit 4 of features_, so zero here blocks chosen and dropped files as well as
  // hiding their buttons.
  features_ = 0;
  viewer_.SetDropMask(0);
  editor_.SetAcceptMask(0);
  SetInputHeight(DuiIsVisible(sound_) ? kInputReadOnlyVoice : kInputReadOnly);
  for (ISkinObjResBase* e : {btnSend_, action_, ckbFace_, ckbFont_, btnImage_, btnScreen_, btnFile_, ckbSound_}) {
    DuiSetVisible(e, false);
  }
  viewer_.SetFocus();
  readOnly_ = 1;
}

// A noInputHeight_ other than zero marks a chat without normal input: it gets that height and its
// masks stay 0. Other chats return to 152 px, or 186 with the voice bar, whatever height the
// splitter had set before.
void CChatModule_IM::LeaveReadOnlyView() {
  if (!readOnly_) return;
  const bool input = noInputHeight_ == 0;
  features_ = input ? 7 : 0;
  editor_.SetAcceptMask(input ? 7 : 0);
  viewer_.SetDropMask(input ? 4 : 0);
  SetInputHeight(!input ? noInputHeight_ : DuiIsVisible(sound_) ? kInputWithVoice : kInputNormal);
  for (ISkinObjResBase* e : {btnSend_, action_, ckbFace_, ckbFont_, btnImage_, btnScreen_, btnFile_, ckbSound_}) {
    DuiSetVisible(e, true);
  }
  readOnly_ = 0;
}

void CChatModule_IM::FillFontCombos() {
  // Scalable faces only; faces of CJK scripts first, in reverse order, then the rest.
  std::vector<CString> front;
  std::vector<CString> back;
  for (const QString& family : QFontDatabase::families()) {
    if (!QFontDatabase::isSmoothlyScalable(family)) continue;
    const CString face(std::u16string(reinterpret_cast<const char16_t*>(family.utf16()), family.size()));
    // The script is judged by the first character alone: a face whose name starts with an ASCII
    // letter goes to the back even if it has CJK glyphs.
    if (!face.IsEmpty() && face[0] > 0x7F) {
      front.insert(front.begin(), face);
    } else {
      back.push_back(face);
    }
  }
  for (const CString& f : front) DuiAddComboItem(cmbFont_, f);
  for (const CString& f : back) DuiAddComboItem(cmbFont_, f);
  // The row index is the size minus 8 (8 is row 0, 22 is row 14); ApplyFontStyle selects by that
  // rule, so the two ranges must change together.
  for (int size = 8; size <= 22; ++size) DuiAddComboItem(cmbSize_, CString::Formatted(u"%d", size));
}

// Only the size comes from the session; face, colour and the three style flags are set to fixed
// values.
void CChatModule_IM::ApplyFontStyle() {
  for (ISkinObjResBase* e : {cmbFont_, ckbBold_, ckbIncline_, ckbUnderline_, btnColor_}) {
    DuiSetVisible(e, false);
  }
  const int size = GetSessionGlobals().FontSize;
  DuiSetComboText(cmbFont_, kFace);
  DuiSetComboText(cmbSize_, CString::Formatted(u"%d", size));
  // A stored size outside the list appears as text, with no row selected.
  if (size >= 8 && size <= 22) DuiSetComboSel(cmbSize_, size - 8);
  editor_.SetFontFamily(kFace);
  editor_.SetFontSize(size);
  editor_.SetColor(0);
  editor_.SetBold(false);
  editor_.SetItalic(false);
  editor_.SetUnderline(false);
  for (ISkinObjResBase* e : {ckbBold_, ckbIncline_, ckbUnderline_}) DuiSetCheckState(e, 0);
}

void ApplyFontStyleToAllChats() {
  for (auto& [id, module] : g_ChatModules) module->ApplyFontStyle();
}

void OnChatFontFace(const CString& face) {
  GetSessionGlobals().FontFamily = face;
  WriteFontKey(u"Family", face);
  ApplyFontStyleToAllChats();
}

void OnChatFontSize(int size) {
  // The range check also protects the cast to uint8_t, which would turn 264 into 8.
  if (size < 8 || size > 22) return;
  GetSessionGlobals().FontSize = static_cast<uint8_t>(size);
  WriteFontKey(u"Size", CString::Formatted(u"%d", size));
  ApplyFontStyleToAllChats();
}

void SaveEnterAction(int value) {
  // The session value must be set first, since SaveProfile hands the session globals to the store.
  GetSessionGlobals().EnterAction = static_cast<uint8_t>(value);
  SetSendKeyMode(value);
  SaveProfile(7);
}

void CChatModule_IM::OnFontStyleCheck() {
  SessionGlobals& g = GetSessionGlobals();
  auto read = [](ISkinObjResBase* box) {
    if (DuiGetCheckState(box) == 1) return 1;
    DuiSetCheckState(box, 0);
    return 0;
  };
  // All three boxes are read and stored before the restyle at the end, because ApplyFontStyle
  // unchecks them.
  g.FontWeight = static_cast<uint8_t>(read(ckbBold_));
  g.FontItalic = static_cast<uint8_t>(read(ckbIncline_));
  g.FontUnderLine = static_cast<uint8_t>(read(ckbUnderline_));
  WriteFontKey(u"Weight", CString::Formatted(u"%d", g.FontWeight));
  WriteFontKey(u"Italic", CString::Formatted(u"%d", g.FontItalic));
  WriteFontKey(u"UnderLine", CString::Formatted(u"%d", g.FontUnderLine));
  ApplyFontStyleToAllChats();
}

// The colour button is hidden by the font style; the stored colour stays as it is.
void CChatModule_IM::OnColor() { ApplyFontStyleToAllChats(); }

// A press anywhere on the box opens or closes the picker; the box shows whether the
// picker is open, whatever the kit's click did to it.
void CChatModule_IM::ToggleSmileyPicker() {
  if (closedByBoxPress_) {
    // This press took the focus from the open picker, which closed: it stays closed.
    closedByBoxPress_ = false;
    DuiSetCheckState(ckbFace_, 0);
    return;
  }
  if (pickerOpen_) {
    // Cleared before the hide: OnSmileyChosen records a box press only while this is set, so a
    // callback caused by this hide cannot make the next press be swallowed.
    pickerOpen_ = false;
    DuiSetCheckState(ckbFace_, 0);
    CSmileyForm::Instance()->HideSmileyForm();
    return;
  }
  pickerOpen_ = true;
  DuiSetCheckState(ckbFace_, 1);
  const RECT tool = DuiGetScreenRect(tool_);
  // The picker may call back after the chat is gone; the weak pointer then fails to lock, or holds
  // null, and the choice is dropped.
  std::weak_ptr<CChatModule_IM*> weak = self_;
  CSmileyForm::Instance()->ShowSmileyForm(
      [weak](const CString& picture) {
        if (auto alive = weak.lock(); alive && *alive) (*alive)->OnSmileyChosen(picture);
      },
      tool.left, tool.top);
}

// The click that follows the press may have toggled the box: it shows the picker's state.
void CChatModule_IM::OnFaceClick() { DuiSetCheckState(ckbFace_, pickerOpen_ ? 1 : 0); }

void CChatModule_IM::OnSmileyChosen(const CString& text) {
  if (!text.IsEmpty()) editor_.InsertSmiley(text);
  // Empty text means that the picker closed without a choice. If the left button is down over the
  // face box at that moment, the same press is about to reach ToggleSmileyPicker, which would open
  // the picker again without this flag.
  if (text.IsEmpty() && pickerOpen_ && (QGuiApplication::mouseButtons() & Qt::LeftButton)) {
    const RECT box = DuiGetScreenRect(ckbFace_);
    const POINT at = DuiGetCursorPos();
    closedByBoxPress_ = at.x >= box.left && at.x < box.right && at.y >= box.top && at.y < box.bottom;
  }
  pickerOpen_ = false;
  DuiSetCheckState(ckbFace_, 0);
  editor_.SetFocus();
}
