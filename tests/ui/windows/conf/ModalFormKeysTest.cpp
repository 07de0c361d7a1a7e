// The modal forms built on the form base: Esc ends each cancelled, Return is its default
// button, and leaves open a form whose button refuses (a wrong old password).
#include <QTimer>
#include <memory>

#include "ConfWindowFixture.h"
#include "ui/dialogs/password/CPasswordSetForm.h"
#include "ui/dialogs/picker/CSelectContactsForm.h"
#include "ui/dialogs/quit/CQuitNotifyForm.h"
#include "ui/dialogs/schedule/CTimeForm.h"

namespace {

constexpr int kStays = -2;

struct ModalCase {
  const char* name;
  std::function<std::unique_ptr<CSkinForm>()> make;
  int afterReturn;  // the result, or kStays
};

class ModalFormKeysTest : public ConfWindowTest, public ::testing::WithParamInterface<ModalCase> {};

// Runs the form modally and types `key` once it is up; a form still open afterwards is
// ended with Esc. Whether it stayed, and its result.
std::pair<bool, int> RunWithKey(const ModalCase& c, UINT key) {
  std::unique_ptr<CSkinForm> form = c.make();
  bool stayed = false;
  QTimer::singleShot(0, [&] {
    DuiSimulateKey(form->GetSafeHwnd(), key);
    ConfPump();
    // An ended form is hidden at once; its loop returns after this callback.
    if (!form->IsWindowVisible()) return;
    stayed = true;
    DuiSimulateKey(form->GetSafeHwnd(), VK_ESCAPE);
  });
  const int result = form->DoModal();
  return {stayed, result};
}

TEST_P(ModalFormKeysTest, EscCancelsReturnIsTheDefaultButton) {
  const ModalCase& c = GetParam();
  const auto [escStayed, escResult] = RunWithKey(c, VK_ESCAPE);
  EXPECT_FALSE(escStayed) << "Esc left the form open";
  EXPECT_EQ(escResult, IDCANCEL);
  const auto [enterStayed, enterResult] = RunWithKey(c, VK_RETURN);
  if (c.afterReturn == kStays) {
    EXPECT_TRUE(enterStayed) << "Return closed the form";
    EXPECT_EQ(enterResult, IDCANCEL);  // by the Esc after it
  } else {
    EXPECT_FALSE(enterStayed) << "Return left the form open";
    EXPECT_EQ(enterResult, c.afterReturn);
  }
}

ConfNumberEdit g_numberEntry{u"bob@example.org", u"鲍勃", u"13800000002", {}};
int64_t g_time = 1700000000;
std::vector<CString> g_result;
std::vector<CString> g_chosen{u"alice@example.org", u"bob@example.org"};

INSTANTIATE_TEST_SUITE_P(
    Forms, ModalFormKeysTest,
    ::testing::Values(
        ModalCase{"quit_notice", [] { return std::make_unique<CQuitNotifyForm>(nullptr); }, IDOK},
        ModalCase{"number_editor",
                  [] { return std::make_unique<CConfEditUserForm>(&g_numberEntry, nullptr); },
                  IDOK},
        ModalCase{"time_picker", [] { return std::make_unique<CTimeForm>(nullptr, &g_time); },
                  IDOK},
        ModalCase{"password_change", [] { return std::make_unique<CPasswordSetForm>(nullptr); },
                  kStays},
        ModalCase{"contact_picker",
                  [] {
                    SelectContactsParam param;
                    g_result.clear();
                    param.result = &g_result;
                    param.preselected = &g_chosen;
                    return std::make_unique<CSelectContactsForm>(nullptr, param);
                  },
                  IDOK}),
    [](const ::testing::TestParamInfo<ModalCase>& info) { return std::string(info.param.name); });

}  // namespace
