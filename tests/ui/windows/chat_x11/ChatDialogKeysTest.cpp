// The chat window's file dialog (文件) and picture dialog (图片) on a real X server,
// answered with the keyboard through XTest: Esc cancels the dialog and leaves the chat
// open, Enter chooses the typed name; the notice about an empty file opens centred
// over the chat window.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "../chat/ChatWindowFixture.h"
#include "tests/support/XKeyClient.h"
#include "ui/shell/settings/StringResource.h"

namespace {

class ChatDialogKeysTest : public ChatWindowTest {
 protected:
  void SetUp() override {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");  // the engine starts with the first page
    ChatWindowTest::SetUp();
    ASSERT_TRUE(x.Ok());
    // The dialogs start in the documents folder, where the files the user types are.
    documents = home.filePath("Documents");
    QDir().mkpath(documents);
    QFile empty(documents + "/empty.txt");
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    QImage picture(24, 24, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(documents + "/dot.png"));
  }

  void ClickElement(ISkinObjResBase* element) {
    const RECT r = DuiGetScreenRect(element);
    x.Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }

  // Clicks the tool button and, once its file dialog is up, types `name` (may be empty)
  // and presses `key`; returns when the dialog is gone. The dialog's title in `title`.
  void AnswerDialog(CChatModule_IM* module, const CString& button, const std::string& name, uint32_t key,
                    QString* title = nullptr) {
    bool answered = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (answered || !dialog || !dialog->isActiveWindow()) return;
      answered = true;
      if (title) *title = dialog->windowTitle();
      PumpFor(300);  // the folder's listing settles
      for (char c : name) x.Press({static_cast<uint32_t>(c)});
      PumpFor(200);
      x.Press({key});
      // The name's completion list, when it was up, took the first Enter.
      PumpFor(500);
      if (key == kXkReturn && QApplication::activeModalWidget() == dialog) x.Press({key});
    });
    watch.start(20);
    ClickElement(module->Element(button));
    EXPECT_TRUE(PumpUntil([&] { return answered && !qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); },
                          15000))
        << "the dialog did not come up, or stayed";
    watch.stop();
  }

  XKeyClient x;
  QString documents;
};

TEST_F(ChatDialogKeysTest, EscInTheFileAndPictureDialogs_CancelsThemAndTheChatStays) {
  for (const char16_t* button : {u"BtnFile", u"BtnImage"}) {
    SCOPED_TRACE(U(button));
    CSingleChatForm* form = Open(kPeer);
    ASSERT_NE(form, nullptr);
    const HWND hwnd = form->GetSafeHwnd();
    PumpFor(300);
    AnswerDialog(form->Module(), button, "", kXkEscape);
    PumpFor(500);
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_EQ(CDialog::FromHandle(hwnd), form) << "the chat closed with the dialog";
    EXPECT_EQ(CSingleChatForm::ShowSingleChatForm(kPeer), form);
    EXPECT_TRUE(BoxTexts().empty());
  }
}

TEST_F(ChatDialogKeysTest, EnterInTheFileDialog_SendsTheTypedFile_AndItsNoticeOpensOverTheChat) {
  CSingleChatForm* form = Open(kPeer);
  ASSERT_NE(form, nullptr);
  const HWND hwnd = form->GetSafeHwnd();
  QWidget* chatWindow = reinterpret_cast<QWidget*>(form->Module()->Element(u"BtnFile"))->window();
  QRect boxRect;
  BoxActions().push_back([&](CMessageBoxForm* box) {
    const RECT r = box->GetWindowRect();
    boxRect = QRect(r.left, r.top, r.Width(), r.Height());
    DuiSimulateClick(box->Element(u"BtnCancel"));
  });
  PumpFor(300);
  QString title;
  AnswerDialog(form->Module(), u"BtnFile", "empty.txt", kXkReturn, &title);
  EXPECT_EQ(title.toStdString(), "打开");
  // The empty file is refused with its notice, over the chat window.
  ASSERT_TRUE(PumpUntil([&] { return !BoxTexts().empty(); }, 5000));
  EXPECT_EQ(BoxTexts()[0], StringTable::MessageBox::FileCanNotNull);
  const QPoint chatCentre = chatWindow->frameGeometry().center();
  EXPECT_LE((boxRect.center() - chatCentre).manhattanLength(), 40)
      << "box at " << boxRect.x() << "," << boxRect.y() << ", chat centre " << chatCentre.x() << "," << chatCentre.y();
  EXPECT_EQ(CDialog::FromHandle(hwnd), form);
}

TEST_F(ChatDialogKeysTest, EnterInThePictureDialog_InsertsTheTypedPicture) {
  CSingleChatForm* form = Open(kPeer);
  ASSERT_NE(form, nullptr);
  PumpFor(300);
  QString title;
  AnswerDialog(form->Module(), u"BtnImage", "dot.png", kXkReturn, &title);
  EXPECT_EQ(title.toStdString(), "插入图片");
  CChatModule_IM* module = form->Module();
  EXPECT_TRUE(PumpUntil([&] { return module->Editor().GetContent() == 1 && module->Editor().GetImageCount() == 1; },
                        8000));
  EXPECT_EQ(CDialog::FromHandle(form->GetSafeHwnd()), form);
}

}  // namespace
