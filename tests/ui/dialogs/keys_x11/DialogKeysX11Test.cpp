// Esc and Enter typed on a private X server (XTest, Openbox) into the windows whose keys
// would otherwise fall to the kit's default (Enter "OK", Esc "cancel"), which only hides
// a window that was not run modally:
// - the update dialog: Esc is its close button (the dialog goes), Enter starts nothing;
// - the user search: Enter leaves it on screen (in the search box it searches), Esc
//   closes it;
// - a schedule reminder: Enter and Esc are its one button (it goes, and is not listed);
// - the head-picture dialog: Enter is 确定 (the framed part is written), Esc drops it;
// - file forwarding: on the choosing page Enter is 确定 (it sends) while that button is
//   enabled, and nothing when it is not or from the search box; on the result page Enter
//   is its 确定 (the dialog goes and the recipient's chat opens), Esc closes either page;
//   with the message box's menu open Esc closes the menu only; the keypad's Enter does
//   what Return does; Return held down sends once and leaves the result page on screen.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QPointer>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "core/config/ConfigSessionBinding.h"
#include "core/dispatch/CTrdDispatcher.h"
#include "core/log/InstallRoot.h"
#include "core/module/ModuleRegistry.h"
#include "core/sqlite/DbManagerSessionBinding.h"
#include "core/timer/CTimer.h"
#include "im/storage/CStorage_Im.h"
#include "platform/base/TextConv.h"
#include "platform/skin/Dialog.h"
#include "platform/skin/SkinHelpers.h"
#include "session/usersession/CData_UserSession.h"
#include "tests/org/search/SearchFakes.h"
#include "tests/support/CaseName.h"
#include "tests/support/FakeUserSession.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XKeyClient.h"
#include "ui/dialogs/avatar/CSetPhotoForm.h"
#include "ui/dialogs/forward/CFileForwardContactsForm.h"
#include "ui/dialogs/pubsearch/CPubAccSearchUser.h"
#include "ui/dialogs/update/CUpdateForm.h"
#include "ui/shell/common/WindowOpeners.h"
#include "ui/shell/mainwindow/ScheduleReminderWindow.h"

namespace {

// Key releases seen by the application: a release comes after its press was handled.
class ReleaseCounter : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyRelease && watched->isWidgetType()) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) ++returns;
      if (key->key() == Qt::Key_Escape) ++escapes;
      if (key->key() == Qt::Key_Shift) ++shifts;
      // The server repeats a held key as a release and a press: each release once,
      // though it climbs to the parents (by its time). Presses the dialogs take stop here.
      if (key->key() == Qt::Key_Return && key->timestamp() != lastReturnRelease_) {
        lastReturnRelease_ = key->timestamp();
        ++returnReleases;
      }
    }
    return false;
  }
  int returns = 0;
  int escapes = 0;
  int shifts = 0;
  int returnReleases = 0;  // a held key's repeats included

 private:
  quint64 lastReturnRelease_ = 0;
};

struct Fixture;

struct KeyCase {
  const char* name;
  uint32_t key;
  // Opens the window; returns an element inside it (null when it did not open).
  std::function<ISkinObjResBase*(Fixture&)> open;
  // Whether the window is still on screen after the key, as it should be.
  bool stays;
  // After the key: empty when the window is as it should be, else what is wrong.
  std::function<std::string(Fixture&)> check;
  // Closes what is left.
  std::function<void(Fixture&)> close;
};

struct Fixture {
  QTemporaryDir files;
  std::unique_ptr<CSetPhotoForm> photo;
  // File forwarding: the signed-in user's modules, the dialog, the chats it opened.
  bool modules = false;
  QByteArray home = qgetenv("HOME");
  std::unique_ptr<CFileForwardContactsForm> forward;
  std::vector<CString> chatsOpened;
  // What the user does once the window is active, before the key; false when it failed.
  std::function<bool(Fixture&, XKeyClient&)> beforeKey;
};

bool Shown(const QPointer<QWidget>& window) { return window && window->isVisible(); }

