// Where the keys go, on a real X server with a window manager, driven through XTest as a
// user drives it: once a dialog closes, the window that opened it has the keys (the
// picture viewer and the screenshot tool over a chat, after their file dialogs), so
// the next Esc closes that window and not the chat under it; Enter answers a message
// box with its default button; the 表情 box follows its panel when Esc or a click
// elsewhere closes it.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>

#include "../chat/ChatWindowFixture.h"
#include "platform/skin/FileDialog.h"
#include "platform/skin/internal/SkinInternals.h"
#include "tests/support/XKeyClient.h"
#include "ui/dialogs/imageview/ImageViewWindow.h"
#include "ui/dialogs/imageview/ImageViewer.h"
#include "ui/dialogs/screenshot/CScreenShotForm.h"
#include "ui/shell/common/SmileyForm.h"

namespace {

// Counts the Return keys let go in the program (the press before them was handled).
class ReturnReleases : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyRelease && watched->isWidgetType() &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Return && !static_cast<QKeyEvent*>(event)->isAutoRepeat()) {
      ++count;
    }
    return false;
  }
  int count = 0;
};

class ChatKeysAfterDialogsTest : public ChatWindowTest {
 protected:
  void SetUp() override {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    ChatWindowTest::SetUp();
    ASSERT_TRUE(x.Ok());
    // The test's own boxes are answered with keys, not by the fixture's hook.
    SetMessageBoxShownHook(nullptr);
    picture = home.filePath("dot.png");
    QImage image(240, 160, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(picture));
  }
  void TearDown() override {
    CloseImageViewer();
    if (CScreenShotForm* shot = CScreenShotForm::Existing(); shot && shot->IsWindowVisible()) shot->EndCapture();
    ChatWindowTest::TearDown();
  }

  void ClickAt(const QPoint& at) { x.Click(at.x(), at.y()); }
  // At `across` of the element's width (a half: its middle).
  void ClickElement(ISkinObjResBase* element, double across = 0.5) {
    const RECT r = DuiGetScreenRect(element);
    x.Click(r.left + static_cast<int>(across * (r.right - r.left)), (r.top + r.bottom) / 2);
  }
  static QWidget* ChatTop(CSingleChatForm* form) {
    return reinterpret_cast<QWidget*>(form->Module()->Element(u"BtnFile"))->window();
  }

  // Runs `open` (which opens a file dialog and returns once it is closed) and, once the
  // dialog has the keys, presses Esc in it.
  void EscTheFileDialog(const std::function<void()>& open) {
    bool pressed = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (pressed || !dialog || !dialog->isActiveWindow()) return;
      pressed = true;
      x.Press({kXkEscape});
    });
    watch.start(20);
    open();
    watch.stop();
    EXPECT_TRUE(pressed) << "the file dialog did not take the keys";
  }

  XKeyClient x;
  QString picture;
};

TEST_F(ChatKeysAfterDialogsTest, PictureViewerOverAChat_AfterItsFileDialog_EscClosesTheViewerNotTheChat) {
  CSingleChatForm* form = Open(kPeer);
  ASSERT_NE(form, nullptr);
  const HWND chat = form->GetSafeHwnd();
  form->SetForegroundWindow();
  ASSERT_TRUE(PumpUntil([&] { return form->IsActiveWindow(); }, 5000));
  OpenPicture(CString(picture.toStdU16String().c_str()));
  QPointer<ImageViewWindow> viewer = CurrentImageViewer();
  ASSERT_NE(viewer, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return viewer && viewer->isActiveWindow(); }, 5000)) << "the viewer was not activated";

  auto* save = viewer->findChild<QPushButton*>(QStringLiteral("BtnSaveAs"));
  ASSERT_NE(save, nullptr);
  EscTheFileDialog([&] { ClickAt(save->mapToGlobal(save->rect().center())); PumpUntil([&] {
                         return QApplication::activeModalWidget() != nullptr; }, 5000);
                         PumpUntil([&] { return QApplication::activeModalWidget() == nullptr; }, 10000); });
  ASSERT_TRUE(viewer);
  EXPECT_TRUE(PumpUntil([&] { return viewer && viewer->isActiveWindow(); }, 5000))
      << "the keys went to " << (QApplication::activeWindow() ? QApplication::activeWindow()->windowTitle().toStdString()
                                                               : std::string("no window"));
  x.Press({kXkEscape});
  EXPECT_TRUE(PumpUntil([&] { return !viewer; }, 5000)) << "Esc did not close the viewer";
  PumpUntil([&] { return !IsWindow(chat); }, 300);  // a chat wrongly closing goes by now
  EXPECT_EQ(CDialog::FromHandle(chat), form) << "Esc closed the chat under the viewer";
}

