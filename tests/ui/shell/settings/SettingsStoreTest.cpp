/*
 * Checks that settings survive the trip through ini files on disk and that the string table loads
 * from one. The fixture gives each settings test its own temporary folder and a store rooted in
 * it; a test that touches a user's profile calls InitUserDirs first, which selects the folder that
 * UserConfigPath and UserFolder refer to. Some tests write keys directly and let the store read
 * them, others save through the store and read the keys back. The string table tests work on
 * process-wide state instead, so each loads its own file before checking anything.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/base/TextConv.h"
#include "platform/ini/PrivateProfile.h"
#include "telephony/agent/SessionGlobals.h"
#include "ui/shell/settings/DataModule_IniConfig.h"
#include "ui/shell/settings/StringResource.h"

namespace {

// Puts exact bytes on disk, for layouts that writing key by key would not give, such as two
// sections of one name. A failed open ends only this helper, not the test that called it. The text
// stops at its first NUL.
void ScratchWrite(const CString& path, const char* bytes) {
  QFile file(QString::fromStdString(CStringToUtf8(path)));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// Copies the UTF-16 units with an explicit length; both strings use 16-bit units, so nothing is
// converted.
CString C(const QString& s) {
  return CString(std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), s.size()));
}

class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    store = std::make_unique<DataModule_IniConfig>(C(dir.path() + "/install"),
                                                   C(dir.path() + "/docs/Zalvo"));
  }
  QString Path(const QString& rel) { return dir.path() + "/" + rel; }
  QTemporaryDir dir;
  // Declared after the directory, so it is destroyed first, while its folder still exists.
  std::unique_ptr<DataModule_IniConfig> store;
};

TEST_F(SettingsStoreTest, UserProfile_RoundTripsEveryGroup) {
  store->InitUserDirs(u"alice#x");
  SessionGlobals out;
  out.BindType = 2;
  out.BindDeviceId = u"dev-9";
  out.Password = u"秘密pass";
  out.RememberPsd = true;
  out.AutoLogin = 1;
  out.CloseAction = 1;
  out.ChatHistoryCount = 50;
  out.EnterAction = 1;
  out.CallNotify = 0;
  out.FontFamily = u"Noto Sans";
  out.FontSize = 12;
  out.HotKeyGetMessage = u"Ctrl+Alt+Z";
  out.MainWndPosAndSize = u"10,20,300,600";
  store->SaveUserProfile(out);
  // A second object, so the values below can only come from the file or from defaults, not from
  // what was saved.
  SessionGlobals in;
  store->LoadUserProfile(in, true);
  EXPECT_EQ(in.BindType, 2);
  EXPECT_EQ(in.BindDeviceId, u"dev-9");
  EXPECT_EQ(in.Password, u"秘密pass");
  EXPECT_TRUE(in.RememberPsd);
  EXPECT_EQ(in.AutoLogin, 1);
  EXPECT_EQ(in.CloseAction, 1);
  EXPECT_EQ(in.ChatHistoryCount, 50);
  EXPECT_EQ(in.EnterAction, 1);
  EXPECT_EQ(in.CallNotify, 0);
  EXPECT_EQ(in.FontFamily, u"Noto Sans");
  EXPECT_EQ(in.FontSize, 12);
  EXPECT_EQ(in.HotKeyGetMessage, u"Ctrl+Alt+Z");
  EXPECT_EQ(in.MainWndPosAndSize, u"10,20,300,600");
  EXPECT_TRUE(QDir(Path("docs/Zalvo/accounts/alice#x/FileRecv")).exists());
  EXPECT_TRUE(QDir(Path("docs/Zalvo/accounts/alice#x/temp/Imgtemp")).exists());
  // The password is never stored as it is typed.
  QFile config(Path("docs/Zalvo/accounts/alice#x/config.ini"));
  ASSERT_TRUE(config.open(QIODevice::ReadOnly));
  // Looks for the ASCII tail of the password. The search is case-sensitive, so the key name
  // "Password" does not match it.
  EXPECT_FALSE(config.readAll().contains("pass"));
}

TEST_F(SettingsStoreTest, Defaults_WhenNothingIsStored) {
  store->InitUserDirs(u"bob#x");
  SessionGlobals in;
  // A value other than the default, to show that loading replaces it with 20 when the key is
  // missing.
  in.ChatHistoryCount = 1;
  store->LoadUserProfile(in, true);
  EXPECT_EQ(in.ChatHistoryCount, 20);
  EXPECT_EQ(in.MsgNotifyType, 2);
  EXPECT_EQ(in.HotKeyGetMessage, u"Alt+Z");
  EXPECT_EQ(in.HotKeyScreenShot, u"Alt+A");
  EXPECT_EQ(in.FontFamily, u"微软雅黑");
  EXPECT_EQ(in.DefaultFilePath, store->UserFolder() + u"/FileRecv/");
  EXPECT_FALSE(in.RememberPsd);
  store->LoadServerConfig(in);
  EXPECT_EQ(in.XmppServerAddr, u"127.0.0.1:5222;127.0.0.1:5222;");
  EXPECT_EQ(in.TopMost, 0);  // not kept on top unless the user asks
}

// The lengths fit padding to 8-byte blocks with at least one byte added: 8 bytes become 16, or 32
// hex digits, while 7 bytes become 8, or 16 digits. The Chinese password gives 32 as 8 bytes of
// UTF-16 or 12 of UTF-8, so that row does not settle the encoding.
TEST_F(SettingsStoreTest, Password_EightBytesIsThirtyTwoHexDigitsAndBack) {
  struct Case {
    const char16_t* password;
    int hexLength;
  } cases[] = {{u"12345678", 32}, {u"1234567", 16}, {u"a", 16}, {u"中文密码", 32}};
  for (const auto& c : cases) {
    const CString hex = store->EncodePassword(c.password);
    EXPECT_EQ(hex.GetLength(), c.hexLength) << CStringToUtf8(c.password);
    // Compares with an upper-cased copy, since MakeUpper changes the string it is called on.
    EXPECT_EQ(hex, CString(hex).MakeUpper());
    EXPECT_EQ(store->DecodePassword(hex), c.password);
  }
  // Sixteen characters long, a length real output can have, so it is the digits that must be
  // rejected.
  EXPECT_EQ(store->DecodePassword(u"not hex at all!!"), u"");
}

TEST_F(SettingsStoreTest, RememberedFlagWithEmptyPassword_ReadsAsNotRemembered) {
  store->InitUserDirs(u"carol#x");
  WritePrivateProfileString(u"User_Profile", u"RememberPsd", u"1", store->UserConfigPath());
  WritePrivateProfileString(u"User_Profile", u"Password", u"", store->UserConfigPath());
  SessionGlobals in;
  // Set beforehand, so false has to come from the load.
  in.RememberPsd = true;
  store->LoadUserProfile(in, true);
  EXPECT_FALSE(in.RememberPsd);
}

TEST_F(SettingsStoreTest, UsersDir_DropsBadEntriesAndWritesTheRestBack) {
  QDir().mkpath(Path("docs/Zalvo/accounts/alice#x"));
  QDir().mkpath(Path("docs/Zalvo/accounts/bob#x"));
  // Makes the target of "../other" exist: that entry must be dropped for leaving the accounts
  // folder, not for a missing directory.
  QDir().mkpath(Path("docs/Zalvo/other"));
  WritePrivateProfileString(
      u"Users", u"UsersDir",
      u"bob^bob#x;^nobody;alice^alice#x;ghost^ghost#x;evil^../other;", store->PublicConfigPath());
  SessionGlobals g;
  store->LoadServerConfig(g);
  // Of five entries, "^nobody" has no name, "ghost" has no folder and "evil" points outside; alice
  // and bob remain. The size is checked before the lookup below, because operator[] on a map would
  // add a missing name.
  ASSERT_EQ(g.UsersDir.size(), 2u);
  EXPECT_EQ(g.UsersDir[u"alice"], u"alice#x");
  store->SaveServerConfig(g);
  // Stored as bob, alice; written back in name order.
  EXPECT_EQ(GetPrivateProfileString(u"Users", u"UsersDir", u"", 1024, store->PublicConfigPath()),
            u"alice^alice#x;bob^bob#x;");
}

TEST_F(SettingsStoreTest, SaveSettings_GroupsWriteOnlyTheirKeys) {
  store->InitUserDirs(u"dave#x");
  SessionGlobals g;
  g.EnterAction = 1;
  g.MsgNotifyType = 5;
  store->SaveSettings(8, g);
  // Has to come before group 7 is saved, which creates the file.
  EXPECT_FALSE(QFile::exists(Path("docs/Zalvo/accounts/dave#x/config.ini")));
  store->SaveSettings(7, g);
  EXPECT_EQ(GetPrivateProfileString(u"User_Profile", u"EnterAction", u"", 64, store->UserConfigPath()),
            u"1");
  // The fallback "none" comes back only if the key is absent, so 5 was not written.
  EXPECT_EQ(GetPrivateProfileString(u"User_Profile", u"MsgNotifyType", u"none", 64,
                                    store->UserConfigPath()),
            u"none");
}

// The organisation store raises "OrgCleanVersion" at login, after the dialog read the
// profile; saving the profile (groups 0 and 2) must not put the older copy back, or
// "Org.db" is deleted at every login.
TEST_F(SettingsStoreTest, SaveUserProfile_NeverLowersTheOrgCleanVersion) {
  // The larger of the stored and in-memory versions wins: 3 on disk with 1 in memory stays 3, 2
  // with 5 becomes 5, and unreadable text counts as 0.
  struct Case {
    const char16_t* stored;  // nullptr: no key in the file
    int inMemory;
    const char16_t* written;
  };
  const Case cases[] = {
      {nullptr, 0, u"0"}, {nullptr, 1, u"1"}, {u"1", 0, u"1"}, {u"0", 1, u"1"},
      {u"1", 1, u"1"},    {u"3", 1, u"3"},    {u"2", 5, u"5"}, {u"junk", 0, u"0"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    // A new folder per case, erin0#x to erin7#x, so no version carries over from the case before.
    const CString folder = CString::Formatted(u"erin%d#x", n++);
    store->InitUserDirs(folder);
    if (c.stored) WritePrivateProfileString(u"User_Profile", u"OrgCleanVersion", c.stored, store->UserConfigPath());
    SessionGlobals g;
    g.OrgCleanVersion = c.inMemory;
    for (int group : {0, 2}) {
      store->SaveSettings(group, g);
      EXPECT_EQ(GetPrivateProfileString(u"User_Profile", u"OrgCleanVersion", u"", 64, store->UserConfigPath()),
                c.written);
    }
    // Saving also raises the copy in memory: with 3 stored and 1 in memory, g ends at 3.
    EXPECT_EQ(CString::Formatted(u"%d", g.OrgCleanVersion), c.written);
  }
}

TEST(StringResourceTest, ShippedTable_HasEveryKeyWithAText) {
  LoadStringResourceFrom(CString(ZALVO_SOURCE_DIR "/res/language/stringResource.ini"));
  // An exact count: adding or removing a key means changing it here.
  EXPECT_EQ(StringResourceKeyCount(), 297);
  EXPECT_EQ(GetSessionGlobals().RunningVersion, u"1.0.0");
  EXPECT_EQ(StringTable::UICommon::Copy, u"复制");
  EXPECT_FALSE(StringTable::MessageBox::SendContentTooMuch.IsEmpty());
  EXPECT_FALSE(StringTable::DovraDlg::DefaultName.IsEmpty());
}

TEST(StringResourceTest, MissingFileEmptiesLongValuesCutUnknownKeysIgnored) {
  QTemporaryDir dir;
  const CString path = C(dir.path() + "/stringResource.ini");
  // Loading a missing file must clear texts that an earlier load in the same process left behind.
  LoadStringResourceFrom(path);  // no file
  EXPECT_TRUE(StringTable::UICommon::Copy.IsEmpty());
  EXPECT_TRUE(GetSessionGlobals().RunningVersion.IsEmpty());
  const CString longText(u'长', 1500);
  WritePrivateProfileString(u"UICommon", u"Copy", longText, path);
  WritePrivateProfileString(u"UICommon", u"NotInTheTable", u"x", path);
  LoadStringResourceFrom(path);
  // 1500 characters are cut to 1022.
  EXPECT_EQ(StringTable::UICommon::Copy.GetLength(), 1022);
  EXPECT_TRUE(StringTable::UICommon::Cut.IsEmpty());
}

TEST(StringResourceTest, KeysReadFromTheirOwnSectionAndReloadSeesChanges) {
  QTemporaryDir dir;
  const CString path = C(dir.path() + "/stringResource.ini");
  // Section names match without regard to case; a key of another section or a second
  // section of the same name does not count.
  ScratchWrite(path, "[uicommon]\r\nCopy=one\r\n[MessageBox]\r\nCut=wrong\r\nTip=\"tip \"\r\n"
                     "[UICommon]\r\nCut=hidden\r\n[DovraDlg]\r\nVersion=2.5\r\n");
  LoadStringResourceFrom(path);
  EXPECT_EQ(StringTable::UICommon::Copy, u"one");
  // Both Cut lines are passed over: one sits under MessageBox, the other in the second UICommon
  // section.
  EXPECT_TRUE(StringTable::UICommon::Cut.IsEmpty());
  // The quotes are stripped but keep the trailing blank.
  EXPECT_EQ(StringTable::MessageBox::Tip, u"tip ");
  EXPECT_EQ(GetSessionGlobals().RunningVersion, u"2.5");
  WritePrivateProfileString(u"UICommon", u"Copy", u"two", path);
  LoadStringResourceFrom(path);
  EXPECT_EQ(StringTable::UICommon::Copy, u"two");
}

}  // namespace
