// The chat's screenshot button: a capture starts, and the copied selection reaches the
// clipboard as a picture and the chat's editor as an inserted picture.
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QUrl>

#include "ChatWindowFixture.h"
#include "ui/dialogs/screenshot/CScreenShotForm.h"

namespace {

TEST_F(ChatWindowTest, ScreenshotButton_CopyLandsOnTheClipboardAndInTheEditor) {
  SetScreenshotStarter([](HWND chat) { StartScreenshotFrom(chat); });
  CSingleChatForm* form = Open(kPeer);
  CChatModule_IM* chat = form->Module();
  DuiSimulateClick(form->Element(u"BtnScreen"));
  PumpFor(100);
  CScreenShotForm* shot = CScreenShotForm::Existing();
  ASSERT_NE(shot, nullptr);
  EXPECT_TRUE(shot->IsWindowVisible());
  shot->OnLButtonDown(20, 30);
  shot->OnMouseMove(83, 70, true);
  shot->OnLButtonUp(83, 70);
  DuiSimulateClick(shot->ToolBar()->Element(u"RdbRectangle"));
  PumpFor(50);
  shot->OnLButtonDown(30, 40);
  shot->OnMouseMove(60, 60, true);
  shot->OnLButtonUp(60, 60);
  const QImage expected = shot->RenderSelection().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(expected.size(), QSize(64, 41));
  DuiSimulateClick(shot->ToolBar()->Element(u"BtnConfirm"));
  PumpFor(50);
  EXPECT_FALSE(shot->IsWindowVisible());
  EXPECT_EQ(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), expected);
  // The chat pastes it: one picture in the editor, the same pixels.
  CString html;
  ASSERT_TRUE(PumpUntil([&] {
    if (chat->Editor().GetContent() != 1) return false;
    html = chat->Editor().GetHtml();
    return chat->Editor().GetImageCount() == 1;
  }, 8000)) << U(html);
  const int at = html.Find(u"file://");
  ASSERT_GE(at, 0) << U(html);
  const int end = html.Find(u'"', at);
  const QString url = QString::fromUtf16(html.Mid(at, end - at).GetString());
  EXPECT_EQ(QImage(QUrl(url).toLocalFile()).convertToFormat(QImage::Format_RGB32), expected) << url.toStdString();
  SetScreenshotStarter(nullptr);
  CScreenShotForm::DestroyInstance();
}

}  // namespace
