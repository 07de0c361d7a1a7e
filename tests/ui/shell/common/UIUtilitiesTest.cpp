/*
 * Checks the shell's small text, time and input helpers against tables of cases, then the parts
 * that need a window or the skin: edit filters, label fitting, the form registry, popup menus and
 * shared pictures. The latter open the test skin first, and most create an OwnerWindow for its
 * elements and live handle. Filters, registered forms and the message box hook are not tied to a
 * test's lifetime, so the tests that set them also remove them.
 */
#include "ui/shell/common/UIUtilities.h"

#include <QMimeData>
#include <QUrl>

#include <ctime>

#include "WindowTestSupport.h"
#include "platform/shell/MailTo.h"
#include "platform/base/TextConv.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/common/UIDataModule.h"
#include "ui/shell/menus/PopupMenuManager.h"

namespace {

// Builds a timestamp from local calendar fields, so the expected texts do not depend on the
// machine's time zone. mktime counts years from 1900 and months from 0, and a tm_isdst of -1 lets
// it work out daylight saving itself. The default time of day is the 10:05:09 seen in the expected
// texts.
int64_t LocalTime(int year, int month, int day, int hour = 10, int minute = 5, int second = 9) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&t));
}

TEST(UIUtilitiesTest, GetSessionKind_SubstringTestsInOrder) {
  struct Case {
    const char16_t* id;
    int kind;
  } cases[] = {{u"alice@x", 0},
               {u"room@riduzezezozo.x", 1},
               {u"room@riduzezezozo.wypublic.x", 1},
               {u"acc@wypublic.x", 2},
               {u"acc@wypublic.x~visitor@x", 3}};
  for (const auto& c : cases) EXPECT_EQ(GetSessionKind(c.id), c.kind) << CStringToUtf8(c.id);
}

// Dates are compared, not elapsed hours: 10:05:09 on 14 March is nearly 26 hours before noon on
// the 15th and still reads as yesterday.
TEST(UIUtilitiesTest, FormatMessageTime_ByCalendarFields) {
  const int64_t now = LocalTime(2026, 3, 15, 12, 0, 0);
  struct Case {
    int64_t time;
    int64_t now;
    const char16_t* text;
  } cases[] = {
      {LocalTime(2026, 3, 15), now, u"10:05:09"},
      {LocalTime(2026, 3, 14), now, u"昨天 10:05:09"},
      {LocalTime(2026, 3, 16), now, u"明天 10:05:09"},
      {LocalTime(2026, 1, 2), now, u"01-02 10:05:09"},
      // The last day of the previous month is not "yesterday".
      {LocalTime(2026, 2, 28), LocalTime(2026, 3, 1), u"02-28 10:05:09"},
      // The previous year keeps its year, even on 1 January.
      {LocalTime(2025, 12, 31), LocalTime(2026, 1, 1), u"2025-12-31 10:05:09"},
  };
  for (const auto& c : cases) {
    CString out;
    FormatMessageTimeAt(c.time, c.now, out);
    EXPECT_EQ(out, c.text);
  }
}

TEST(UIUtilitiesTest, SmallTexts) {
  EXPECT_EQ(FormatBadgeCount(99), u"99");
  EXPECT_EQ(FormatBadgeCount(100), u"99+");
  EXPECT_EQ(TokenizeAtSign(u"alice@x.org"), u"alice");
  EXPECT_EQ(TokenizeAtSign(u"alice"), u"alice");
  EXPECT_EQ(ConfStateText(1), u"未开始");
  EXPECT_EQ(ConfStateText(2), u"进行中");
  EXPECT_EQ(ConfStateText(7), u"已结束");
  EXPECT_EQ(GetVisitorId(u"acc@wypublic.x~v@x"), u"v@x");
  EXPECT_EQ(GetVisitorId(u"plain"), u"plain");
  EXPECT_EQ(StripNumberLabel(u"分机:8001"), u"8001");
  // Without a label and colon the result is empty, whereas TokenizeAtSign and GetVisitorId give
  // back a text that lacks their separator unchanged.
  EXPECT_EQ(StripNumberLabel(u"8001"), u"");
  EXPECT_EQ(IntToString(-5), u"-5");
  EXPECT_EQ(Int64ToString(12345678901LL), u"12345678901");
  EXPECT_DOUBLE_EQ(PowerOf(2, 10), 1024);
  EXPECT_DOUBLE_EQ(PowerOf(2, -2), 0.25);
  EXPECT_DOUBLE_EQ(PowerOf(3, 0), 1);
}