// The head-picture dialog holding a picture, ready to be framed; its picture's element.
ISkinObjResBase* OpenHeadPicture(Fixture& f) {
  f.photo = std::make_unique<CSetPhotoForm>(nullptr);
  if (!f.photo->Create()) return nullptr;
  f.photo->ShowWindow(SW_SHOW);
  QImage image(300, 200, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  const QString path = f.files.path() + "/head.png";
  if (!image.save(path) || !f.photo->LoadPicture(CString(path.toStdString()))) return nullptr;
  return f.photo->Element(u"HwndPicture");
}

constexpr char16_t kSelf[] = u"alice@example.test";
constexpr char16_t kPeer[] = u"bob@example.test";
constexpr char16_t kAnn[] = u"ann@example.test";

// Alice signed in with a real message store (its database in the case's folder) holding
// a file bob sent, and an organisation of one department with ann in it.
void SignIn(Fixture& f) {
  setenv("HOME", f.files.path().toUtf8().constData(), 1);
  ModuleRegistry::ResetForTests();
  RegisterConfigModule<ICtrl_UserSession, IData_UserSession, ICtrl_Org>();
  RegisterDbManagerModule<ICtrl_UserSession, ICtrl_Org>();
  RegisterModule<ITrdDispatch, CTrdDispatcher>();
  RegisterModule<ITimer, CTimer>();
  RegisterModule<ICtrl_UserSession, FakeUserSession>();
  RegisterModule<IData_UserSession, CData_UserSession>();
  RegisterModule<IStorage_Im, CStorage_Im>();
  RegisterModule<ICtrl_Org, FakeOrg>();
  InitAllModules();
  f.modules = true;
  LoginInfo& login = GetModule<IData_UserSession>()->GetLoginInfo();
  login.BareJid = kSelf;
  login.FullJid = CString(kSelf) + u"/uc";
  login.Domain = u"example.test";
  login.Resource = u"uc";
  login.UserDir = CString((f.files.path() + "/user/").toStdString());
  QDir().mkpath(f.files.path() + "/user");
  FakeUserSession::Instance()->OnLogin.Fire();
  FakeUserSession::Instance()->connected = 1;
  ImMsg m;
  m.Id = u"MsgIdfw";
  m.From = kPeer;
  m.To = kSelf;
  m.SessionId = kPeer;
  ImMsgItem item;
  item[kAttrId] = u"fw";
  item[kAttrType] = kItemFile;
  item[kAttrText] = u"plan.xlsx";
  item[kAttrName] = u"plan.xlsx";
  item[kAttrSize] = u"2048";
  item[kAttrDigest] = u"digest-fw";
  item[kAttrFileType] = kFileTypeOffline;
  m.CItems.push_back(item);
  CStorage_Im::Instance()->Set(m);
  FakeOrg* org = FakeOrg::Instance();
  ::Department d;
  d.Id = u"d1";
  d.Name = u"研发部";
  org->tree.AddDepartment(d);
  org->tree.LinkDepartment(u"", u"d1");
  OrgMember ann;
  ann.SetId(kAnn);
  ann.Kind = 1;
  ann.SetNickName(u"ann");
  org->tree.AddMember(ann);
  org->tree.LinkMember(u"d1", kAnn);
  GetWindowOpeners().singleChat = [&f](const CString& jid) { f.chatsOpened.push_back(jid); };
}

void SignOut(Fixture& f) {
  f.forward.reset();
  GetWindowOpeners().singleChat = nullptr;
  if (!f.modules) return;
  FakeUserSession::Instance()->OnLogout.Fire(0);
  UninitAllModules();
  ModuleRegistry::ResetForTests();
  f.modules = false;
  qputenv("HOME", f.home);
}

enum class ForwardPage { kNoneChosen, kAnnChosen, kResult };

// The forwarding dialog on the page asked for; an element of that page (null when it
// could not be reached). With ann chosen, the focus is in the message box.
ISkinObjResBase* OpenForward(Fixture& f, ForwardPage page) {
  SignIn(f);
  f.forward = std::make_unique<CFileForwardContactsForm>(nullptr, CString(), kPeer, u"MsgIdfw");
  CFileForwardContactsForm* form = f.forward.get();
  if (!form->Create(CFileForwardContactsForm::kTemplateId)) return nullptr;
  form->ShowWindow(SW_SHOW);
  if (page == ForwardPage::kNoneChosen) return form->Element(u"EdtMsg");
  DuiSetCheckState(form->Element(u"RdbOrganization"), 1);
  DuiSimulateClick(form->Element(u"RdbOrganization"));
  ISkinObjResBase* line = nullptr;
  if (!WaitUntil([&] { return (line = DuiFindItem(form->Element(u"LisMembers"), kAnn)) != nullptr; }, 5000))
    return nullptr;
  DuiSimulateClick(DuiFindChild(line, u"CkbSelect", false));
  if (!WaitUntil([&] { return form->Chosen().size() == 1 && DuiIsEnabled(form->Element(u"BtnConfirm")); }, 5000))
    return nullptr;
  DuiSetFocus(form->Element(u"EdtMsg"));
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  if (page == ForwardPage::kAnnChosen) {
    (void)DuiSaveWindowPicture(form->GetSafeHwnd(), CString(ZALVO_SCREENSHOT_DIR "/forward-choosing.png"));
    return form->Element(u"EdtMsg");
  }
  DuiSimulateClick(form->Element(u"BtnConfirm"));
  if (!WaitUntil([&] { return DuiIsVisible(form->Element(u"BtnSendConfirm")); }, 5000)) return nullptr;
  (void)DuiSaveWindowPicture(form->GetSafeHwnd(), CString(ZALVO_SCREENSHOT_DIR "/forward-result.png"));
  return form->Element(u"BtnSendConfirm");
}

// Where the forwarding dialog is after a key, as text: "result page", "choosing page",
// "gone", with the chats opened.
std::string ForwardState(Fixture& f) {
  CFileForwardContactsForm* form = f.forward.get();
  std::string state = !form || !form->IsWindowVisible()          ? "gone"
                      : DuiIsVisible(form->Element(u"BtnSendConfirm")) ? "result page"
                      : form->Sending()                             ? "sending"
                                                                    : "choosing page";
  for (const CString& jid : f.chatsOpened) state += " +chat " + CStringToUtf8(jid);
  return state;
}

std::function<std::string(Fixture&)> ForwardIs(std::string expected) {
  return [expected](Fixture& f) -> std::string {
    const std::string state = ForwardState(f);
    return state == expected ? "" : "the forwarding dialog is: " + state + "; expected: " + expected;
  };
}

const KeyCase kCases[] = {
    {"UpdateDialog_Esc", kXkEscape,
     [](Fixture&) {
       CUpdateForm::ShowUpdateForm(nullptr, 0);
       return CUpdateForm::Existing() ? CUpdateForm::Existing()->Element(u"UifBack") : nullptr;
     },
     false,
     [](Fixture&) -> std::string {
       return CUpdateForm::Existing() ? "the update dialog is still open (hidden)" : "";
     },
     [](Fixture&) {
       if (CUpdateForm* form = CUpdateForm::Existing()) (void)form->PostMessage(WM_CLOSE);
     }},
    {"UpdateDialog_Enter", kXkReturn,
     [](Fixture&) {
       CUpdateForm::ShowUpdateForm(nullptr, 0);
       return CUpdateForm::Existing() ? CUpdateForm::Existing()->Element(u"UifBack") : nullptr;
     },
     true,
     [](Fixture&) -> std::string {
       CUpdateForm* form = CUpdateForm::Existing();
       return form && form->IsWindowVisible() ? "" : "Enter took the update dialog away";
     },
     [](Fixture&) {
       if (CUpdateForm* form = CUpdateForm::Existing()) (void)form->PostMessage(WM_CLOSE);
     }},
    {"UserSearch_Enter", kXkReturn,
     [](Fixture&) {
       CPubAccSearchUser* form = CPubAccSearchUser::ShowPubAccSearchUser(u"tester@zalvo.test");
       return form ? form->Element(u"UifBack") : nullptr;
     },
     true,
     [](Fixture&) -> std::string {
       CPubAccSearchUser* form = CPubAccSearchUser::Existing();
       return form && form->IsWindowVisible() ? "" : "Enter took the user search away";
     },
     [](Fixture&) {
       if (CPubAccSearchUser* form = CPubAccSearchUser::Existing()) (void)form->PostMessage(WM_CLOSE);
     }},
    {"UserSearch_SearchBox_Enter", kXkReturn,
     [](Fixture&) -> ISkinObjResBase* {
       CPubAccSearchUser* form = CPubAccSearchUser::ShowPubAccSearchUser(u"tester@zalvo.test");
       if (!form) return nullptr;
       DuiSetFocus(form->Element(u"EdtSearch"));
       DuiSetCaption(form->Element(u"EdtSearch"), u"张");
       return form->Element(u"UifBack");
     },
     true,
     [](Fixture&) -> std::string {
       CPubAccSearchUser* form = CPubAccSearchUser::Existing();
       if (!form || !form->IsWindowVisible()) return "Enter took the user search away";
       // No server here: a search that ran found nothing.
       const CString shown = DuiGetText(form->Element(u"StaNoMatch"));
       return shown == u"未搜索到结果" ? "" : "no search ran; it shows: " + CStringToUtf8(shown);
     },
     [](Fixture&) {
       if (CPubAccSearchUser* form = CPubAccSearchUser::Existing()) (void)form->PostMessage(WM_CLOSE);
     }},
    {"UserSearch_Esc", kXkEscape,
     [](Fixture&) {
       CPubAccSearchUser* form = CPubAccSearchUser::ShowPubAccSearchUser(u"tester@zalvo.test");
       return form ? form->Element(u"UifBack") : nullptr;
     },
     false,
     [](Fixture&) -> std::string {
       return CPubAccSearchUser::Existing() ? "the user search is still open (hidden)" : "";
     },
     [](Fixture&) {
       if (CPubAccSearchUser* form = CPubAccSearchUser::Existing()) (void)form->PostMessage(WM_CLOSE);
     }},
    {"ScheduleReminder_Enter", kXkReturn,
     [](Fixture&) -> ISkinObjResBase* {
       if (!ScheduleReminderWindow::Show(u"日程提醒", u"周会")) return nullptr;
       return ScheduleReminderWindow::Open().back()->Element(u"StaContent");
     },
     false,
     [](Fixture&) -> std::string {
       return ScheduleReminderWindow::Open().empty() ? "" : "the reminder is still listed as open";
     },
     [](Fixture&) {
       for (ScheduleReminderWindow* w : std::vector<ScheduleReminderWindow*>(ScheduleReminderWindow::Open()))
         (void)w->PostMessage(WM_CLOSE);
     }},
    {"ScheduleReminder_Esc", kXkEscape,
     [](Fixture&) -> ISkinObjResBase* {
       if (!ScheduleReminderWindow::Show(u"日程提醒", u"周会")) return nullptr;
       return ScheduleReminderWindow::Open().back()->Element(u"StaContent");
     },
     false,
     [](Fixture&) -> std::string {
       return ScheduleReminderWindow::Open().empty() ? "" : "the reminder is still listed as open";
     },
     [](Fixture&) {
       for (ScheduleReminderWindow* w : std::vector<ScheduleReminderWindow*>(ScheduleReminderWindow::Open()))
         (void)w->PostMessage(WM_CLOSE);
     }},
    {"HeadPicture_Enter", kXkReturn,
     OpenHeadPicture,
     false,
     [](Fixture& f) -> std::string {
       return f.photo->ResultPath().IsEmpty() ? "Enter did not keep the framed picture" : "";
     },
     [](Fixture& f) { f.photo.reset(); }},
    {"HeadPicture_Esc", kXkEscape,
     OpenHeadPicture,
     false,
     [](Fixture& f) -> std::string {
       return f.photo->ResultPath().IsEmpty() ? "" : "Esc kept a picture";
     },
     [](Fixture& f) { f.photo.reset(); }},
    {"Forward_NoneChosen_Enter", kXkReturn,
     [](Fixture& f) { return OpenForward(f, ForwardPage::kNoneChosen); },
     true, ForwardIs("choosing page"), SignOut},
    {"Forward_SearchBox_Enter", kXkReturn,
     [](Fixture& f) -> ISkinObjResBase* {
       ISkinObjResBase* inside = OpenForward(f, ForwardPage::kAnnChosen);
       if (inside) DuiSetFocus(f.forward->Element(u"EdtSearch"));
       return inside;
     },
     true, ForwardIs("choosing page"), SignOut},
    {"Forward_Chosen_Enter", kXkReturn,
     [](Fixture& f) { return OpenForward(f, ForwardPage::kAnnChosen); },
     true, ForwardIs("result page"), SignOut},
    {"Forward_ListFocus_Enter", kXkReturn,
     [](Fixture& f) -> ISkinObjResBase* {
       ISkinObjResBase* inside = OpenForward(f, ForwardPage::kAnnChosen);
       if (inside) DuiSetFocus(f.forward->Element(u"LisMembers"));
       return inside;
     },
     true, ForwardIs("result page"), SignOut},
    {"Forward_MenuOpen_Esc", kXkEscape,
     [](Fixture& f) -> ISkinObjResBase* {
       ISkinObjResBase* inside = OpenForward(f, ForwardPage::kAnnChosen);
       f.beforeKey = [](Fixture& f, XKeyClient& x) {
         const RECT r = DuiGetScreenRect(f.forward->Element(u"EdtMsg"));
         x.RightClick((r.left + r.right) / 2, (r.top + r.bottom) / 2);
         return WaitUntil([] { return QApplication::activePopupWidget() != nullptr; }, 5000);
       };
       return inside;
     },
     true,
     [](Fixture& f) -> std::string {
       if (QApplication::activePopupWidget()) return "the menu is still open";
       return ForwardIs("choosing page")(f);
     },
     SignOut},
    {"Forward_Chosen_Esc", kXkEscape,
     [](Fixture& f) { return OpenForward(f, ForwardPage::kAnnChosen); },
     false, ForwardIs("gone"), SignOut},
    {"Forward_Chosen_KeypadEnter", kXkKPEnter,
     [](Fixture& f) { return OpenForward(f, ForwardPage::kAnnChosen); },
     true, ForwardIs("result page"), SignOut},
    {"Forward_Result_KeypadEnter", kXkKPEnter,
     [](Fixture& f) { return OpenForward(f, ForwardPage::kResult); },
     false, ForwardIs("gone +chat ann@example.test"), SignOut},
    {"Forward_Result_Enter", kXkReturn,
     [](Fixture& f) { return OpenForward(f, ForwardPage::kResult); },
     false, ForwardIs("gone +chat ann@example.test"), SignOut},
    {"Forward_Result_Esc", kXkEscape,
     [](Fixture& f) { return OpenForward(f, ForwardPage::kResult); },
     false, ForwardIs("gone"), SignOut},
};

class DialogKeysX11Test : public ::testing::TestWithParam<KeyCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fixture.files.isValid());
    SetInstallRoot(CString(ZALVO_BUILD_DIR));
    static DuiSkin* skin = OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
    ASSERT_NE(skin, nullptr);
    ASSERT_TRUE(x.Ok());
    CSetPhotoForm::SetResultFolderForTests(CString(fixture.files.path().toStdString()));
    qApp->installEventFilter(&releases);
  }
  void TearDown() override {
    qApp->removeEventFilter(&releases);
    GetParam().close(fixture);
    // The posted closes run, then the deletions they leave.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    CSetPhotoForm::SetResultFolderForTests(CString());
  }

  Fixture fixture;
  XKeyClient x;
  ReleaseCounter releases;
};

