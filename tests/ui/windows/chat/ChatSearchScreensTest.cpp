// Screenshots of the chat's file list, picture album, search results, located view, the
// export dialog and the picture viewer, with realistic data, saved under
// build/screenshots/ for a person to look at. Pages are drawn by the web engine: these
// run only under xvfb-run with QT_QPA_PLATFORM=xcb.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "platform/skin/FileDialog.h"
#include "tests/ui/windows/chat/ChatWindowFixture.h"
#include "ui/dialogs/export/CExportForm.h"
#include "ui/dialogs/imageview/ImageViewWindow.h"
#include "ui/dialogs/imageview/ImageViewer.h"

namespace {

// Fills the store with made-up messages, opens the peer's chat and drives its controls, then grabs
// the windows from the screen and checks that the pictures hold enough colours to be more than a
// blank area. The store functions run before the chat is opened. Each step waits for a state in
// the list or the page's HTML, then pumps events a while longer so that the drawing can catch up.
// The export test gets its picture out of a dialog hook through two globals. Hooks and the pointer
// position set for a test are reset before it ends.
bool ChatSearchScreensOnX() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// Samples every third pixel both ways and counts the distinct values. A page left in one colour
// gives 1 and a null image gives 0, so the thresholds in the tests fail for both.
size_t ChatSearchScreensColourCount(const QImage& image) {
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 3) {
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  }
  return colours.size();
}

// Takes a rectangle in screen coordinates. Window id 0 means the whole screen, so the grab holds
// whatever is visible there, including anything lying over the window. The result is read back
// from the PNG, so the checks see the saved picture.
QImage ShootRect(const QRect& r, const char* name) {
  QDir().mkpath(ZALVO_BUILD_DIR "/screenshots");
  const QPixmap grab = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
  const QString path = QString(ZALVO_BUILD_DIR "/screenshots/") + name + ".png";
  grab.save(path);
  return QImage(path);
}

// The window must already be placed and painted, because its area is copied from the screen as it
// stands.
QImage ChatSearchScreensShoot(CDialog* window, const char* name) {
  const RECT r = window->GetWindowRect();
  return ShootRect(QRect(r.left, r.top, r.Width(), r.Height()), name);
}