TEST(UIUtilitiesTest, EditInputFilter_FiltersAndUnregistersPerDialog) {
  EXPECT_EQ(EditInputFilter::Filter(u"a1b2c3", EditInputFilter::kDigits, {}, false), u"123");
  EXPECT_EQ(EditInputFilter::Filter(u"a1中", EditInputFilter::kCjk | EditInputFilter::kLetters, {},
                                    false),
            u"a中");
  // The final true turns the list into characters to drop, so "-" goes and "_" stays. The next
  // call has no flags at all and lets nothing through.
  EXPECT_EQ(EditInputFilter::Filter(u"a-b_c", EditInputFilter::kList, {u'-'}, true), u"ab_c");
  EXPECT_EQ(EditInputFilter::Filter(u"abc", 0, {}, false), u"");
  // Counted relative to the start, since the entries are shared by the whole program. The made-up
  // handle is just a key: one UnregisterDialog call removes both entries filed under it.
  const size_t before = EditInputFilter::EntryCount();
  auto* dialog = reinterpret_cast<HWND>(0x1234);
  EditInputFilter::Register(dialog, nullptr, EditInputFilter::kDigits, {}, false);
  EditInputFilter::Register(dialog, nullptr, EditInputFilter::kLetters, {}, false);
  EXPECT_EQ(EditInputFilter::EntryCount(), before + 2);
  EditInputFilter::UnregisterDialog(dialog);
  EXPECT_EQ(EditInputFilter::EntryCount(), before);
}

TEST(UIUtilitiesTest, EditInputFilter_TypedLetterSwallowedInDigitsEdit) {
  ASSERT_NE(TestSkin(), nullptr);
  OwnerWindow window;
  ASSERT_TRUE(window.Create());
  ISkinObjResBase* edit = window.Find(u"EdtInput");
  EditInputFilter::Register(window.GetSafeHwnd(), edit, EditInputFilter::kDigits, {}, false);
  MSG letter;
  letter.message = WM_CHAR;
  letter.wParam = 'a';
  MSG digit = letter;
  digit.wParam = '7';
  MSG enter;
  enter.message = WM_KEYDOWN;
  enter.wParam = VK_RETURN;
  EXPECT_EQ(EditInputFilter::PreTranslate(letter), 0);  // the edit has no focus yet
  ASSERT_TRUE(DuiSetFocus(edit));
  // A result of 1 means the message was swallowed and 0 that it goes on to the edit. Enter is
  // swallowed as well. After unregistering, the same letter passes although the focus has not been
  // moved.
  EXPECT_EQ(EditInputFilter::PreTranslate(letter), 1);
  EXPECT_EQ(EditInputFilter::PreTranslate(digit), 0);
  EXPECT_EQ(EditInputFilter::PreTranslate(enter), 1);
  EditInputFilter::UnregisterDialog(window.GetSafeHwnd());
  EXPECT_EQ(EditInputFilter::PreTranslate(letter), 0);
}

