// The history export from a chat window: the export dialog runs while the export
// writes, its close button asks for a cancel (twice: two requests, the dialog stays),
// and the export's end closes it; a late end after the dialog has gone does nothing.
// Esc is the close button (the export is cancelled, the dialog waits for its end) and
// Enter has nothing to confirm.
#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/skin/FileDialog.h"
#include "tests/ui/windows/chat/ChatWindowFixture.h"
#include "ui/dialogs/export/CExportForm.h"

namespace {

class ExportDialogTest : public ChatWindowTest {
 protected:
  void SetUp() override {
    ChatWindowTest::SetUp();
    target = home.filePath("export.mht");
    DuiSetFileDialogHookForTests([this](const FileDialogView&) {
      return std::vector<CString>{Utf8ToCString(target.toStdString())};
    });
  }
  void TearDown() override {
    DuiSetFileDialogHookForTests(nullptr);
    CExportForm::SetShownHook(nullptr);
    ChatWindowTest::TearDown();
  }
  QString target;
};

// A picture whose file is a pipe: the export's picture writing waits on it until the
// test writes, so the dialog is surely open while the export runs.
std::string g_exportPipe;

struct Seen {
  bool shown = false;
  CString title;
  bool closeVisible = false;
  bool openAfterTwoCloses = false;
};
Seen g_seen;

TEST_F(ExportDialogTest, SaveRecord_RunsTheDialogUntilTheExportEnds_CloseOnlyAsksToCancel) {
  StoreHistory(30);
  g_exportPipe = home.filePath("picture.png").toStdString();
  ASSERT_EQ(mkfifo(g_exportPipe.c_str(), 0600), 0);
  ImMsg picture;
  picture.Id = u"pic-1";
  picture.From = kPeer;
  picture.To = kSelf;
  picture.SessionId = kPeer;
  picture.CItems.push_back({{kAttrId, u"img1"}, {kAttrType, kItemImage}, {kAttrName, u"p.png"}});
  store->SaveList({picture}, 0);
  store->SetLocalInfo(u"pic-1", u"img1", u"FullPath", Utf8ToCString(g_exportPipe));
  CSingleChatForm* form = Open(kPeer);
  g_seen = Seen();
  CExportForm::SetShownHook([](CExportForm* dialog) {
    g_seen.shown = true;
    g_seen.title = dialog->GetWindowText();
    g_seen.closeVisible = DuiIsVisible(dialog->Element(u"BtnClose"));
    EXPECT_EQ(CExportForm::Open(), dialog);
    // Once the export has come to the picture (a reader waits on the pipe), two clicks
    // on the close button: two cancel requests, the dialog stays open.
    int fd = -1;
    PumpUntil([&fd] {
      fd = open(g_exportPipe.c_str(), O_WRONLY | O_NONBLOCK);
      return fd >= 0;
    }, 20000);
    DuiSimulateClick(dialog->Element(u"BtnClose"));
    DuiSimulateClick(dialog->Element(u"BtnClose"));
    PumpFor(50);
    g_seen.openAfterTwoCloses = CExportForm::Open() == dialog && dialog->IsWindowVisible();
    // The picture is read; the export, cancelled, leaves the rest out and ends.
    if (fd >= 0) {
      (void)!write(fd, "PNG", 3);
      close(fd);
    }
  });
  ASSERT_NE(form->Element(u"BtnSaveRecord"), nullptr);
  DuiSimulateClick(form->Element(u"BtnSaveRecord"));
  ASSERT_TRUE(PumpUntil([] { return g_seen.shown; }));
  ASSERT_TRUE(PumpUntil([] { return CExportForm::Open() == nullptr; }));
  EXPECT_EQ(U(g_seen.title), "导出聊天记录");
  EXPECT_TRUE(g_seen.closeVisible);
  EXPECT_TRUE(g_seen.openAfterTwoCloses);
  // The file is whole: cancelling only leaves pictures out.
  QFile file(target);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  EXPECT_TRUE(bytes.contains("history_message_29"));
  EXPECT_TRUE(bytes.trimmed().endsWith("--"));
  // A late end finds no dialog.
  CExportForm::OnExportDone();
  EXPECT_EQ(CExportForm::Open(), nullptr);
}

struct KeysSeen {
  bool shown = false;
  bool openAfterEnter = false;
  bool openAfterEsc = false;
};
KeysSeen g_keys;

TEST_F(ExportDialogTest, EnterKeepsTheDialog_EscCancelsTheExportAndTheDialogWaitsForItsEnd) {
  StoreHistory(5);
  g_exportPipe = home.filePath("picture.png").toStdString();
  ASSERT_EQ(mkfifo(g_exportPipe.c_str(), 0600), 0);
  // Two pictures: the first (a pipe) holds the export until the keys are typed, the
  // second is written only by an export that was not cancelled.
  const QString second = home.filePath("second.png");
  QFile secondFile(second);
  ASSERT_TRUE(secondFile.open(QIODevice::WriteOnly));
  secondFile.write("PNG second");
  secondFile.close();
  std::vector<ImMsg> pictures;
  for (const char16_t* id : {u"img1", u"img2"}) {
    ImMsg picture;
    picture.Id = CString(u"pic-") + id;
    picture.From = kPeer;
    picture.To = kSelf;
    picture.SessionId = kPeer;
    picture.CItems.push_back({{kAttrId, id}, {kAttrType, kItemImage}, {kAttrName, u"p.png"}});
    pictures.push_back(picture);
  }
  store->SaveList(pictures, 0);
  store->SetLocalInfo(u"pic-img1", u"img1", u"FullPath", Utf8ToCString(g_exportPipe));
  store->SetLocalInfo(u"pic-img2", u"img2", u"FullPath", Utf8ToCString(second.toStdString()));
  CSingleChatForm* form = Open(kPeer);
  g_keys = KeysSeen();
  CExportForm::SetShownHook([](CExportForm* dialog) {
    g_keys.shown = true;
    int fd = -1;
    PumpUntil([&fd] {
      fd = open(g_exportPipe.c_str(), O_WRONLY | O_NONBLOCK);
      return fd >= 0;
    }, 20000);
    DuiSimulateKey(dialog->GetSafeHwnd(), VK_RETURN);
    g_keys.openAfterEnter = CExportForm::Open() == dialog && dialog->IsWindowVisible();
    DuiSimulateKey(dialog->GetSafeHwnd(), VK_ESCAPE);
    g_keys.openAfterEsc = CExportForm::Open() == dialog && dialog->IsWindowVisible();
    if (fd >= 0) {
      (void)!write(fd, "PNG", 3);
      close(fd);
    }
  });
  DuiSimulateClick(form->Element(u"BtnSaveRecord"));
  ASSERT_TRUE(PumpUntil([] { return g_keys.shown; }));
  ASSERT_TRUE(PumpUntil([] { return CExportForm::Open() == nullptr; }));
  EXPECT_TRUE(g_keys.openAfterEnter) << "Enter closed the dialog of a running export";
  EXPECT_TRUE(g_keys.openAfterEsc) << "Esc closed the dialog before the export ended";
  QFile file(target);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  EXPECT_TRUE(bytes.trimmed().endsWith("--"));
  EXPECT_FALSE(bytes.contains("Content-Location:img2.dat")) << "Esc did not cancel the export";
}

}  // namespace
