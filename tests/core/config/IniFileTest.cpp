/*
 * Tests how IniFile splits "Section.Key" names, converts values and works on a file that other
 * programs also write. The fixture puts a sample file in Windows form into a scratch folder and
 * binds ini_ to it; tests read through ini_ or compare the raw bytes after a write. Later cases
 * cover an object without a path, a second writer on the same file, and many threads sharing one
 * object.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/config/IniFile.h"
#include "tests/platform/ini/ScratchFolder.h"

namespace {

TEST(SplitIniKeyTest, Table) {
  struct Case {
    const char16_t* text;
    const char16_t* section;
    const char16_t* key;
  };
  // The first dot splits, but only with text on both sides of it: "User_Profile.Font.Size" gives
  // the key "Font.Size", while ".Leading" and "Trailing." stay whole and fall into "Default".
  const Case cases[] = {
      {u"XmppServer.XmppServerAddr", u"XmppServer", u"XmppServerAddr"},
      {u"OldTenement", u"Default", u"OldTenement"},
      {u".Leading", u"Default", u".Leading"},
      {u"Trailing.", u"Default", u"Trailing."},
      {u".", u"Default", u"."},
      {u"", u"Default", u""},
      {u"User_Profile.Font.Size", u"User_Profile", u"Font.Size"},
  };
  for (const Case& c : cases) {
    // Filled beforehand, so an output that SplitIniKey forgets to set shows up as "x".
    CString section = u"x", key = u"x";
    SplitIniKey(c.text, section, key);
    EXPECT_EQ(U8(section), U8(c.section)) << U8(c.text);
    EXPECT_EQ(U8(key), U8(c.key)) << U8(c.text);
  }
}

// The per-user file as the Windows client leaves it: CRLF, GBK, its own spelling.
const std::string kUserConfig =
    "[USER_PROFILE]\r\n"
    "IsFirstLogin=0\r\n"
    "ImTimestamp=1700000000123456\r\n"
    "OrgCleanVersion=1\r\n"
    "MaxImUpdateDay= 5days\r\n"
    "[Font_Style]\r\n"
    "Family=\xCE\xA2\xC8\xED\xD1\xC5\xBA\xDA\r\n"  // 微软雅黑
    "[Default]\r\n"
    "OldTenement=tenement-7\r\n";

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScratchFolder::Write(folder_.Sub("config.ini"), kUserConfig);
    ini_.SetPath(folder_.File("config.ini"));
  }
  ScratchFolder folder_;
  IniFile ini_;
};

TEST_F(IniFileTest, Get_WindowsClientsFileReadsBack) {
  // The file spells the section "USER_PROFILE", so this lookup works only if case is ignored.
  EXPECT_EQ(ini_.GetInt(u"User_Profile.IsFirstLogin", 1), 0);
  // This value does not fit into 32 bits.
  EXPECT_EQ(ini_.GetInt64(u"User_Profile.ImTimestamp"), 1700000000123456);
  // The stored text is " 5days": the leading blank is skipped and reading stops at the first
  // character that is not a digit, giving 5 and not the default 3.
  EXPECT_EQ(ini_.GetInt(u"User_Profile.MaxImUpdateDay", 3), 5);
  EXPECT_EQ(ini_.GetInt(u"User_Profile.MaxFileUpdateDay", 7), 7);
  // The GBK bytes in the file come back as UTF-16 text.
  EXPECT_EQ(ini_.GetString(u"Font_Style.Family", u""), u"微软雅黑");
  EXPECT_EQ(ini_.GetString(u"OldTenement", u""), u"tenement-7");
  EXPECT_EQ(ini_.GetString(u"XmppServer.XmppServerAddr", u"none"), u"none");
}

TEST_F(IniFileTest, GetInt64_Table) {
  struct Case {
    const char16_t* value;  // nullptr: not written
    int64_t expected;
  };
  // Text without leading digits gives 0, the same as a missing key. Numbers beyond the range stop
  // at its ends: twenty nines become INT64_MAX, or INT64_MIN with a minus sign.
  const Case cases[] = {
      {nullptr, 0},
      {u"123abc", 123},
      {u"d", 0},
      {u"", 0},
      {u"  -42", -42},
      {u"-9223372036854775808", INT64_MIN},
      {u"99999999999999999999", INT64_MAX},
      {u"-99999999999999999999", INT64_MIN},
  };
  for (const Case& c : cases) {
    IniFile ini;
    // Emptied for each case, so a value from the previous one cannot stand in for the missing key.
    ScratchFolder::Write(folder_.Sub("i.ini"), "");
    ini.SetPath(folder_.File("i.ini"));
    if (c.value) {
      ASSERT_TRUE(ini.SetString(u"User_Profile.ImTimestamp", c.value));
    }
    EXPECT_EQ(ini.GetInt64(u"User_Profile.ImTimestamp"), c.expected)
        << (c.value ? U8(c.value) : "<missing>");
  }
}

TEST_F(IniFileTest, Set_WritesDecimalTextIntoTheWindowsFile) {
  ASSERT_TRUE(ini_.SetInt(u"User_Profile.IsFirstLogin", -1));
  ASSERT_TRUE(ini_.SetInt64(u"User_Profile.ImTimestamp", INT64_MIN));
  ASSERT_TRUE(ini_.SetString(u"XmppServer.XmppServerAddr", u"10.0.0.1:5222;im.example;"));
  std::string expected = kUserConfig;
  // Changed values are replaced in place: 14 is the length of "IsFirstLogin=0", and 28 that of the
  // timestamp line without its CRLF. Everything around them, including the section's upper-case
  // spelling and the GBK bytes, must stay byte for byte.
  expected.replace(expected.find("IsFirstLogin=0"), 14, "IsFirstLogin=-1");
  expected.replace(expected.find("ImTimestamp=1700000000123456"), 28,
                   "ImTimestamp=-9223372036854775808");
  // A section that is not there yet is added at the end of the file.
  expected += "[XmppServer]\r\nXmppServerAddr=10.0.0.1:5222;im.example;\r\n";
  EXPECT_EQ(ScratchFolder::Read(folder_.Sub("config.ini")), expected);
}

TEST_F(IniFileTest, GetString_CutsAt1023Characters) {
  // The long write succeeds; it is the value read back that is limited to 1023 characters.
  ASSERT_TRUE(ini_.SetString(u"User_Profile.Long", CString(std::u16string(5000, u'z'))));
  EXPECT_EQ(ini_.GetString(u"User_Profile.Long", u"").GetLength(), 1023);
}

TEST_F(IniFileTest, NoPath_ReadsDefaultsAndWritesNothing) {
  // Without a path, reads return the caller's default, or 0 for GetInt64, and a write reports
  // failure.
  IniFile unbound;
  EXPECT_EQ(unbound.GetString(u"A.b", u"def"), u"def");
  EXPECT_EQ(unbound.GetInt(u"A.b", 9), 9);
  EXPECT_EQ(unbound.GetInt64(u"A.b"), 0);
  EXPECT_FALSE(unbound.SetString(u"A.b", u"v"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "A"));
}

// Nothing is cached: a second object and other writers on the file see every write.
TEST_F(IniFileTest, Get_SeesWritesOfOtherWriters) {
  IniFile other;
  other.SetPath(folder_.File("config.ini"));
  ASSERT_TRUE(other.SetInt(u"Font_Style.Size", 12));
  EXPECT_EQ(ini_.GetInt(u"Font_Style.Size", 10), 12);
  // Replaces the whole file behind both objects, and ini_ must return 14 without being bound
  // again.
  ScratchFolder::Write(folder_.Sub("config.ini"), "[Font_Style]\r\nSize=14\r\n");
  EXPECT_EQ(ini_.GetInt(u"Font_Style.Size", 10), 14);
}

// One IniFile read from many threads at once: each read has its own buffer, so no
// thread ever gets another thread's value.
TEST_F(IniFileTest, Get_ConcurrentReadersOfOneObjectGetTheirOwnValues) {
  constexpr int kThreads = 6;
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_TRUE(ini_.SetString(CString::Formatted(u"Threads.Key%d", t),
                               CString::Formatted(u"value of %d", t)));
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads already run; ini_ and
    // wrong are shared on purpose.
    threads.emplace_back([&, t] {
      const CString key = CString::Formatted(u"Threads.Key%d", t);
      const CString want = CString::Formatted(u"value of %d", t);
      for (int i = 0; i < 200; ++i) {
        // Mismatches are counted in an atomic and checked once after the threads are joined.
        if (ini_.GetString(key, u"") != want) ++wrong;
      }
    });
  }
  // Rebinding the same path while readers run (a second login of the same user).
  for (int i = 0; i < 200; ++i) ini_.SetPath(folder_.File("config.ini"));
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