// The width is 10 plus a fixed amount per character: 12 for "A", 8 for "b" and 15 for a Chinese
// character, so "Ab" gives 30 and "中文" 40. The last text would go past 280 at that rate and is
// held there.
TEST(UIUtilitiesTest, FitElementWidthToText_RulesPerCharacter) {
  ASSERT_NE(TestSkin(), nullptr);
  OwnerWindow window;
  ASSERT_TRUE(window.Create());
  ISkinObjResBase* label = window.Find(u"StaDeep");
  struct Case {
    const char16_t* text;
    int width;
  } cases[] = {{u"", 10}, {u"Ab", 10 + 12 + 8}, {u"中文", 10 + 30},
               {u"中中中中中中中中中中中中中中中中中中中中", 280}};
  for (const auto& c : cases) {
    DuiSetText(label, c.text);
    FitElementWidthToText(label);
    EXPECT_EQ(DuiGetRect(label).Width(), c.width) << CStringToUtf8(c.text);
  }
  DuiSetText(label, u"Ab");
  FitElementWidthToText2(label);
  // This variant starts from 3 and gives the lower-case letter 9, so "Ab" comes to 24.
  EXPECT_EQ(DuiGetRect(label).Width(), 3 + 12 + 9);
  CString shown;
  // The limit of 6 includes the suffix: three letters and three dots. A text within the limit is
  // left without dots.
  FitTextToElement(label, u"abcdefgh", 6, u"...", shown);
  EXPECT_EQ(shown, u"abc...");
  FitTextToElement(label, u"abc", 6, u"...", shown);
  EXPECT_EQ(shown, u"abc");
}