TEST_F(ChatKeysAfterDialogsTest, ScreenshotToolOverAChat_AfterItsFileDialog_EscEndsTheCaptureNotTheChat) {
  CSingleChatForm* form = Open(kPeer);
  ASSERT_NE(form, nullptr);
  const HWND chat = form->GetSafeHwnd();
  form->SetForegroundWindow();
  ASSERT_TRUE(PumpUntil([&] { return form->IsActiveWindow(); }, 5000));
  StartScreenshotFrom(chat);
  CScreenShotForm* shot = CScreenShotForm::Existing();
  ASSERT_NE(shot, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return shot->IsActiveWindow(); }, 5000)) << "the screenshot tool was not activated";
  // A selection dragged with the mouse; the tool bar comes under it.
  x.MoveTo(200, 150);
  x.LeftButton(true);
  x.MoveTo(260, 190);
  x.MoveTo(420, 300);
  x.LeftButton(false);
  ASSERT_TRUE(PumpUntil([&] { return shot->SelectionDone() && shot->ToolBar()->IsWindowVisible(); }, 5000));
  ISkinObjResBase* saveButton = shot->ToolBar()->Element(u"BtnSave");
  EscTheFileDialog([&] { ClickElement(saveButton); PumpUntil([&] {
                         return QApplication::activeModalWidget() != nullptr; }, 5000);
                         PumpUntil([&] { return QApplication::activeModalWidget() == nullptr; }, 10000); });
  ASSERT_TRUE(shot->IsWindowVisible());
  EXPECT_TRUE(PumpUntil([&] { return shot->IsActiveWindow(); }, 5000))
      << "the keys went to " << (QApplication::activeWindow() ? QApplication::activeWindow()->windowTitle().toStdString()
                                                               : std::string("no window"));
  x.Press({kXkEscape});
  EXPECT_TRUE(PumpUntil([&] { return !shot->IsWindowVisible(); }, 5000)) << "Esc did not end the capture";
  PumpUntil([&] { return !IsWindow(chat); }, 300);
  EXPECT_EQ(CDialog::FromHandle(chat), form) << "Esc closed the chat under the screenshot tool";
}

// Enter in a message box presses its default button; the chat has the keys again after.
TEST_F(ChatKeysAfterDialogsTest, EnterInAMessageBox_PressesItsDefaultButton_AndTheOwnerHasTheKeysAgain) {
  CSingleChatForm* form = Open(kPeer);
  ASSERT_NE(form, nullptr);
  const HWND chat = form->GetSafeHwnd();
  struct Case {
    int buttons;
    int result;
  } cases[] = {{1, IDOK}, {0, IDCANCEL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buttons);
    form->SetForegroundWindow();
    ASSERT_TRUE(PumpUntil([&] { return form->IsActiveWindow(); }, 5000));
    bool pressed = false;
    bool escaped = false;
    ReturnReleases released;
    qApp->installEventFilter(&released);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      CMessageBoxForm* box = FindOpenMessageBox(chat);
      if (!box) return;
      if (!pressed && box->IsActiveWindow()) {
        pressed = true;
        x.Press({kXkReturn});
      } else if (pressed && !escaped && released.count > 0) {
        // Enter has been handled and left the box open: Esc closes it (IDCANCEL).
        escaped = true;
        x.Press({kXkEscape});
      }
    });
    watch.start(20);
    const int result = ShowMessageBox(chat, u"发送这个文件吗？", c.buttons);
    watch.stop();
    qApp->removeEventFilter(&released);
    EXPECT_TRUE(pressed);
    EXPECT_EQ(result, c.result);
    EXPECT_TRUE(PumpUntil([&] { return form->IsActiveWindow(); }, 5000)) << "the chat did not get the keys back";
  }
}

