// Modal dialogs over a window: while one runs it owns the keys (none reaches the
// window under it), and a window closed meanwhile goes only once the dialog's loop has
// returned to the code that opened it.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <ctime>
#include <functional>
#include <memory>

#include "platform/skin/FileDialog.h"
#include "platform/skin/internal/SkinInternals.h"

#include "KitFixture.h"
#include "tests/support/WaitUntil.h"

namespace {

// A window that records the keys and the OK and cancel commands that reach it, and
// its own deletion.
class OwnerWindow : public RecordingWindow {
 public:
  explicit OwnerWindow(bool* deleted = nullptr, HWND parent = nullptr) : RecordingWindow(u"DuiKitTest"), deleted_(deleted) {
    if (parent) Create(0, parent);
  }
  ~OwnerWindow() override {
    if (deleted_) *deleted_ = true;
  }
  std::vector<UINT> keys;
  int cancels = 0;
  int oks = 0;

 protected:
  BOOL PreTranslateMessage(MSG* msg) override {
    if (msg->message == WM_KEYDOWN) keys.push_back(static_cast<UINT>(msg->wParam));
    return FALSE;
  }
  void OnOK() override { ++oks; }
  void OnCancel() override {
    ++cancels;
    RecordingWindow::OnCancel();
  }

 private:
  bool* deleted_;
};

// A key as the keyboard sends it to the modal window's focus (each with its own time).
void PressKey(QWidget* window, int key) {
  static quint64 time = 1000;
  QWidget* target = window->focusWidget() ? window->focusWidget() : window;
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Escape ? QString(QChar(27)) : QStringLiteral("\r"));
  press.setTimestamp(++time);
  QCoreApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  release.setTimestamp(++time);
  QCoreApplication::sendEvent(target, &release);
}

// Runs `inside` from within the loop of the first modal window up that is not `except`
// (while the timer returned lives).
[[nodiscard]] std::unique_ptr<QTimer> WhenModalIsUp(std::function<void(QWidget*)> inside, HWND except = nullptr) {
  auto timer = std::make_unique<QTimer>();
  QObject::connect(timer.get(), &QTimer::timeout, [t = timer.get(), inside, except] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || (except && skin::HwndOfHostWidget(modal) == except)) return;
    t->stop();
    inside(modal);
  });
  timer->start(10);
  return timer;
}

// The modal dialogs the windows open over themselves.
enum class Kind { kFileOpen, kFileSave, kSkinDialog };
const char* Name(Kind kind) {
  return kind == Kind::kFileOpen ? "file open" : kind == Kind::kFileSave ? "file save" : "skin dialog";
}

// Opens the dialog over `owner` and returns when its loop has returned: 1 when it
// ended with a choice (a file, IDOK), 0 when cancelled.
int RunModal(Kind kind, HWND owner) {
  if (kind == Kind::kSkinDialog) {
    OwnerWindow dialog;
    dialog.Create(0, owner);
    return dialog.DoModal() == IDOK ? 1 : 0;
  }
  FileDialogRequest request;
  request.save = kind == Kind::kFileSave;
  request.fileName = u"记录.txt";
  return DuiRunFileDialog(owner, request).empty() ? 0 : 1;
}

class ModalOwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(TestSkin(), nullptr);
    ASSERT_TRUE(home.isValid());
    oldHome = qgetenv("HOME");
    setenv("HOME", home.path().toUtf8().constData(), 1);
    QDir(home.path()).mkpath("Documents");
  }
  void TearDown() override {
    setenv("HOME", oldHome.constData(), 1);
    Pump();
  }
  QTemporaryDir home;
  QByteArray oldHome;
};

TEST_F(ModalOwnerTest, KeysInAModalDialog_NeverReachTheWindowUnderIt) {
  for (Kind kind : {Kind::kFileOpen, Kind::kFileSave, Kind::kSkinDialog}) {
    for (bool hosted : {false, true}) {
      for (int key : {Qt::Key_Escape, Qt::Key_Return}) {
        SCOPED_TRACE(std::string(Name(kind)) + (hosted ? ", owner hosted in another window" : "") +
                     (key == Qt::Key_Escape ? ", Esc" : ", Enter"));
        OwnerWindow frame;
        ASSERT_TRUE(frame.Create());
        frame.ShowWindow(SW_SHOW);
        OwnerWindow owner;
        ASSERT_TRUE(owner.Create());
        owner.ShowWindow(SW_SHOW);
        if (hosted) {
          ASSERT_TRUE(DuiHostWindow(frame.Find(u"UifInner"), owner.GetSafeHwnd()));
        }
        bool pressed = false;
        QTimer end;  // Enter in an empty file dialog chooses nothing: the dialog is ended here
        end.setSingleShot(true);
        const auto up = WhenModalIsUp([&](QWidget* modal) {
          EXPECT_FALSE(owner.IsWindowEnabled());
          PressKey(modal, key);
          pressed = true;
          QPointer<QWidget> still = modal;
          QObject::connect(&end, &QTimer::timeout, [still] {
            if (!still || !still->isVisible()) return;
            if (auto* dialog = qobject_cast<QDialog*>(still.data())) {
              dialog->reject();
            } else if (CDialog* skinDialog = CDialog::FromHandle(skin::HwndOfHostWidget(still))) {
              skinDialog->EndDialog(IDCANCEL);
            }
          });
          end.start(50);
        });
        RunModal(kind, owner.GetSafeHwnd());
        EXPECT_TRUE(pressed);
        EXPECT_TRUE(owner.keys.empty()) << owner.keys.front();
        EXPECT_EQ(owner.cancels, 0);
        EXPECT_EQ(owner.oks, 0);
        EXPECT_TRUE(frame.keys.empty());
        EXPECT_EQ(frame.cancels, 0);
        EXPECT_TRUE(owner.IsWindowEnabled());
        if (hosted) DuiUnhostWindow(frame.Find(u"UifInner"), owner.GetSafeHwnd());
      }
    }
  }
}

