// Chat checks: which files may be sent (and what the user is told), room names,
// member lists, summaries and "@" mentions.
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/log/InstallRoot.h"
#include "platform/base/TextConv.h"
#include "tests/ui/shell/common/WindowTestSupport.h"
#include "ui/chatview/checks/ChatChecks.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/settings/StringResource.h"

namespace {

// Texts of the message boxes shown since the last clear. It is global because the shown hook is a
// plain function without a fixture to write to.
std::vector<CString> g_shown;

// Runs when a message box is shown. It stores the text first and closes the box afterwards, since
// the element that holds the text belongs to the box.
void Close(CMessageBoxForm* box) {
  g_shown.push_back(DuiGetText(box->Element(u"StaContent")));
  box->CloseByOwner();
}

CString P(const QString& s) { return Utf8ToCString(s.toStdString()); }

TEST(ChatChecksTest, CheckFileSendable_RefusesWithItsMessage) {
  SetInstallRoot(CString(ZALVO_SOURCE_DIR));
  LoadStringResourceFrom(CString(ZALVO_SOURCE_DIR "/res/language/stringResource.ini"));
  ASSERT_NE(TestSkin(), nullptr);
  SetMessageBoxShownHook(&Close);
  OwnerWindow owner;
  ASSERT_TRUE(owner.Create());
  QTemporaryDir dir;
  const QString empty = dir.path() + "/empty.txt";
  const QString big = dir.path() + "/big.bin";
  const QString locked = dir.path() + "/locked.doc";
  const QString fine = dir.path() + "/fine.txt";
  // Each file is created with length 0 and its descriptor closed at once, so the lock taken
  // further down is the one lock on these files.
  for (const QString& f : {empty, big, locked, fine}) close(open(f.toUtf8(), O_CREAT | O_WRONLY, 0644));
  // Growing by truncate sets the length to 3 GiB (3 * 1073741824) without writing that much data.
  // The value is above the signed 32-bit limit of 2147483647.
  ASSERT_EQ(truncate(big.toUtf8(), 3221225472LL), 0);
  ASSERT_EQ(truncate(locked.toUtf8(), 10), 0);
  ASSERT_EQ(truncate(fine.toUtf8(), 10), 0);
  // A flock lock belongs to this open file description, so another open of the same path conflicts
  // with it even inside one process. The descriptor has to stay open until the cases have run,
  // because closing it releases the lock.
  const int holder = open(locked.toUtf8(), O_RDWR);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  struct Case {
    CString path;
    bool sendable;
    CString message;
  };
  const Case cases[] = {
      {u"", false, u""},
      {P(dir.path() + "/missing"), false, u"文件不存在！"},
      {P(dir.path()), false, StringTable::MessageBox::FolderCanNotSend},
      {P(big), false, StringTable::MessageBox::FileTooLarge},
      {P(empty), false, StringTable::MessageBox::FileCanNotNull},
      {P(locked), false, u"文件正在以独占方式打开，请关闭文件后重新尝试发送！"},
      {P(fine), true, u""},
  };
  // The store is emptied before each case, so a text left by the previous path can't count for
  // this one. An empty message in the table means that no box may appear, as with the empty path,
  // which is refused silently.
  for (const Case& c : cases) {
    g_shown.clear();
    EXPECT_EQ(CheckFileSendable(c.path, owner.GetSafeHwnd()), c.sendable) << CStringToUtf8(c.path);
    if (c.message.IsEmpty()) {
      EXPECT_TRUE(g_shown.empty());
    } else {
      // This has to stop the test on failure: with no box shown, reading g_shown[0] below would go
      // past the end of the vector.
      ASSERT_EQ(g_shown.size(), 1u) << CStringToUtf8(c.path);
      EXPECT_EQ(CStringToUtf8(g_shown[0]), CStringToUtf8(c.message));
    }
  }
  close(holder);
  SetMessageBoxShownHook(nullptr);
}

TEST(ChatChecksTest, RoomNamesMembersSummariesAndMentions) {
  SetInstallRoot(CString(ZALVO_SOURCE_DIR));
  SetChatSelfForTests(u"me@h", u"小明");
  GroupInfo room;
  // The own id me@h is not among the members yet, and the subject is empty. Both show in the name:
  // the prefix for a room that was left, and the text for an unknown name.
  room.Members = {u"bob@h"};
  EXPECT_EQ(CStringToUtf8(GroupRecordDisplayName(room)), "[已退出]未知名称");
  room.Subject = u"项目组";
  room.Members.push_back(u"me@h");
  EXPECT_EQ(CStringToUtf8(GroupRecordDisplayName(room)), "项目组");
  EXPECT_TRUE(IsSelfInGroup(room));

  // Joined in full, the names take 10 + 2 + 10 + 2 + 10 = 34 characters. The result keeps the
  // first 21 (10 + 2 + 9) and adds three dots.
  EXPECT_EQ(CStringToUtf8(JoinContactNames({u"abcdefghij@h", u"klmnopqrst@h", u"uvwxyzabcd@h"})),
            "abcdefghij, klmnopqrs...");

  ImMsg text;
  ImMsgItem item;
  item[kAttrType] = kItemText;
  // The line break of two characters becomes one space, and the slash form of the emoticon becomes
  // the bracket form.
  item[kAttrText] = u"第一行\r\n第二行 /微笑";
  text.CItems.push_back(item);
  EXPECT_EQ(CStringToUtf8(GetMsgSummaryText(text)), "第一行 第二行 [微笑]");

  ImMsg mention = text;
  mention.CItems[0][kAttrText] = u"请 @小明 看一下";
  mention.FromAs = u"room@riduzezezozo.h";
  // One mentioning message in the list is enough; the first one has no "@" at all.
  EXPECT_TRUE(IsMentioned({text, mention}));
  // Same text, but with FromAs emptied: "@" and the own name alone don't make a mention.
  ImMsg single = mention;
  single.FromAs.Empty();
  EXPECT_FALSE(IsMentioned({single}));
}

}  // namespace