// The 表情 box shows whether its panel is open, however the panel closed.
TEST_F(ChatKeysAfterDialogsTest, EmoticonBox_UntickedWhenEscOrAClickElsewhereClosesThePanel) {
  CSingleChatForm* form = Open(kPeer);
  ASSERT_NE(form, nullptr);
  ISkinObjResBase* box = form->Module()->Element(u"CkbFace");
  ASSERT_NE(box, nullptr);
  form->SetForegroundWindow();
  // The window manager has given the chat the keys (a late activation would take them
  // from the panel and send the Esc to the chat).
  const auto xWindow = [](HWND hwnd) { return static_cast<xcb_window_t>(skin::HostWidget(hwnd)->window()->winId()); };
  ASSERT_TRUE(PumpUntil([&] { return form->IsActiveWindow() && x.InputFocus() == xWindow(form->GetSafeHwnd()); }, 5000))
      << "the chat did not get the keys";
  CSmileyForm* panel = CSmileyForm::Instance();
  for (const char* how : {"esc", "click"}) {
    SCOPED_TRACE(how);
    ClickElement(box, 0.15);
    ASSERT_TRUE(PumpUntil([&] {
      return panel->IsWindowVisible() && panel->IsActiveWindow() && x.InputFocus() == xWindow(panel->GetSafeHwnd());
    }, 5000)) << "the panel did not get the keys";
    // The click's notice that sets the box after the kit toggled it may come after the
    // panel took the keys.
    EXPECT_TRUE(PumpUntil([&] { return DuiGetCheckState(box) == 1; }, 5000)) << "the box is not ticked";
    if (std::string(how) == "esc") {
      x.Press({kXkEscape});
    } else {
      // The chat's title area, away from the panel and the box.
      const QRect chatRect = ChatTop(form)->frameGeometry();
      ClickAt(QPoint(chatRect.center().x(), chatRect.top() + 12));
    }
    EXPECT_TRUE(PumpUntil([&] { return !panel->IsWindowVisible(); }, 5000)) << "the panel stayed";
    EXPECT_TRUE(PumpUntil([&] { return DuiGetCheckState(box) == 0; }, 5000)) << "the box stayed ticked";
    if (std::string(how) == "esc") {
      EXPECT_TRUE(PumpUntil([&] { return form->IsActiveWindow() && x.InputFocus() == xWindow(form->GetSafeHwnd()); },
                            5000))
          << "the chat did not get the keys back";
    }
    EXPECT_TRUE(IsWindow(form->GetSafeHwnd())) << "the key closed the chat";
    // The next click opens the panel again (not only unticks the box); away from the
    // first, so that the two are not taken for a double click.
    ClickElement(box, 0.85);
    // Its Esc only once the panel has the keys: sooner, it would reach the chat and close it.
    ASSERT_TRUE(PumpUntil([&] {
      return panel->IsWindowVisible() && panel->IsActiveWindow() && x.InputFocus() == xWindow(panel->GetSafeHwnd());
    }, 5000)) << "the next click did not open the panel";
    x.Press({kXkEscape});
    EXPECT_TRUE(PumpUntil([&] { return !panel->IsWindowVisible(); }, 5000)) << "the panel stayed";
    form->SetForegroundWindow();
    ASSERT_TRUE(PumpUntil([&] { return form->IsActiveWindow() && x.InputFocus() == xWindow(form->GetSafeHwnd()); },
                          5000))
        << "the chat did not get the keys back";
  }
}

}  // namespace
