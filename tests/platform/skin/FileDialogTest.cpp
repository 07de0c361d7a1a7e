// The file dialog the windows open: MFC's filter strings in Qt's form, Chinese labels
// and title, the user's documents first and then the folder last used.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QWidget>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include <cstdlib>

#include "platform/base/TextConv.h"
#include "platform/skin/FileDialog.h"

#include "KitFixture.h"

namespace {

// Tests the filter conversion as a plain function, then runs the dialog in three further tests.
// One installs a hook that answers in the dialog's place and keeps the view it was given; the
// other two let the real dialog run and read and close it from a timer, because DuiRunFileDialog
// returns only once the dialog has ended. These three point HOME at a temporary folder holding a
// Documents folder, and set the old value again after their dialog calls.
TEST(FileDialogTest, ConvertFileFilter_MfcPairs_BecomeQtFilters) {
  struct Case {
    const char16_t* mfc;
    const char16_t* qt;
  } cases[] = {
      {u"所有文件(*.*)|*.*||", u"所有文件 (*)"},
      {u"文本文件(*.txt)|*.txt|所有文件(*.*)|*.*||", u"文本文件 (*.txt);;所有文件 (*)"},
      {u"图片|*.bmp;*.gif;*.jpg||", u"图片 (*.bmp *.gif *.jpg)"},
      {u"Word 文档 (*.doc;*.docx)|*.doc;*.docx||", u"Word 文档 (*.doc *.docx)"},
      {u"", u""},
      {u"||", u""},
  };
  // The semicolons between patterns become spaces, and patterns already in a label are not written
  // twice. The pattern *.* becomes *, which also matches names without a dot.
  for (const Case& c : cases) {
    EXPECT_EQ(ConvertFileFilter(c.mfc), c.qt) << CStringToUtf8(c.mfc);
  }
}

TEST(FileDialogTest, Dialog_InChineseInTheDocumentsThenInTheLastFolder) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QByteArray oldHome = qgetenv("HOME");
  setenv("HOME", home.path().toUtf8().constData(), 1);
  // Qt looks up the user's folders in the configuration folder this variable names, before the one
  // under HOME; left set, it could lead away from the temporary Documents.
  unsetenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(QDir(home.path()).mkpath("Documents"));
  ASSERT_TRUE(QDir(home.path()).mkpath("elsewhere"));
  // Lies outside Documents, so the second dialog's starting folder shows whether the pick was
  // remembered.
  const QString picked = home.filePath("elsewhere/report.pdf");
  QFile file(picked);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();

  std::vector<FileDialogView> seen;
  DuiSetFileDialogHookForTests([&](const FileDialogView& view) {
    // Copied, since the checks run after both calls have returned.
    seen.push_back(view);
    return std::vector<CString>{Utf8ToCString(picked.toStdString())};
  });
  FileDialogRequest open;
  open.filter = u"所有文件(*.*)|*.*||";
  EXPECT_EQ(DuiRunFileDialog(nullptr, open).size(), 1u);
  FileDialogRequest save;
  save.save = true;
  save.filter = u"文本文件(*.txt)|*.txt||";
  save.fileName = u"记录.txt";
  DuiRunFileDialog(nullptr, save);
  // The hook holds references to locals of this test, so it must not outlive them.
  DuiSetFileDialogHookForTests(nullptr);
  setenv("HOME", oldHome.constData(), 1);

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].title, u"打开");
  EXPECT_EQ(seen[0].acceptLabel, u"打开");
  EXPECT_EQ(seen[0].rejectLabel, u"取消");
  EXPECT_EQ(seen[0].fileNameLabel, u"文件名：");
  EXPECT_EQ(seen[0].fileTypeLabel, u"文件类型：");
  EXPECT_EQ(seen[0].folder, Utf8ToCString(home.filePath("Documents").toStdString()));
  ASSERT_EQ(seen[0].filters.size(), 1u);
  EXPECT_EQ(seen[0].filters[0], u"所有文件 (*)");
  EXPECT_EQ(seen[1].title, u"另存为");
  EXPECT_EQ(seen[1].acceptLabel, u"保存");
  // The folder of report.pdf, picked in the open dialog, is where the save dialog starts: both
  // kinds share the last folder.
  EXPECT_EQ(seen[1].folder, Utf8ToCString(home.filePath("elsewhere").toStdString()));
}

}  // namespace