// A photo-like picture: a sky, a hill, a sun and a caption.
QString MakePicture(const QString& path, int w, int h, QColor sky, const QString& caption) {
  QImage image(w, h, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient g(0, 0, 0, h);
  g.setColorAt(0, sky);
  g.setColorAt(1, sky.lighter(160));
  p.fillRect(image.rect(), g);
  p.setBrush(QColor(250, 210, 60));
  p.setPen(Qt::NoPen);
  // For a 480x320 picture the sun is centred at (360, 80) with a radius of 40.
  p.drawEllipse(QPoint(w * 3 / 4, h / 4), h / 8, h / 8);
  p.setBrush(QColor(60, 140, 70));
  // The ellipse is wider than the picture and runs below it, so only its top shows as a hill. At
  // 480x320 it starts at x -120, y 213 and is 720 wide.
  p.drawEllipse(QRect(-w / 4, h * 2 / 3, w * 3 / 2, h));
  p.setPen(Qt::white);
  QFont f = p.font();
  // The caption grows with the picture but never drops below 12 pixels: height 320 gives 26,
  // height 1000 gives 83.
  f.setPixelSize(std::max(12, h / 12));
  p.setFont(f);
  p.drawText(QRect(0, h - h / 5, w, h / 5), Qt::AlignCenter, caption);
  // Painting has to be finished before the image is saved.
  p.end();
  image.save(path, "PNG");
  return path;
}

class ChatSearchScreensTest : public ChatWindowTest {
 protected:
  // Builds a message without items; the caller adds them. SessionId is the peer whichever side
  // sent it, so both directions fall into one conversation.
  ImMsg Message(const CString& id, int daysAgo, int minute, const CString& from) {
    ImMsg m;
    m.Id = id;
    m.From = from;
    m.To = from == kPeer ? CString(kSelf) : CString(kPeer);
    m.SessionId = kPeer;
    // The base time is fixed, so the dates in the pictures don't change from run to run. For
    // example, daysAgo 50 and minute 0 give 26 October 2026, 09:00.
    m.DateTime = Poco::LocalDateTime(2026, 12, 15, 9, 0, 0) -
                 Poco::Timespan(daysAgo, 0, 0, 0, 0) + Poco::Timespan(0, 0, minute, 0, 0);
    return m;
  }

  void StoreFiles() {
    struct F {
      int daysAgo;
      const char16_t* name;
      const char16_t* size;
      const char16_t* from;
      const char16_t* result;
    };
    // The dates fall in October, November and December 2026, so the list covers several months.
    // One size, 6442450944, is beyond 32 bits, and one name contains markup that the page must
    // show as text.
    const F files[] = {
        {50, u"2026年第四季度预算.xlsx", u"48213", kPeer, u"Success"},
        {45, u"项目计划书 v3.docx", u"1288003", kSelf, u"Success"},
        {41, u"<script>alert(1)</script>.txt", u"512", kPeer, u""},
        {9, u"客户会议纪要.pdf", u"734003", kPeer, u"Success"},
        {4, u"release-2.4.0-linux-x86_64.tar.gz", u"6442450944", kSelf, u"Success"},
        {1, u"设计稿.sketch", u"20971520", kPeer, u""},
    };
    std::vector<ImMsg> batch;
    int n = 0;
    for (const F& f : files) {
      // The counter n serves as message id, item id and minute, so the loop below can address the
      // same items again.
      ImMsg m = Message(CString::Formatted(u"file-%d", n), f.daysAgo, n, f.from);
      m.CItems.push_back({{kAttrId, CString::Formatted(u"fi-%d", n)}, {kAttrType, kItemFile},
                          {kAttrText, f.name}, {kAttrSize, f.size}, {kAttrUrl, u"http://files/x"}});
      batch.push_back(m);
      ++n;
    }
    store->SaveList(batch, 0);
    for (int i = 0; i < n; ++i) {
      store->SetLocalInfo(CString::Formatted(u"file-%d", i), CString::Formatted(u"fi-%d", i),
                          u"Result", files[i].result);
      // Only the files sent by this side, numbers 1 and 4, get the LocalSend mark.
      if (CString(files[i].from) == kSelf) {
        store->SetLocalInfo(CString::Formatted(u"file-%d", i), CString::Formatted(u"fi-%d", i),
                            u"LocalSend", u"True");
      }
    }
  }

  void StorePictures() {
    const QColor skies[] = {QColor(70, 130, 200), QColor(200, 120, 80), QColor(90, 90, 160),
                            QColor(40, 160, 170), QColor(150, 100, 180), QColor(60, 110, 90)};
    // Three different days for six pictures; the album test expects one time heading for each day.
    const int days[] = {12, 12, 12, 5, 5, 0};
    std::vector<ImMsg> batch;
    for (int i = 0; i < 6; ++i) {
      const QString path = MakePicture(home.filePath(QString("pic%1.png").arg(i)), 480, 320, skies[i],
                                       QString("照片 %1").arg(i + 1));
      ImMsg m = Message(CString::Formatted(u"pic-%d", i), days[i], i, i % 2 ? CString(kSelf) : CString(kPeer));
      m.CItems.push_back({{kAttrId, CString::Formatted(u"img-%d", i)}, {kAttrType, kItemImage},
                          {kAttrName, u"p.png"}, {kAttrText, u"[图片]"}});
      batch.push_back(m);
      picturePaths.push_back(path);
    }
    store->SaveList(batch, 0);
    // The index ties message, item and file together: pic-2 holds img-2, whose file is
    // picturePaths[2].
    for (int i = 0; i < 6; ++i) {
      store->SetLocalInfo(CString::Formatted(u"pic-%d", i), CString::Formatted(u"img-%d", i),
                          u"FullPath", Utf8ToCString(picturePaths[i].toStdString()));
    }
  }

  void StoreTalk() {
    const char16_t* lines[] = {
        u"明天下午三点在三号会议室开项目评审会", u"好的，我把进度报告准备好",
        u"会议改到四点，客户那边晚一点到", u"收到，会议材料已经发到邮箱",
        u"评审会的纪要谁来写？", u"我来写，会后发群里", u"客户对项目进度很满意",
        u"下周一再开一次会议确认上线时间", u"上线前还要做一次回归测试", u"好的，辛苦了"};
    std::vector<ImMsg> batch;
    for (int i = 0; i < 10; ++i) {
      // Messages are seven minutes apart, from 09:00 to 10:03 on one day, with the peer sending
      // the even ones.
      ImMsg m = Message(CString::Formatted(u"talk-%d", i), 2, i * 7, i % 2 ? CString(kSelf) : CString(kPeer));
      m.CItems.push_back({{kAttrId, u"0"}, {kAttrType, kItemText}, {kAttrText, lines[i]}});
      batch.push_back(m);
    }
    store->SaveList(batch, 0);
  }

  // Call it after Open, since it takes the first existing container. The fixed place and size keep
  // the pictures comparable.
  CChatFoundation* Place() {
    CChatFoundation* container = CChatFoundation::Containers().front();
    container->MoveWindow(30, 30, 820, 640);
    return container;
  }

  // Filled by StorePictures in picture order.
  std::vector<QString> picturePaths;
};

TEST_F(ChatSearchScreensTest, FileListAndAlbum) {
  if (!ChatSearchScreensOnX()) GTEST_SKIP() << "pages are drawn only through an X server (xvfb-run, QT_QPA_PLATFORM=xcb)";
  StoreFiles();
  StorePictures();
  CSingleChatForm* form = Open(kPeer);
  CChatFoundation* container = Place();
  CChatModule_IM* chat = form->Module();

  // The check states are set directly, without a click, so SwitchTab has to be called to change
  // the page.
  DuiSetCheckState(form->Element(u"RdbAll"), 0);
  DuiSetCheckState(form->Element(u"RdbFile"), 1);
  chat->SwitchTab();
  const CString files = ViewerHtml(chat, u"class=\"span_file_month\"");
  EXPECT_GE(files.Find(u"release-2.4.0"), 0);
  // The raw tag must not appear in the HTML; the file's name has to be escaped.
  EXPECT_LT(files.Find(u"<script>alert"), 0);
  // HTML that contains the rows may not be painted yet, so the grab waits.
  PumpFor(1500);
  QImage image = ChatSearchScreensShoot(container, "chat_file_list");
  EXPECT_GT(ChatSearchScreensColourCount(image), 40u);

  DuiSetCheckState(form->Element(u"RdbFile"), 0);
  DuiSetCheckState(form->Element(u"RdbImage"), 1);
  chat->SwitchTab();
  // pic5.png is the last picture stored, so waiting for it also waits for the newest one.
  const CString album = ViewerHtml(chat, u"pic5.png");
  EXPECT_EQ(Occurrences(album, u"class=\"div_img_time\""), 3);
  PumpFor(1500);
  image = ChatSearchScreensShoot(container, "chat_album");
  EXPECT_GT(ChatSearchScreensColourCount(image), 40u);
}

TEST_F(ChatSearchScreensTest, SearchResultsAndLocatedView) {
  if (!ChatSearchScreensOnX()) GTEST_SKIP() << "pages are drawn only through an X server (xvfb-run, QT_QPA_PLATFORM=xcb)";
  StoreTalk();
  CSingleChatForm* form = Open(kPeer);
  CChatFoundation* container = Place();
  CChatModule_IM* chat = form->Module();
  DuiSimulateClick(form->Element(u"BtnSearch"));
  ASSERT_TRUE(PumpUntil([&] { return DuiIsVisible(form->Element(u"UifSearch")); }));
  DuiSimulateTyping(form->Element(u"EdtSearch"), u"会议");
  ISkinObjResBase* list = form->Element(u"LisSearchResult");
  ASSERT_TRUE(PumpUntil([&] { return DuiGetCount(list) == 4; }));
  // The window manager activates the window a little later: the search box's focus-in
  // runs the search again and lists the rows anew. The pointer comes after that.
  PumpFor(1000);
  // Checked again because the rows may be new; row pointers are fetched only after this.
  ASSERT_EQ(DuiGetCount(list), 4);
  auto* hover = new DUINotify;
  hover->eDuiMsgId = DUILIST_HOVER;
  hover->pList = list;
  hover->pItem = DuiGetItem(list, 1);
  hover->iItem = 1;
  // The pointer rests on the second row: its button shows.
  const RECT row = DuiGetScreenRect(DuiGetItem(list, 1));
  const POINT pointer{(row.left + row.right) / 2, (row.top + row.bottom) / 2};
  // The set position stands in for the real pointer during the hover and the grab, and is cleared
  // after the picture is taken.
  DuiSetCursorPosForTests(&pointer);
  form->SendMessage(DUISM_LISTNOTIFY, reinterpret_cast<WPARAM>(hover));
  PumpFor(800);
  EXPECT_TRUE(DuiIsVisible(DuiFindChild(DuiGetItem(list, 1), u"BtnCheck", true)));
  QImage image = ChatSearchScreensShoot(container, "chat_search_results");
  DuiSetCursorPosForTests(nullptr);
  EXPECT_GT(ChatSearchScreensColourCount(image), 20u);

  DuiSimulateClick(DuiFindChild(DuiGetItem(list, 1), u"BtnCheck", true));
  ASSERT_TRUE(PumpUntil([&] { return chat->IsLocatedViewShown() == 1; }));
  ViewerHtml(chat, u"class=\"search_reminder\"");
  PumpFor(1500);
  image = ChatSearchScreensShoot(container, "chat_located_view");
  EXPECT_GT(ChatSearchScreensColourCount(image), 40u);
}

// These are globals because the dialog hook captures nothing. A non-null g_exportShot also tells
// the test that the hook has taken its picture.
std::string g_pipe;
QImage g_exportShot;

TEST_F(ChatSearchScreensTest, ExportDialogAndViewer) {
  if (!ChatSearchScreensOnX()) GTEST_SKIP() << "pages are drawn only through an X server (xvfb-run, QT_QPA_PLATFORM=xcb)";
  StoreTalk();
  // A picture whose file is a pipe holds the export while the dialog is shot.
  g_pipe = home.filePath("held.png").toStdString();
  // Opening a pipe for reading blocks until a writer opens it, so the export stops at this picture
  // until the hook below writes.
  ASSERT_EQ(mkfifo(g_pipe.c_str(), 0600), 0);
  ImMsg held = Message(u"held", 1, 0, kPeer);
  held.CItems.push_back({{kAttrId, u"h1"}, {kAttrType, kItemImage}, {kAttrName, u"p.png"}});
  store->SaveList({held}, 0);
  store->SetLocalInfo(u"held", u"h1", u"FullPath", Utf8ToCString(g_pipe));
  const QString target = home.filePath("export.mht");
  // Answers the file dialog with the target path, so no one has to choose a file.
  DuiSetFileDialogHookForTests([target](const FileDialogView&) {
    return std::vector<CString>{Utf8ToCString(target.toStdString())};
  });
  CSingleChatForm* form = Open(kPeer);
  Place();
  CExportForm::SetShownHook([](CExportForm* dialog) {
    PumpFor(800);
    g_exportShot = ChatSearchScreensShoot(dialog, "export_dialog");
    // This open in turn waits until the export has the pipe open for reading. The single byte and
    // the close then give the reader its end of file, and the export can go on.
    const int fd = open(g_pipe.c_str(), O_WRONLY);
    if (fd >= 0) {
      (void)!write(fd, "x", 1);
      close(fd);
    }
  });
  DuiSimulateClick(form->Element(u"BtnSaveRecord"));
  // Both conditions are needed: before the dialog appears there is no open form either, so that
  // check alone could pass too early.
  ASSERT_TRUE(PumpUntil([] { return !g_exportShot.isNull() && CExportForm::Open() == nullptr; }));
  CExportForm::SetShownHook(nullptr);
  DuiSetFileDialogHookForTests(nullptr);
  EXPECT_GT(ChatSearchScreensColourCount(g_exportShot), 5u);

  const QString picture = MakePicture(home.filePath("landscape.png"), 1600, 1000, QColor(70, 130, 200),
                                      QStringLiteral("团队年会 2026"));
  OpenPicture(Utf8ToCString(picture.toStdString()));
  ImageViewWindow* viewer = CurrentImageViewer();
  ASSERT_NE(viewer, nullptr);
  PumpFor(1000);
  const QImage image = ShootRect(viewer->frameGeometry(), "image_viewer");
  EXPECT_GT(ChatSearchScreensColourCount(image), 40u);
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  // The picture is 1600 wide, so on smaller screens the viewer must limit itself to nine tenths of
  // the work area, with 20 pixels of slack: a width of 1280 allows 1172.
  EXPECT_LE(viewer->width(), work.width() * 9 / 10 + 20);
  CloseImageViewer();
  PumpFor(100);
}

}  // namespace
