// Pictures, on a private X server with a window manager, of the windows built on the form
// base: the two contact pickers with someone chosen (a long name among them), the member
// number editor and the date-time picker.
#include <QDir>
#include <memory>

#include "../conf/ConfWindowFixture.h"
#include "tests/support/SettledPicture.h"
#include "ui/dialogs/picker/CSelectContactsForm.h"
#include "ui/dialogs/schedule/CTimeForm.h"

namespace {

class PickerScreensX11Test : public ConfWindowTest {};

CString Shot(const char* name) {
  return CString(std::string(ZALVO_SCREENSHOT_DIR "/") + name + ".png");
}

// Shows the form made without its modal loop, pictures it once settled, and closes it.
void Picture(CSkinForm* form, const char* name) {
  ASSERT_TRUE(form->Create()) << name;
  form->ShowWindow(SW_SHOW);
  ASSERT_TRUE(PumpUntil([&] { return form->IsWindowVisible(); })) << name << " was not shown";
  EXPECT_TRUE(SaveSettledPicture(form->GetSafeHwnd(), Shot(name))) << name;
}

TEST_F(PickerScreensX11Test, PickersAndTwoOtherForms) {
  OrgMember* carol = CCtrl_Org::Instance()->Tree().GetMember(kCarol);
  ASSERT_NE(carol, nullptr);
  carol->WorkInfo.Edit().FullName =
      u"卡罗尔·范德比尔特-蒙哥马利·史密斯-琼斯（研发部测试组长期驻外代表）";

  // The conference member picker, bob and carol chosen.
  CConfAddUserForm* conf = CConfAddUserForm::ShowConfAddUserForm(0);
  ASSERT_NE(conf, nullptr);
  ConfPump();
  for (const char16_t* key : {u"bob@example.org~13800000002", u"carol@example.org~13800000003"})
    DuiSimulateClick(
        DuiFindChild(DuiFindItem(conf->Element(u"LisMembers"), key), u"CkbSelect", true));
  ConfPump();
  ASSERT_TRUE(PumpUntil([&] { return conf->IsWindowVisible(); }));
  EXPECT_TRUE(SaveSettledPicture(conf->GetSafeHwnd(), Shot("formbase_conf_picker")));
  DuiSimulateClick(conf->Element(u"BtnClose"));
  ConfPump();

  // The contact picker, bob and carol chosen, the room's subject typed.
  std::vector<CString> result;
  const std::vector<CString> chosen{kBob, kCarol};
  SelectContactsParam param;
  param.result = &result;
  param.preselected = &chosen;
  auto picker = std::make_unique<CSelectContactsForm>(nullptr, param);
  Picture(picker.get(), "formbase_contact_picker");
  picker.reset();

  ConfNumberEdit entry{kBob, u"鲍勃", u"13800000002", {}};
  auto editor = std::make_unique<CConfEditUserForm>(&entry, nullptr);
  Picture(editor.get(), "formbase_number_editor");
  editor.reset();

  int64_t time = 1700000000;
  auto timeForm = std::make_unique<CTimeForm>(nullptr, &time);
  Picture(timeForm.get(), "formbase_time_picker");
  timeForm.reset();
  ConfPump();
}

}  // namespace