namespace {

// Under X (xvfb-run with QT_QPA_PLATFORM=xcb): the dialog as the user sees it, saved
// for a person to look at.
TEST(FileDialogTest, Screenshot_TheOpenDialog) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs X";
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QByteArray oldHome = qgetenv("HOME");
  setenv("HOME", home.path().toUtf8().constData(), 1);
  ASSERT_TRUE(QDir(home.path()).mkpath("Documents"));
  // The temporary QFile creates the file and closes it at the end of the statement, leaving it
  // empty; hence the size of 0 bytes expected below.
  QFile(home.filePath("Documents/季度报告.pdf")).open(QIODevice::WriteOnly);
  QFile(home.filePath("Documents/会议纪要.txt")).open(QIODevice::WriteOnly);
  bool shot = false;
  std::vector<std::string> sizes, types, dates;
  // Started before the dialog, as it must fire inside the dialog's own event loop. The delay gives
  // Qt time to list the folder, which it does in the background.
  QTimer::singleShot(1500, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog) return;
    // The columns Qt fills itself, in the program's language too.
    if (auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
      const QAbstractItemModel* model = list->model();
      // Rows are counted under the view's root index, the folder on show, as the model itself
      // covers the whole file system.
      for (int row = 0; row < model->rowCount(list->rootIndex()); ++row) {
        auto text = [&](int column) {
          return model->index(row, column, list->rootIndex()).data().toString().toStdString();
        };
        sizes.push_back(text(1));
        types.push_back(text(2));
        dates.push_back(text(3));
      }
    }
    QDir().mkpath(ZALVO_SCREENSHOT_DIR);
    shot = dialog->grab().save(ZALVO_SCREENSHOT_DIR "/file_dialog.png");
    // Closing without a choice ends the loop, so the call below returns an empty list.
    dialog->close();
  });
  FileDialogRequest open;
  open.filter = u"所有文件(*.*)|*.*||";
  EXPECT_TRUE(DuiRunFileDialog(nullptr, open).empty());
  setenv("HOME", oldHome.constData(), 1);
  EXPECT_TRUE(shot);
  ASSERT_EQ(types.size(), 2u);
  // A set, so the order of the two rows does not matter.
  const std::set<std::string> typeTexts(types.begin(), types.end());
  EXPECT_EQ(typeTexts, (std::set<std::string>{"PDF 文档", "纯文本文档"}));
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(sizes[i], "0 字节");
    // A date as Chinese writes it: digits and separators, no English month or day.
    EXPECT_EQ(std::count_if(dates[i].begin(), dates[i].end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }), 0)
        << dates[i];
  }
}

}  // namespace

namespace {

// A folder's type in the file list reads in the program's language, as the files' do.
TEST(FileDialogTest, FolderType_InChinese) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QByteArray oldHome = qgetenv("HOME");
  setenv("HOME", home.path().toUtf8().constData(), 1);
  ASSERT_TRUE(QDir(home.path()).mkpath("Documents/项目资料"));
  std::string type;
  bool seen = false;
  int ticks = 0;
  QTimer poll;
  // Polls rather than waiting a fixed time, because the folder appears in the list only when Qt
  // has read it.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    auto* list = dialog ? dialog->findChild<QTreeView*>(QStringLiteral("treeView")) : nullptr;
    if (list && ++ticks > 500) dialog->close();  // 10 s without the folder: give up
    if (!list) return;
    const QAbstractItemModel* model = list->model();
    for (int row = 0; row < model->rowCount(list->rootIndex()); ++row) {
      if (model->index(row, 0, list->rootIndex()).data().toString() != QStringLiteral("项目资料")) continue;
      type = model->index(row, 2, list->rootIndex()).data().toString().toStdString();
      seen = true;
      // Stopped before the close, so no later tick reads a closing dialog.
      poll.stop();
      dialog->close();
    }
  });
  poll.start(20);
  FileDialogRequest open;
  open.filter = u"所有文件(*.*)|*.*||";
  EXPECT_TRUE(DuiRunFileDialog(nullptr, open).empty());
  poll.stop();
  setenv("HOME", oldHome.constData(), 1);
  // Tells a folder that never appeared from one whose type reads wrongly.
  ASSERT_TRUE(seen) << "the folder was not listed";
  EXPECT_EQ(type, "文件夹");
}

}  // namespace
