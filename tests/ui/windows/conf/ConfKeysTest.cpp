// Escape and Enter in the conference windows, posted as the kit's key messages: Escape
// does what each window's close button does (the running conference asks first), Enter
// what its default button does, and nothing where that button would call people.
#include "ConfWindowFixture.h"
#include "tests/support/CaseName.h"

namespace {

// kPreparation holds a member the user added; kPreparationUntouched only the host.
enum class Window { kPreparation, kPreparationUntouched, kSettings, kPicker, kConference };
// How the question is answered: kCancel queues no action for the box, and only kOk pushes a click
// on its OK button. kNone also requires that no question came up.
enum class Box { kNone, kCancel, kOk };

// One row of the key table: the window to open, the key to post to it, and what must be seen
// afterwards.
struct KeyCase {
  const char* name;
  Window window;
  UINT key;
  Box box;       // the question the key asks and how it is answered
  // Whether the window is gone after the key and any answer. Enter in the settings has false here:
  // it takes the values over and the window stays.
  bool closes;
};

// Opens the window a row names and looks it up again after the key. The lookup asks each window
// class for its live instance, so no pointer to a closed form is used.
class ConfKeysTest : public ConfWindowTest, public ::testing::WithParamInterface<KeyCase> {
 protected:
  // The window open and in front; its handle.
  HWND Open(Window window) {
    switch (window) {
      case Window::kPreparation: {
        CConfPrepareForm* form = CConfPrepareForm::ShowConfPrepareForm(0);
        CConfPrepareForm::SetMembers(form, {{kAlice, u"爱丽丝", u"8001", u"8001", 2},
                                            {kBob, u"鲍勃", u"8002", u"8002", 1}});
        ConfPump();
        return form ? form->GetSafeHwnd() : nullptr;
      }
      // With the host as the only member there is nothing the user would lose, so the table
      // expects Escape to close this one without a question.
      case Window::kPreparationUntouched: {
        CConfPrepareForm* form = CConfPrepareForm::ShowConfPrepareForm(0);
        CConfPrepareForm::SetMembers(form, {{kAlice, u"爱丽丝", u"8001", u"8001", 2}});
        ConfPump();
        return form ? form->GetSafeHwnd() : nullptr;
      }
      case Window::kSettings: {
        // The preparation window has to be open as well, because the test reads the accepted
        // settings back from it.
        CConfPrepareForm::ShowConfPrepareForm(0);
        CConfConfigForm* form = CConfConfigForm::ShowConfConfigForm();
        ConfPump();
        return form ? form->GetSafeHwnd() : nullptr;
      }
      case Window::kPicker: {
        CConfAddUserForm* form = CConfAddUserForm::ShowConfAddUserForm(0);
        ConfPump();
        return form ? form->GetSafeHwnd() : nullptr;
      }
      case Window::kConference: {
        Announce();
        // The same 41 is used by IsOpen and by the check of the ended calls; change them together.
        CConfChatForm* form = Joined(41);
        return form ? form->GetSafeHwnd() : nullptr;
      }
    }
    return nullptr;
  }
  static bool IsOpen(Window window) {
    switch (window) {
      case Window::kPreparation:
      case Window::kPreparationUntouched:
        return CConfPrepareForm::Existing() != nullptr;
      case Window::kSettings: return CConfConfigForm::Existing() != nullptr;
      case Window::kPicker: return CConfAddUserForm::Existing() != nullptr;
      case Window::kConference: return CConfChatForm::FindConfChatForm(41) != nullptr;
    }
    return false;
  }
};

// Opens the window, prepares its input and the answer to the question, posts the key, then
// compares the window, the questions and the side effects with the row.
TEST_P(ConfKeysTest, KeyDoesWhatTheWindowsButtonDoes) {
  const KeyCase& c = GetParam();
  const HWND window = Open(c.window);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(IsOpen(c.window));
  // A subject typed before the key tells the two keys apart: after Enter the preparation window
  // holds u"周会", after Escape its subject is still empty.
  if (c.window == Window::kSettings)
    DuiSetText(CConfConfigForm::Existing()->Element(u"EdtSubject"), u"周会");
  // Queued before the key is posted, since the question comes up while the key is being handled.
  if (c.box == Box::kOk)
    BoxActions().push_back([](CMessageBoxForm* box) { DuiSimulateClick(box->Element(u"BtnOK")); });
  // Counted after the window is open, so requests sent by opening it don't count against the key.
  const size_t requests = client->iqs.size();

  DuiSimulateKey(window, c.key);
  ConfPump();

  EXPECT_EQ(IsOpen(c.window), !c.closes);
  // The whole list is compared, so a question asked twice fails too. The message after << is
  // evaluated only on failure, so front() is never called on an empty list.
  if (c.box == Box::kNone)
    EXPECT_TRUE(ConfBoxTexts().empty()) << U(ConfBoxTexts().front());
  else
    EXPECT_EQ(ConfBoxTexts(),
              std::vector<CString>{c.window == Window::kConference
                                       ? u"是否退出会议?"
                                       : u"关闭后，已填写的会议主题和成员不会保留。确定关闭吗？"});
  switch (c.window) {
    case Window::kPreparation:
    case Window::kPreparationUntouched:
      EXPECT_EQ(client->iqs.size(), requests) << "a key started the conference";
      break;
    case Window::kSettings:
      // Enter takes the settings into the preparation window, as OK does.
      if (c.key == VK_RETURN) EXPECT_EQ(CConfPrepareForm::Existing()->Settings().subject, u"周会");
      else EXPECT_EQ(CConfPrepareForm::Existing()->Settings().subject, u"");
      break;
    case Window::kConference:
      // Leaving must end call 41 exactly once; a cancelled question or Enter must end none.
      EXPECT_EQ(call->ended, c.closes ? std::vector<int>{41} : std::vector<int>{});
      break;
    case Window::kPicker:
      break;
  }
}

const KeyCase kCases[] = {
    {"PreparationUntouchedEscapeCloses", Window::kPreparationUntouched, VK_ESCAPE, Box::kNone,
     true},
    {"PreparationWithMembersEscapeAsksAndStaysOnCancel", Window::kPreparation, VK_ESCAPE,
     Box::kCancel, false},
    {"PreparationWithMembersEscapeAsksAndClosesOnOk", Window::kPreparation, VK_ESCAPE, Box::kOk,
     true},
    {"PreparationEnterStartsNothing", Window::kPreparation, VK_RETURN, Box::kNone, false},
    {"SettingsEscapeCloses", Window::kSettings, VK_ESCAPE, Box::kNone, true},
    {"SettingsEnterTakesTheSettings", Window::kSettings, VK_RETURN, Box::kNone, false},
    {"PickerEscapeCloses", Window::kPicker, VK_ESCAPE, Box::kNone, true},
    {"ConferenceEscapeAsksAndStaysOnCancel", Window::kConference, VK_ESCAPE, Box::kCancel, false},
    {"ConferenceEscapeAsksAndLeavesOnOk", Window::kConference, VK_ESCAPE, Box::kOk, true},
    {"ConferenceEnterDoesNothing", Window::kConference, VK_RETURN, Box::kNone, false},
};

INSTANTIATE_TEST_SUITE_P(Keys, ConfKeysTest, ::testing::ValuesIn(kCases), CaseName());

// The number editor (modal): with another number typed and chosen, Escape cancels and
// Enter confirms, as its buttons do.
UINT g_editorKey = 0;

struct EditorCase {
  const char* name;
  UINT key;
  int result;
  const char16_t* phone;
};

// Each row runs the modal editor once, with the key typed from inside its shown hook.
class ConfEditorKeysTest : public ConfWindowTest, public ::testing::WithParamInterface<EditorCase> {};

TEST_P(ConfEditorKeysTest, KeyDoesWhatTheEditorsButtonDoes) {
  const EditorCase& c = GetParam();
  // The hook captures nothing and reads the key from this global, so it must be set before the
  // editor is shown.
  g_editorKey = c.key;
  ConfNumberEdit edit{kBob, u"鲍勃", u"8002", {}};
  // Installed before the modal call, which returns only when the editor has ended. The hook enters
  // 8003 and selects it before typing the key, so both rows start from the same changed state.
  CConfEditUserForm::SetShownHook([](CConfEditUserForm* e) {
    DuiSimulateClick(e->Element(u"UifCustomPhone/StaPhone"));
    QCoreApplication::processEvents();
    DuiSetText(e->Element(u"UifCustomPhone/EdtPhone"), u"8003");
    DuiSimulateClick(e->Element(u"UifCustomPhone/RdbSelect"));
    QCoreApplication::processEvents();
    DuiSimulateKey(e->GetSafeHwnd(), g_editorKey);
  });
  EXPECT_EQ(CConfEditUserForm::ShowConfEditUserForm(&edit, nullptr), c.result);
  // Escape must leave the caller's 8002 as it was, and Enter must write the chosen 8003 into it.
  EXPECT_EQ(edit.phone, c.phone);
}

const EditorCase kEditorCases[] = {
    {"EscapeCancels", VK_ESCAPE, 2, u"8002"},
    {"EnterConfirmsTheChosenNumber", VK_RETURN, 1, u"8003"},
};

INSTANTIATE_TEST_SUITE_P(Keys, ConfEditorKeysTest, ::testing::ValuesIn(kEditorCases), CaseName());

}  // namespace