TEST_P(DialogKeysX11Test, KeyDoesWhatTheWindowsButtonDoes) {
  const KeyCase& c = GetParam();
  ISkinObjResBase* inside = c.open(fixture);
  ASSERT_NE(inside, nullptr) << "the window did not open";
  QPointer<QWidget> window = reinterpret_cast<QWidget*>(inside)->window();
  ASSERT_TRUE(WaitUntil([&] { return window && window->isVisible(); }, 5000)) << "the window is not shown";
  // In front and active, as from a task bar: the keys then go to it.
  bool active = false;
  for (int attempt = 0; attempt < 3 && !active; ++attempt) {
    x.Activate(static_cast<xcb_window_t>(window->winId()));
    active = WaitUntil([&] { return window && window->isActiveWindow(); }, 2000);
  }
  ASSERT_TRUE(active) << "the window did not become active";
  if (fixture.beforeKey) {
    ASSERT_TRUE(fixture.beforeKey(fixture, x)) << "what comes before the key failed";
  }
  x.Press({c.key});
  if (c.stays) {
    // The key's release reached the window: its press has been handled.
    int& seen = c.key == kXkEscape ? releases.escapes : releases.returns;
    ASSERT_TRUE(WaitUntil([&] { return seen > 0 || !Shown(window); }, 5000)) << "the key did not come";
    EXPECT_EQ(c.check(fixture), "");
    EXPECT_TRUE(Shown(window)) << "the window went";
  } else {
    EXPECT_TRUE(WaitUntil([&] { return c.check(fixture).empty(); }, 5000)) << c.check(fixture);
    EXPECT_TRUE(WaitUntil([&] { return !Shown(window); }, 5000)) << "the window is still on screen";
  }
}

