// A remote picture in pasted HTML, fetched from a real HTTP server on loopback: a
// picture arrives in the user's own picture folder under a name of the program's own
// and shows; an endless answer, a body too large or a scheme other than http(s)
// drops the picture and leaves no file behind.
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>

#include "platform/base/TextConv.h"
#include "tests/support/HostileHttpServer.h"
#include "ui/chatview/htmlctrl/HtmlEditCtrl.h"

namespace {

std::string PngBytes() {
  QImage picture(16, 16, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  return bytes.toStdString();
}

QStringList FilesIn(const QString& dir) { return QDir(dir).entryList(QDir::Files); }

TEST(PastedPictureTest, RemotePicture_FetchedIntoTheUsersFolder_UnderItsOwnName) {
  QTemporaryDir home;
  const QString folder = home.path() + "/user/temp/Imgtemp/";
  CHtmlEditCtrl editor;
  editor.SetTempImageFolder(Utf8ToCString(folder.toStdString()));
  HostileHttpServer server(HostileHttpServer::Mode::kFixed);
  ASSERT_TRUE(server.ok());
  server.SetBody(PngBytes());
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) +
                          "/pics/..%2F..%2F.bashrc%00evil.png?size=2";
  const QStringList tmpBefore = FilesIn(QDir::tempPath()).filter(".tmp");
  const CString html = editor.CleanPastedHtml("<html><body>a<img src=\"" + url + "\">b</body></html>", false);
  EXPECT_EQ(server.requests(), 1);
  ASSERT_GE(html.Find(u"type=\"image\""), 0) << CStringToUtf8(html);
  for (const char16_t* never : {u"bashrc", u"evil", u"127.0.0.1"})
    EXPECT_LT(html.Find(never), 0) << CStringToUtf8(never);
  const QStringList files = FilesIn(folder);
  ASSERT_EQ(files.size(), 1) << files.join(",").toStdString();  // the download itself is gone
  EXPECT_TRUE(files[0].endsWith(".png"));
  EXPECT_GE(html.Find(Utf8ToCString((folder + files[0]).toStdString())), 0);
  EXPECT_FALSE(QImage(folder + files[0]).isNull());
  // Nothing of it stays in the system's shared temporary folder.
  for (const QString& f : FilesIn(QDir::tempPath()).filter(".tmp")) EXPECT_TRUE(tmpBefore.contains(f)) << f.toStdString();
}

TEST(PastedPictureTest, EndlessOrForeignPicture_Dropped_NothingLeft) {
  QTemporaryDir home;
  const QString folder = home.path() + "/Imgtemp/";
  CHtmlEditCtrl editor;
  editor.SetTempImageFolder(Utf8ToCString(folder.toStdString()));
  HostileHttpServer endless(HostileHttpServer::Mode::kEndlessBody);
  ASSERT_TRUE(endless.ok());
  const std::string sources[] = {
      "http://127.0.0.1:" + std::to_string(endless.port()) + "/big.png",
      "ftp://127.0.0.1/p.png",
      "javascript:alert(1)",
  };
  for (const std::string& src : sources) {
    SCOPED_TRACE(src);
    const CString html = editor.CleanPastedHtml("<html><body>a<img src=\"" + src + "\">b</body></html>", false);
    EXPECT_LT(html.Find(u"<img"), 0) << CStringToUtf8(html);
    EXPECT_GE(html.Find(u"a"), 0);
    EXPECT_TRUE(FilesIn(folder).isEmpty()) << FilesIn(folder).join(",").toStdString();
  }
  // The endless answer was cut at the bound, not read on until the time-out.
  EXPECT_LT(endless.bytesSent(), static_cast<size_t>(2 * CHtmlEditCtrl::kMaxPastedPictureBytes));
}

}  // namespace
