// Esc and Enter typed on a private X server (XTest, Openbox) into the windows whose keys
// would otherwise fall to the kit's default (Enter "OK", Esc "cancel"), which only hides
// a window that was not run modally:
// - the update dialog: Esc is its close button (the dialog goes), Enter starts nothing;
// - the user search: Enter leaves it on screen (in the search box it searches), Esc
//   closes it;
// - a schedule reminder: Enter and Esc are its one button (it goes, and is not listed);
// - the contact card: Enter is 发消息 (the chat opens, the card goes), Esc closes it;
// - the head-picture dialog: Enter is 确定 (the framed part is written), Esc drops it;
// - file forwarding: on the choosing page Enter is 确定 (it sends) while that button is
//   enabled, and nothing when it is not or from the search box; on the result page Enter
//   is its 确定 (the dialog goes and the recipient's chat opens), Esc closes either page;
//   with the message box's menu open Esc closes the menu only; the keypad's Enter does
//   what Return does; Return held down sends once and leaves the result page on screen;
// - held or typed once, Return and the keypad's Enter act once in the windows that take
//   them in their own key handling: the user search searches once (counted where it asks
//   the public-account service) and on a subscriber's page is its 发消息 (while enabled);
//   group settings and reminder settings refuse a missing name or time with one box; a
//   press after one that brought a box, or after a release no window saw, acts again.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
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
#include "org/publicaccount/IProto_PublicAccount.h"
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
#include "ui/dialogs/contact/CContactsInfoForm.h"
#include "tests/ui/dialogs/picker/PickerFixture.h"
#include "ui/dialogs/forward/CFileForwardContactsForm.h"
#include "ui/dialogs/groupset/CGroupSetForm.h"
#include "ui/dialogs/pubsearch/CPubAccSearchUser.h"
#include "ui/dialogs/pubsearch/PubAccSearchAgent.h"
#include "ui/dialogs/schedule/CScheduleRemindForm.h"
#include "ui/dialogs/update/CUpdateForm.h"
#include "ui/shell/common/MessageBoxForm.h"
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
      if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->timestamp() != lastReturnRelease_) {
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

// In front and active, as from a task bar: the keys then go to it. Qt may call it active
// (a message box over it closed) before the window manager gives it the server's keys.
bool Activate(XKeyClient& x, const QPointer<QWidget>& window) {
  bool active = false;
  for (int attempt = 0; attempt < 3 && !active && window; ++attempt) {
    x.Activate(static_cast<xcb_window_t>(window->winId()));
    active = WaitUntil(
        [&] {
          return window && window->isActiveWindow() && x.InputFocus() == static_cast<xcb_window_t>(window->winId());
        },
        2000);
  }
  return active;
}

// The window holding an element, once shown and active; `error` says what did not come.
QPointer<QWidget> ShownAndActive(XKeyClient& x, ISkinObjResBase* inside, std::string& error) {
  QPointer<QWidget> window = reinterpret_cast<QWidget*>(inside)->window();
  if (!WaitUntil([&] { return Shown(window); }, 5000)) error = "the window is not shown";
  else if (!Activate(x, window)) error = "the window did not become active";
  return window;
}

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
constexpr char16_t kRoom[] = u"r1@room.example.test";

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

// ann's contact card, signed in; an element of it.
ISkinObjResBase* OpenAnnsCard(Fixture& f) {
  SignIn(f);
  CContactsInfoForm::ShowContactsInfoForm(kAnn);
  CContactsInfoForm* card = CContactsInfoForm::FindContactsInfoForm(kAnn);
  return card ? card->Element(u"BtnConversation") : nullptr;
}

void CloseCard(Fixture& f) {
  CContactsInfoForm::CloseAll();
  SignOut(f);
}

// Where ann's card is after a key ("open" or "gone"), with the chats opened.
std::function<std::string(Fixture&)> CardIs(std::string expected) {
  return [expected](Fixture& f) -> std::string {
    std::string state = CContactsInfoForm::FindContactsInfoForm(kAnn) ? "open" : "gone";
    for (const CString& jid : f.chatsOpened) state += " +chat " + CStringToUtf8(jid);
    return state == expected ? "" : "the card is: " + state + "; expected: " + expected;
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
    {"ContactCard_Enter", kXkReturn, OpenAnnsCard, false, CardIs("gone +chat ann@example.test"),
     CloseCard},
    {"ContactCard_Esc", kXkEscape, OpenAnnsCard, false, CardIs("gone"), CloseCard},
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
  std::string error;
  QPointer<QWidget> window = ShownAndActive(x, inside, error);
  ASSERT_EQ(error, "");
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
  std::string error;
  QPointer<QWidget> window = ShownAndActive(x, inside, error);
  ASSERT_EQ(error, "");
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

// The public-account service as the user search reaches it: the searches asked for,
// each answered at once with the subscribers set.
class CountingSubscriberSearch : public IProto_PublicAccount, public ModuleBase<CountingSubscriberSearch> {
 public:
  int searches = 0;
  std::vector<CString> subscribers;

  void getPublicAccounts(const CString&, const ResultDelegate&, AsyContext* context) override { delete context; }
  void getPublicAccount(const std::vector<CString>&, const ResultDelegate&, AsyContext* context) override {
    delete context;
  }
  void searchSubscribers(const std::vector<CString>&, const CString&, int, const ResultDelegate& callback,
                         AsyContext* context) override {
    ++searches;
    SubscribersResult answer;
    answer.Code = 0;
    for (const CString& jid : subscribers) answer.Subscribers[jid] = CString();
    callback(context, &answer);
    delete context;
  }
};

int g_boxesShown = 0;

// The windows of the held-key cases: the user search with the service and an
// organisation holding ann's card, the reminder settings of a schedule.
struct HeldFixture {
  bool modules = false;
  int chats = 0;  // 发消息 presses that opened a consult chat
  HWND window = nullptr;
  ISkinObjResBase* focus = nullptr;  // the element the key is typed in, when it matters
  ~HeldFixture() { Close(); }

  CPubAccSearchUser* OpenSearch(bool annFound) {
    ModuleRegistry::ResetForTests();
    RegisterModule<IProto_PublicAccount, CountingSubscriberSearch>();
    RegisterModule<ICtrl_Org, FakeOrg>();
    InitAllModules();
    modules = true;
    if (annFound) CountingSubscriberSearch::Instance()->subscribers = {kAnn};
    FakeOrg* org = FakeOrg::Instance();
    org->answerVCards = true;
    OrgMember ann;
    ann.SetId(kAnn);
    ann.Kind = 1;
    ann.SetNickName(u"ann");
    org->tree.AddMember(ann);
    CPubAccSearchUser::SetConsultChatOpener([this](const CString&) { ++chats; });
    CPubAccSearchUser* form = CPubAccSearchUser::ShowPubAccSearchUser(u"tester@zalvo.test");
    if (form) window = form->GetSafeHwnd();
    return form;
  }
  int Searches() const {
    return CountingSubscriberSearch::Existing() ? CountingSubscriberSearch::Existing()->searches : -1;
  }
  // A message box over the window closes as its owner would close it.
  void CloseBox() const {
    if (CMessageBoxForm* box = window ? FindOpenMessageBox(window) : nullptr) box->CloseByOwner();
  }
  void Close() {
    CloseBox();
    if (CPubAccSearchUser* form = CPubAccSearchUser::Existing()) form->CloseForm();
    if (CScheduleRemindForm* form = CScheduleRemindForm::Find(u"s1")) form->CloseForm();
    CGroupSetForm::CloseAll();
    window = nullptr;
    focus = nullptr;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    PubAccSearchAgent::DestroyInstance();
    CPubAccSearchUser::SetConsultChatOpener(nullptr);
    if (!modules) return;
    UninitAllModules();
    ModuleRegistry::ResetForTests();
    modules = false;
  }
};

// The search box focused, a keyword typed.
ISkinObjResBase* SearchBoxTyped(HeldFixture& f) {
  CPubAccSearchUser* form = f.OpenSearch(false);
  if (!form) return nullptr;
  f.focus = form->Element(u"EdtSearch");
  DuiSetCaption(f.focus, u"张");
  return form->Element(u"UifBack");
}

// ann found by a search (the only result: her page opens), 发消息 enabled or not.
ISkinObjResBase* AnnsPage(HeldFixture& f, bool sendEnabled) {
  CPubAccSearchUser* form = f.OpenSearch(true);
  if (!form) return nullptr;
  DuiSetCaption(form->Element(u"EdtSearch"), u"ann");
  DuiSimulateClick(form->Element(u"BtnSearch"));
  if (!WaitUntil([&] { return DuiIsVisible(form->Element(u"BtnSendMsg")) && form->DetailJid() == kAnn; }, 5000))
    return nullptr;
  DuiSetEnabled(form->Element(u"BtnSendMsg"), sendEnabled);
  QDir().mkpath(ZALVO_SCREENSHOT_DIR);
  (void)DuiSaveWindowPicture(form->GetSafeHwnd(), CString(ZALVO_SCREENSHOT_DIR "/user-search-detail.png"));
  return form->Element(u"UifBack");
}

// Reminder settings with 提醒 ticked and no time before: 确定 refuses with a message box.
ISkinObjResBase* ReminderWithoutTime(HeldFixture& f) {
  CScheduleRemindForm* form = CScheduleRemindForm::ShowScheduleRemindForm(u"s1");
  if (!form) return nullptr;
  f.window = form->GetSafeHwnd();
  DuiSetCheckState(form->Element(u"CkbRemind"), 1);
  return form->Element(u"BtnConfirm");
}

// Group settings of a room the user administers, its name cleared: 确定 refuses with a
// message box.
ISkinObjResBase* GroupWithoutName(HeldFixture& f) {
  ModuleRegistry::ResetForTests();
  RegisterModule<ICtrl_Group, RecordingGroup>();
  RegisterModule<ICtrl_Org, FakeOrg>();
  InitAllModules();
  f.modules = true;
  GroupInfo room;
  room.Id = kRoom;
  room.Subject = u"项目群";
  room.AdminId = FakeOrg::Instance()->GetMyJid();
  room.Members = {room.AdminId, kAnn};
  RecordingGroup::Instance()->rooms[kRoom] = room;
  CGroupSetForm* form = CGroupSetForm::ShowGroupSetForm(kRoom);
  if (!form) return nullptr;
  f.window = form->GetSafeHwnd();
  if (!WaitUntil([&] { return DuiGetCaption(form->Element(u"EdtName")) == room.Subject; }, 5000)) return nullptr;
  f.focus = form->Element(u"EdtName");
  DuiSetCaption(f.focus, CString());
  return f.focus;
}

struct HeldCase {
  const char* name;
  std::function<ISkinObjResBase*(HeldFixture&)> open;
  uint32_t key;
  bool held;  // pressed, repeated by the server several times, let go
  std::function<int(HeldFixture&)> actions;
  int expected;
  // Before: nothing, the key typed once (its action done, the box it brought closed), or
  // pressed once and let go while no window had the keys (its release reached none).
  enum Before { kNothing, kTyped, kLetGoAway } before = kNothing;
};

int Searches(HeldFixture& f) { return f.Searches(); }
int Chats(HeldFixture& f) { return f.chats; }
int Boxes(HeldFixture&) { return g_boxesShown; }

const HeldCase kHeldCases[] = {
    {"UserSearch_SearchBox_Return", SearchBoxTyped, kXkReturn, false, Searches, 1},
    {"UserSearch_SearchBox_ReturnHeld", SearchBoxTyped, kXkReturn, true, Searches, 1},
    {"UserSearch_SearchBox_ReturnAfterOneLetGoAway", SearchBoxTyped, kXkReturn, false, Searches, 1,
     HeldCase::kLetGoAway},
    {"UserSearch_SearchBox_KeypadEnterHeld", SearchBoxTyped, kXkKPEnter, true, Searches, 1},
    {"UserSearch_AnnsPage_Return", [](HeldFixture& f) { return AnnsPage(f, true); }, kXkReturn, false, Chats, 1},
    {"UserSearch_AnnsPage_ReturnHeld", [](HeldFixture& f) { return AnnsPage(f, true); }, kXkReturn, true, Chats, 1},
    {"UserSearch_AnnsPage_SendDisabled_Return", [](HeldFixture& f) { return AnnsPage(f, false); }, kXkReturn, false,
     Chats, 0},
    {"GroupSettings_NoName_Return", GroupWithoutName, kXkReturn, false, Boxes, 1},
    {"GroupSettings_NoName_ReturnHeld", GroupWithoutName, kXkReturn, true, Boxes, 1},
    {"GroupSettings_NoName_ReturnAgain", GroupWithoutName, kXkReturn, false, Boxes, 1, HeldCase::kTyped},
    {"GroupSettings_NoName_ReturnAgainHeld", GroupWithoutName, kXkReturn, true, Boxes, 1, HeldCase::kTyped},
    {"ReminderSettings_NoTime_ReturnHeld", ReminderWithoutTime, kXkReturn, true, Boxes, 1},
    {"ReminderSettings_NoTime_KeypadEnterHeld", ReminderWithoutTime, kXkKPEnter, true, Boxes, 1},
};

class DialogHeldKeysX11Test : public ::testing::TestWithParam<HeldCase> {
 protected:
  void SetUp() override {
    SetInstallRoot(CString(ZALVO_BUILD_DIR));
    static DuiSkin* skin = OpenSkinW(CString(ZALVO_SKIN_DIR "/Zalvo.dui"), CString(ZALVO_SKIN_DIR "/Zalvo.skn"));
    ASSERT_NE(skin, nullptr);
    ASSERT_TRUE(x.Ok());
    qApp->installEventFilter(&keys);
    g_boxesShown = 0;
    SetMessageBoxShownHook([](CMessageBoxForm*) { ++g_boxesShown; });
  }
  void TearDown() override {
    x.KeyUp(GetParam().key);
    x.AutoRepeat(false);
    SetMessageBoxShownHook(nullptr);
    qApp->removeEventFilter(&keys);
    fixture.Close();
  }
  HeldFixture fixture;
  XKeyClient x;
  ReleaseCounter keys;
};

// Once per press, however long the key is held: the count of the window's actions.
TEST_P(DialogHeldKeysX11Test, ActsOncePerPress) {
  const HeldCase& c = GetParam();
  ISkinObjResBase* inside = c.open(fixture);
  ASSERT_NE(inside, nullptr) << "the window did not open on the page asked for";
  std::string error;
  QPointer<QWidget> window = ShownAndActive(x, inside, error);
  ASSERT_EQ(error, "");
  if (fixture.focus) {
    DuiSetFocus(fixture.focus);
    ASSERT_TRUE(WaitUntil([&] { return DuiHasFocus(fixture.focus); }, 5000)) << "the key's field has no focus";
  }
  if (c.before == HeldCase::kLetGoAway) {
    const int first = c.actions(fixture);
    x.KeyDown(c.key);
    ASSERT_TRUE(WaitUntil([&] { return c.actions(fixture) > first; }, 5000)) << "the key pressed before did nothing";
    x.FocusNone();
    x.KeyUp(c.key);
    ASSERT_TRUE(Activate(x, window)) << "the window did not become active again";
  }
  if (c.before == HeldCase::kTyped) {
    // Its box closes once shown: the box's loop runs inside the key's handling.
    const int first = c.actions(fixture);
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] { fixture.CloseBox(); });
    closer.start(20);
    x.Press({c.key});
    ASSERT_TRUE(WaitUntil([&] { return c.actions(fixture) > first && !FindOpenMessageBox(fixture.window); }, 5000))
        << "the key typed before did nothing";
    ASSERT_TRUE(Activate(x, window)) << "the window did not become active again";
  }
  // Another key typed first: once it came, the server sends the keys to the window, and
  // the key's press is not of its last release's time (as the server's repeat is).
  x.Press({kXkShiftL});
  const int shiftsBefore = keys.shifts + 1;
  ASSERT_TRUE(WaitUntil([&] { return keys.shifts >= shiftsBefore; }, 5000)) << "the window does not get the keys";
  const int before = c.actions(fixture);
  const int releasesBefore = keys.returnReleases;
  // The key goes up, and a message box it brought is closed, from a timer: an action
  // may run a message box's own loop, out of this test's reach until the box closes.
  bool released = false;
  QTimer letGo;
  QObject::connect(&letGo, &QTimer::timeout, [&] {
    if (!released && (!c.held || keys.returnReleases >= releasesBefore + 4)) {
      x.KeyUp(c.key);
      x.AutoRepeat(false);
      released = true;
    }
    if (released) fixture.CloseBox();
  });
  if (c.held) {
    x.AutoRepeat(true);
    x.KeyDown(c.key);
  } else {
    x.Press({c.key});
  }
  letGo.start(20);
  ASSERT_TRUE(WaitUntil([&] { return released; }, 10000)) << "the held key did not repeat";
  // A key typed after the release, in the window again once a box is gone: once it
  // came, every press and repeat was handled.
  ASSERT_TRUE(WaitUntil([&] { return !fixture.window || !FindOpenMessageBox(fixture.window); }, 5000))
      << "a message box stayed open";
  ASSERT_TRUE(Activate(x, window)) << "the window did not become active again";
  x.Press({kXkShiftL});
  ASSERT_TRUE(WaitUntil([&] { return keys.shifts > shiftsBefore || !Shown(window); }, 5000))
      << "the key after the release did not come";
  EXPECT_EQ(c.actions(fixture) - before, c.expected);
  EXPECT_TRUE(Shown(window)) << "the window went";
}

INSTANTIATE_TEST_SUITE_P(Windows, DialogHeldKeysX11Test, ::testing::ValuesIn(kHeldCases), CaseName());

}  // namespace