TEST_F(ModalOwnerTest, WindowClosedUnderARunningDialog_GoesOnceTheDialogHasReturned) {
  for (Kind kind : {Kind::kFileOpen, Kind::kFileSave, Kind::kSkinDialog}) {
    for (bool nested : {false, true}) {
      SCOPED_TRACE(std::string(Name(kind)) + (nested ? ", over a dialog over the window" : ""));
      bool deleted = false;
      auto* owner = new OwnerWindow(&deleted);
      ASSERT_TRUE(owner->Create());
      owner->ShowWindow(SW_SHOW);
      const HWND hwnd = owner->GetSafeHwnd();
      int result = -1;
      bool aliveOnReturn = false;
      if (!nested) {
        const auto up = WhenModalIsUp([&](QWidget*) {
          owner->DestroyAndDelete();
          EXPECT_FALSE(deleted);  // its dialog is still on the stack
        });
        result = RunModal(kind, hwnd);
        aliveOnReturn = !deleted && owner->GetSafeHwnd() == hwnd;
      } else {
        // A skin dialog over the window, and the dialog under test over that one.
        OwnerWindow middle;
        ASSERT_TRUE(middle.Create(0, hwnd));
        const HWND middleHwnd = middle.GetSafeHwnd();
        QTimer::singleShot(0, [&] {
          const auto up = WhenModalIsUp([&](QWidget*) { owner->DestroyAndDelete(); }, middleHwnd);
          result = RunModal(kind, middleHwnd);
          aliveOnReturn = !deleted;
        });
        EXPECT_EQ(middle.DoModal(), IDCANCEL);
      }
      EXPECT_EQ(result, 0);  // cancelled
      EXPECT_TRUE(aliveOnReturn);
      for (int i = 0; i < 20 && !deleted; ++i) Pump();
      EXPECT_TRUE(deleted);
      EXPECT_FALSE(IsWindow(hwnd));
    }
  }
}

}  // namespace

namespace {

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double WallMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// A window's closing waits while a dialog it cannot end (one that ignores the cancel)
// runs over it, and another modal dialog runs meanwhile: the waiting costs the UI
// thread nothing (it is not looked at again and again), and the closing runs once the
// dialog over the window is gone.
TEST_F(ModalOwnerTest, ClosingWaitsForADialogItCannotEnd_WithoutSpinning) {
  auto owner = std::make_unique<OwnerWindow>();
  ASSERT_TRUE(owner->Create());
  owner->ShowWindow(SW_SHOW);
  auto over = std::make_unique<ModalOverWindow>(owner->GetSafeHwnd(), [] {});

  // Another modal dialog's life, which ends itself after 30 ticks of its timer: the UI
  // thread's processor time (ms) and the wall time it lasted.
  auto runOther = [](double& wall) {
    OwnerWindow other;
    EXPECT_TRUE(other.Create());
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
      if (++ticks == 30) other.EndDialog(IDOK);
    });
    tick.start(10);
    const double cpu0 = ThreadCpuMs(), wall0 = WallMs();
    EXPECT_EQ(other.DoModal(), IDOK);
    wall = WallMs() - wall0;
    return ThreadCpuMs() - cpu0;
  };
  // What the same dialog costs while no closing waits: a closing that looked again and
  // again would take several times that, and most of the wall time.
  double plainWall = 0;
  const double plainCpu = runOther(plainWall);

  bool ran = false;
  owner->AfterModalsOver([&] { ran = true; });
  EXPECT_FALSE(ran);
  double wall = 0;
  const double cpu = runOther(wall);
  EXPECT_LT(cpu, 1.5 * plainCpu + wall * 0.05)
      << "UI thread CPU " << cpu << " ms in " << wall << " ms; with no closing waiting "
      << plainCpu << " ms in " << plainWall << " ms";
  EXPECT_FALSE(ran);

  over.reset();  // the dialog over the window is gone
  EXPECT_TRUE(WaitUntil([&] { return ran; }, 5000));
}

// A window destroyed (by its owner, say) while its own closing waits for a dialog over
// it is still deleted.
TEST_F(ModalOwnerTest, WindowDestroyedWhileItsClosingWaits_IsDeleted) {
  bool deleted = false;
  auto* owner = new OwnerWindow(&deleted);
  ASSERT_TRUE(owner->Create());
  owner->ShowWindow(SW_SHOW);
  QPointer<QWidget> host;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (skin::HwndOfHostWidget(w) == owner->GetSafeHwnd()) host = w;
  ASSERT_FALSE(host.isNull());
  auto over = std::make_unique<ModalOverWindow>(owner->GetSafeHwnd(), [] {});
  owner->DestroyAndDelete();
  EXPECT_FALSE(deleted);
  owner->DestroyWindow();
  EXPECT_TRUE(WaitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return deleted && host.isNull();
  }, 5000))
      << "deleted " << deleted << ", window widget " << (host.isNull() ? "gone" : "still there");
  over.reset();
  if (!deleted) delete owner;  // what the closing failed to do
}

}  // namespace