INSTANTIATE_TEST_SUITE_P(Windows, DialogKeysX11Test, ::testing::ValuesIn(kCases), CaseName());

// Return held down on the choosing page with ann chosen: it sends once and the result
// page stays on screen while the key repeats, as after one press; the chat is opened
// only by a press of its own.
class DialogKeysX11HeldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fixture.files.isValid());
    SetInstallRoot(CString(ZALVO_BUILD_DIR));
    static DuiSkin* skin = OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
    ASSERT_NE(skin, nullptr);
    ASSERT_TRUE(x.Ok());
    qApp->installEventFilter(&keys);
  }
  void TearDown() override {
    x.KeyUp(kXkReturn);
    x.AutoRepeat(false);
    qApp->removeEventFilter(&keys);
    SignOut(fixture);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  Fixture fixture;
  XKeyClient x;
  ReleaseCounter keys;
};

TEST_F(DialogKeysX11HeldTest, Forward_ReturnHeldDown_SendsOnceAndTheResultStays) {
  ISkinObjResBase* inside = OpenForward(fixture, ForwardPage::kAnnChosen);
  ASSERT_NE(inside, nullptr) << "the dialog did not open";
  QPointer<QWidget> window = reinterpret_cast<QWidget*>(inside)->window();
  ASSERT_TRUE(WaitUntil([&] { return Shown(window); }, 5000)) << "the dialog is not shown";
  bool active = false;
  for (int attempt = 0; attempt < 3 && !active; ++attempt) {
    x.Activate(static_cast<xcb_window_t>(window->winId()));
    active = WaitUntil([&] { return window && window->isActiveWindow(); }, 2000);
  }
  ASSERT_TRUE(active) << "the dialog did not become active";
  x.AutoRepeat(true);
  x.KeyDown(kXkReturn);
  ASSERT_TRUE(WaitUntil([&] { return ForwardState(fixture) != "choosing page"; }, 5000)) << "Return did nothing";
  // Held on: several repeats come after the result page is shown.
  const int releasesAtResult = keys.returnReleases;
  const bool repeated =
      WaitUntil([&] { return keys.returnReleases >= releasesAtResult + 4 || !Shown(window); }, 10000);
  x.KeyUp(kXkReturn);
  // A key typed after the release: once it came, every repeat before it was handled.
  x.Press({kXkShiftL});
  ASSERT_TRUE(WaitUntil([&] { return keys.shifts > 0 || !Shown(window); }, 5000))
      << "the key after the release did not come";
  ASSERT_TRUE(repeated || !Shown(window)) << "the held key did not repeat";
  EXPECT_EQ(ForwardState(fixture), "result page");
}

}  // namespace