// An empty URL means the address was refused. A "?" would begin mailto header fields and a line
// break could start another header, so neither is passed on. A "+" is accepted but escaped as %2B.
TEST(MailToTest, OnlyPlainAddressesBecomeMailToUrls) {
  struct Case {
    const char16_t* address;
    const char* url;
  } cases[] = {{u"alice@example.org", "mailto:alice@example.org"},
               {u"a.b+c@example.org", "mailto:a.b%2Bc@example.org"},
               {u"alice@example.org?subject=x", ""},
               {u"alice@example.org --help", ""},
               {u"-x@example.org", "mailto:-x@example.org"},
               {u"alice", ""},
               {u"a@b@example.org", ""},
               {u"alice@localhost", ""},
               {u"alice@example.org\r\nBcc:x@y.z", ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(CStringToUtf8(BuildMailToUrl(c.address)), c.url) << CStringToUtf8(c.address);
  }
  // Other schemes are refused, and so is an http address without a host.
  EXPECT_FALSE(OpenWebAddress(u"file:///etc/passwd"));
  EXPECT_FALSE(OpenWebAddress(u"javascript:alert(1)"));
  EXPECT_FALSE(OpenWebAddress(u"http://"));
}

TEST(UIAgentImplFormsTest, RegisterForm_OnlyTypeIdsOneToNine) {
  ASSERT_NE(TestSkin(), nullptr);
  OwnerWindow window;
  ASSERT_TRUE(window.Create());
  UIAgentImpl* ui = UIAgentImpl::Instance();
  // Ids just outside either end of the range. Registration reports nothing, so the refusal shows
  // as a null from GetForm.
  for (int id : {0, 10, -1}) {
    ui->RegisterForm(id, &window);
    EXPECT_EQ(ui->GetForm(id), nullptr);
  }
  ui->RegisterForm(kFormLogin, &window);
  EXPECT_EQ(ui->GetForm(kFormLogin), &window);
  // The entry is still registered and the C++ object still exists, so a null here depends on
  // GetForm checking the window and not just the stored pointer.
  window.DestroyWindow();
  EXPECT_EQ(ui->GetForm(kFormLogin), nullptr);  // a dead window is not handed out
  ui->UnregisterForm(kFormLogin);
  UIAgentImpl::DestroyInstance();
}

TEST(PopupMenuManagerRulesTest, VisibilityRulesAndDispatch) {
  ASSERT_NE(TestSkin(), nullptr);
  OwnerWindow owner;
  ASSERT_TRUE(owner.Create());
  PopupMenuManager* menus = PopupMenuManager::Instance();
  ISkinMenu* toolbar = menus->Menu(u"PmToolbarMore");
  // The value passed as current is also the id of the item to hide, while 114 stays in each round.
  for (int current : {111, 112, 113}) {
    EXPECT_TRUE(menus->ShowToolbarMenu(owner.GetSafeHwnd(), current, 100, 100));
    EXPECT_FALSE(DuiIsMenuItemVisible(toolbar, current)) << current;
    EXPECT_TRUE(DuiIsMenuItemVisible(toolbar, 114));
    menus->CloseAll();
  }
  // A consult menu outside the recent list has nothing to offer: not shown.
  EXPECT_FALSE(menus->ShowConsultMenu(owner.GetSafeHwnd(), u"a@wypublic.x~v@x", 0, false));
  EXPECT_TRUE(menus->ShowConsultMenu(owner.GetSafeHwnd(), u"a@wypublic.x~v@x", 1, true));
  EXPECT_TRUE(DuiIsMenuItemVisible(menus->Menu(u"PmConsult"), 103));
  EXPECT_FALSE(DuiIsMenuItemVisible(menus->Menu(u"PmConsult"), 102));
  menus->CloseAll();
  // Tray: online and offline hidden while the login dialog is registered.
  UIAgentImpl::Instance()->RegisterForm(kFormLogin, &owner);
  EXPECT_TRUE(menus->ShowTrayMenu(owner.GetSafeHwnd()));
  EXPECT_FALSE(DuiIsMenuItemVisible(menus->Menu(u"PmTray"), 1));
  EXPECT_FALSE(DuiIsMenuItemVisible(menus->Menu(u"PmTray"), 2));
  UIAgentImpl::Instance()->UnregisterForm(kFormLogin);
  menus->CloseAll();
  EXPECT_EQ(menus->Dispatch(4), 0);  // the tray's exit is the owner's
  // Mail to a subject without an address: consumed, and the failure is said.
  static std::vector<CString> boxes;
  // The hook lambda captures nothing, so the texts go into a static vector, which keeps its
  // content if the test is repeated in one process.
  boxes.clear();
  SetMessageBoxShownHook([](CMessageBoxForm* box) {
    boxes.push_back(DuiGetText(box->Element(u"StaContent")));
    // The click ends the box's modal loop, letting Dispatch return; the text has been read before
    // that.
    DuiSimulateClick(box->Element(u"BtnOK"));
  });
  EXPECT_EQ(menus->Dispatch(13), 1);
  SetMessageBoxShownHook(nullptr);
  EXPECT_EQ(boxes, std::vector<CString>{u"发送邮件失败！"});
  PopupMenuManager::DestroyInstance();
}

TEST(UIDataModuleTest, LoadsPresencePicturesLabelsAndMenus) {
  ASSERT_NE(TestSkin(), nullptr);
  UIDataModule* data = UIDataModule::Instance();
  for (int i = 0; i < 3; ++i) EXPECT_NE(data->PresenceImage(i), nullptr);
  // Valid indexes are 0 to 2, and the one just past the end gives null.
  EXPECT_EQ(data->PresenceImage(3), nullptr);
  EXPECT_NE(data->NumberMenu(), nullptr);
  EXPECT_NE(data->ContactMenu(), nullptr);
  EXPECT_EQ(UIDataModule::KindMasks()[0], 0x2002);
  EXPECT_EQ(UIDataModule::KindMasks()[8], 0x802);
  UIDataModule::DestroyInstance();
  SkinImageCache* cache = SkinImageCache::Instance();
  EXPECT_EQ(cache->Size(), 60u);
  for (size_t i = 0; i < cache->Size(); ++i) {
    // Names runs parallel to the cache, so a picture that failed to load is reported by name.
    EXPECT_NE(cache->At(i), nullptr) << CStringToUtf8(SkinImageCache::Names()[i]);
  }
  SkinImageCache::DestroyInstance();
}

}  // namespace

TEST(UIUtilitiesTest, GetDroppedFiles_LocalFilesInDropOrder) {
  QMimeData drop;
  drop.setUrls({QUrl::fromLocalFile("/tmp/b 文件.txt"), QUrl("https://example.org/x"),
                QUrl::fromLocalFile("/tmp/a.png")});
  // The entry already in the list shows that paths are appended, not assigned. The https URL has
  // no local path and is skipped, and a null drop leaves the three entries as they are.
  std::vector<CString> files{u"kept"};
  GetDroppedFiles(&drop, files);
  EXPECT_EQ(files, (std::vector<CString>{u"kept", u"/tmp/b 文件.txt", u"/tmp/a.png"}));
  GetDroppedFiles(nullptr, files);
  EXPECT_EQ(files.size(), 3u);
}
