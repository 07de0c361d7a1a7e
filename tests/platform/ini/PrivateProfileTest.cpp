/*
 * Checks the string, integer and write calls and the snapshot class against real files in a
 * scratch folder. The read tests share one GBK fixture and one table of lookups: the fixture is
 * stored in three encodings, and the table must give the same answers from each. The write tests
 * mostly compare whole files byte for byte, so a changed line end or a moved line fails them. Each
 * test gets its own empty folder, so names such as config.ini can be reused.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/ini/PrivateProfile.h"
#include "tests/platform/ini/ScratchFolder.h"

namespace {

// A settings file as the Windows client writes it: CRLF lines, ANSI (GBK) text.
// "\xCE\xA2\xC8\xED\xD1\xC5\xBA\xDA" is the GBK form of the font name 微软雅黑.
const std::string kWindowsFixture =
    "; written by the Windows client\r\n"
    "orphan=before any section\r\n"
    "[User_Profile]\r\n"
    "IsFirstLogin=1\r\n"
    "  OrgCleanVersion = 3  \r\n"
    "DefaultFilePath=C:\\Users\\zs\\Documents\\Zalvo\\accounts\\zs#127.0.0.1\\FileRecv\\\r\n"
    "Quoted=\"  padded  \"\r\n"
    "Single='x'\r\n"
    "Half=\"open\r\n"
    "Empty=\r\n"
    "NoEquals\r\n"
    "Dup=first\r\n"
    "Dup=second\r\n"
    "\r\n"
    "[font_style]\r\n"
    "Family=\xCE\xA2\xC8\xED\xD1\xC5\xBA\xDA\r\n"
    "Size=10\r\n"
    "\r\n"
    "[USER_PROFILE]\r\n"
    "Hidden=in the second section of the same name\r\n"
    "[ Default ]\r\n"
    "OldTenement=t-42\r\n";

// The mark FF FE goes first, then each unit low byte first, whatever the machine's own byte order:
// 微 (U+5FAE) becomes AE 5F. A character beyond U+FFFF is already two surrogate units in the input.
std::string Utf16Le(const std::u16string& text) {
  std::string out("\xFF\xFE", 2);
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

// The fixture's text, for writing it in the other encodings.
std::u16string FixtureText() { return AnsiToCString(kWindowsFixture).str(); }

struct ReadCase {
  const char16_t* section;
  const char16_t* key;
  const char16_t* def;
  const char16_t* expected;
};

// Names match without regard to case or outer spaces. A matching pair of quotes comes off the
// value, a lone one stays. An empty value counts as found, while a line without = counts as
// missing and gives the default. A key above the first header can't be reached through an empty
// section name. Defaults lose trailing spaces and quotes too, yet a default of one space comes
// back whole.
const ReadCase kReadCases[] = {
    {u"User_Profile", u"IsFirstLogin", u"9", u"1"},
    {u"user_profile", u"ISFIRSTLOGIN", u"9", u"1"},
    {u" User_Profile ", u" OrgCleanVersion ", u"9", u"3"},
    {u"User_Profile", u"DefaultFilePath", u"",
     u"C:\\Users\\zs\\Documents\\Zalvo\\accounts\\zs#127.0.0.1\\FileRecv\\"},
    {u"User_Profile", u"Quoted", u"", u"  padded  "},
    {u"User_Profile", u"Single", u"", u"x"},
    {u"User_Profile", u"Half", u"", u"\"open"},
    {u"User_Profile", u"Empty", u"dflt", u""},
    {u"User_Profile", u"NoEquals", u"dflt", u"dflt"},
    {u"User_Profile", u"Dup", u"", u"first"},
    {u"Font_Style", u"Family", u"", u"微软雅黑"},
    {u"Font_Style", u"Size", u"", u"10"},
    // Only the first section of a name is searched.
    {u"User_Profile", u"Hidden", u"dflt", u"dflt"},
    {u"Default", u"OldTenement", u"", u"t-42"},
    {u"", u"orphan", u"dflt", u"dflt"},
    {u"Missing", u"Key", u"dflt  ", u"dflt"},
    {u"Missing", u"Key", u"\"q \"", u"q "},
    {u"Missing", u"Key", u" ", u" "},
};

class PrivateProfileTest : public ::testing::Test {
 protected:
  // EXPECT lets the remaining rows run after one fails, and the section and key in the message
  // tell which row it was. The size 1024 exceeds the longest value, so nothing is cut.
  void ExpectFixtureReads(const CString& path) {
    for (const ReadCase& c : kReadCases) {
      EXPECT_EQ(U8(GetPrivateProfileString(c.section, c.key, c.def, 1024, path)), U8(c.expected))
          << "[" << U8(c.section) << "] " << U8(c.key);
    }
  }
  ScratchFolder folder_;
};

TEST_F(PrivateProfileTest, GetString_WindowsAnsiFixtureReadsByWindowsRules) {
  ScratchFolder::Write(folder_.Sub("config.ini"), kWindowsFixture);
  ExpectFixtureReads(folder_.File("config.ini"));
}

TEST_F(PrivateProfileTest, GetString_Utf16LeFixtureReadsTheSame) {
  ScratchFolder::Write(folder_.Sub("config.ini"), Utf16Le(FixtureText()));
  ExpectFixtureReads(folder_.File("config.ini"));
}

TEST_F(PrivateProfileTest, GetString_Utf8BomFixtureReadsTheSame) {
  ScratchFolder::Write(folder_.Sub("config.ini"),
                       "\xEF\xBB\xBF" + CStringToUtf8(CString(FixtureText())));
  ExpectFixtureReads(folder_.File("config.ini"));
}

TEST_F(PrivateProfileTest, GetString_MissingFileOrEmptyPathGivesDefault) {
  EXPECT_EQ(GetPrivateProfileString(u"A", u"B", u"d", 1024, folder_.File("none.ini")), u"d");
  EXPECT_EQ(GetPrivateProfileString(u"A", u"B", u"d", 1024, CString()), u"d");
  EXPECT_FALSE(std::filesystem::exists(folder_.Sub("none.ini")));
}

TEST_F(PrivateProfileTest, GetString_CutsToBufferSizeLessOne) {
  const std::string longValue(3000, 'v');
  ScratchFolder::Write(folder_.Sub("a.ini"), "[S]\r\nK=" + longValue + "\r\n");
  // The size counts the closing null, so 1024 keeps 1023 of the 3000 characters and 1023 keeps
  // 1022. The default of 2000 characters below is cut in the same way.
  EXPECT_EQ(GetPrivateProfileString(u"S", u"K", u"", 1024, folder_.File("a.ini")).GetLength(),
            1023);
  EXPECT_EQ(GetPrivateProfileString(u"S", u"K", u"", 1023, folder_.File("a.ini")).GetLength(),
            1022);
  EXPECT_EQ(GetPrivateProfileString(u"S", u"Missing", CString(std::u16string(2000, u'd')), 1024,
                                    folder_.File("a.ini"))
                .GetLength(),
            1023);
}

TEST_F(PrivateProfileTest, Snapshot_ReadsEveryCaseAsGetStringDoes) {
  const std::pair<const char*, std::string> files[] = {
      {"ansi.ini", kWindowsFixture},
      {"utf16.ini", Utf16Le(FixtureText())},
      {"utf8.ini", "\xEF\xBB\xBF" + CStringToUtf8(CString(FixtureText()))}};
  for (const auto& [name, bytes] : files) {
    ScratchFolder::Write(folder_.Sub(name), bytes);
    const PrivateProfileSnapshot snapshot(folder_.File(name));
    for (const ReadCase& c : kReadCases) {
      // 1024 holds each value whole, 3 leaves room for two characters, 1 for the closing null
      // alone and 0 for nothing. At these edges the two readers only have to agree.
      for (int buffer : {1024, 3, 1, 0}) {
        EXPECT_EQ(U8(snapshot.GetString(c.section, c.key, c.def, buffer)),
                  U8(GetPrivateProfileString(c.section, c.key, c.def, buffer, folder_.File(name))))
            << name << " [" << U8(c.section) << "] " << U8(c.key) << " buffer " << buffer;
      }
      // Agreement alone would also pass if both readers were wrong in the same way, so the table's
      // answer is checked too.
      EXPECT_EQ(U8(snapshot.GetString(c.section, c.key, c.def, 1024)), U8(c.expected));
    }
  }
}

TEST_F(PrivateProfileTest, Snapshot_KeepsTheFileAsReadAndMissingFileGivesDefaults) {
  ScratchFolder::Write(folder_.Sub("a.ini"), "[S]\r\nK=old\r\n");
  const PrivateProfileSnapshot before(folder_.File("a.ini"));
  ASSERT_TRUE(WritePrivateProfileString(u"S", u"K", u"new", folder_.File("a.ini")));
  EXPECT_EQ(before.GetString(u"S", u"K", u"", 64), u"old");
  EXPECT_EQ(PrivateProfileSnapshot(folder_.File("a.ini")).GetString(u"S", u"K", u"", 64), u"new");
  EXPECT_EQ(PrivateProfileSnapshot(folder_.File("none.ini")).GetString(u"S", u"K", u"d ", 64), u"d");
  EXPECT_EQ(PrivateProfileSnapshot(CString()).GetString(u"S", u"K", u"d", 64), u"d");
  EXPECT_FALSE(std::filesystem::exists(folder_.Sub("none.ini")));
}

TEST_F(PrivateProfileTest, GetInt_ReadsLikeTheWindowsIntegerReader) {
  struct Case {
    const char* value;  // nullptr: key missing
    int def;
    int expected;
  };
  // A missing key and an empty value give the default, but text without leading digits gives 0.
  // Reading stops at the first character that doesn't fit. Lower-case prefixes choose the base:
  // 0x1F is 16 + 15 = 31 and 0o17 is 8 + 7 = 15, while 0X1F stops at the X and gives 0. Large
  // numbers wrap at 32 bits: 4294967297 is 2^32 + 1 and gives 1.
  const Case cases[] = {
      {nullptr, 7, 7},    {"", 7, 7},           {"12", 7, 12},
      {"123abc", 7, 123}, {"  42", 7, 42},      {"-5", 7, -5},
      {"+8", 7, 8},       {"abc", 7, 0},        {"0x1F", 7, 31},
      {"0b101", 7, 5},    {"0o17", 7, 15},      {"0X1F", 7, 0},
      {"\"9\"", 7, 9},    {"4294967297", 7, 1}, {"2147483648", 7, INT32_MIN},
  };
  for (const Case& c : cases) {
    std::string text = "[S]\r\n";
    if (c.value) text += std::string("K=") + c.value + "\r\n";
    ScratchFolder::Write(folder_.Sub("i.ini"), text);
    // The cast makes the result signed, so that -5 and INT32_MIN can be compared as written.
    EXPECT_EQ(static_cast<int>(GetPrivateProfileInt(u"S", u"K", c.def, folder_.File("i.ini"))),
              c.expected)
        << (c.value ? c.value : "<missing>");
  }
}

TEST_F(PrivateProfileTest, Write_ReplacesOnlyTheKeyLineAndKeepsEveryOtherByte) {
  ScratchFolder::Write(folder_.Sub("config.ini"), kWindowsFixture);
  const CString path = folder_.File("config.ini");
  ASSERT_TRUE(WritePrivateProfileString(u"user_profile", u"orgcleanversion", u"4", path));
  ASSERT_TRUE(WritePrivateProfileString(u"User_Profile", u"Dup", u"third", path));

  std::string expected = kWindowsFixture;
  // 23 is the old line without its CRLF: 2 spaces, 15 letters, 3 for the spaced equals sign, the
  // digit and 2 spaces. The key keeps the file's spelling although the call used lower case; the
  // padding goes.
  expected.replace(expected.find("  OrgCleanVersion = 3  "), 23, "OrgCleanVersion=4");
  // Only the first Dup line changes, the same one a read finds; Dup=second stays.
  expected.replace(expected.find("Dup=first"), 9, "Dup=third");
  EXPECT_EQ(ScratchFolder::Read(folder_.Sub("config.ini")), expected);
}

TEST_F(PrivateProfileTest, Write_NewKeyGoesAfterTheSectionsLastLine) {
  ScratchFolder::Write(folder_.Sub("config.ini"), kWindowsFixture);
  const CString path = folder_.File("config.ini");
  ASSERT_TRUE(
      WritePrivateProfileString(u"User_Profile", u"ImTimestamp", u"1700000000000000", path));
  std::string expected = kWindowsFixture;
  // 12 is the length of Dup=second with its CRLF. The new key lands before the blank line that
  // parts the sections, not after it.
  expected.insert(expected.find("Dup=second\r\n") + 12, "ImTimestamp=1700000000000000\r\n");
  EXPECT_EQ(ScratchFolder::Read(folder_.Sub("config.ini")), expected);
}

TEST_F(PrivateProfileTest, Write_NewSectionIsAppended) {
  ScratchFolder::Write(folder_.Sub("config.ini"), kWindowsFixture);
  const CString path = folder_.File("config.ini");
  ASSERT_TRUE(WritePrivateProfileString(u"Vmt", u"EnableICE", u"1", path));
  EXPECT_EQ(ScratchFolder::Read(folder_.Sub("config.ini")),
            kWindowsFixture + "[Vmt]\r\nEnableICE=1\r\n");
}

TEST_F(PrivateProfileTest, Write_FollowsTheFilesLineEndsAndTerminatesTheLastLine) {
  struct Case {
    std::string before;
    std::string after;
  };
  // An empty file gets CRLF, the others keep the line end they already use. An unfinished last
  // line is closed first, or x=1 and k=v would run together. In the last row the blank lines stay
  // below the new key.
  const Case cases[] = {
      {"", "[A]\r\nk=v\r\n"},
      {"[A]\nx=1", "[A]\nx=1\nk=v\n"},
      {"[A]\r\nx=1", "[A]\r\nx=1\r\nk=v\r\n"},
      {"[B]\nx=1", "[B]\nx=1\n[A]\nk=v\n"},
      {"[A]\n\n\n[B]\n", "[A]\nk=v\n\n\n[B]\n"},
  };
  for (const Case& c : cases) {
    ScratchFolder::Write(folder_.Sub("e.ini"), c.before);
    ASSERT_TRUE(WritePrivateProfileString(u"A", u"k", u"v", folder_.File("e.ini")));
    EXPECT_EQ(ScratchFolder::Read(folder_.Sub("e.ini")), c.after) << c.before;
  }
}

TEST_F(PrivateProfileTest, Write_AnsiFileGetsGbkBytes) {
  const CString path = folder_.File("config.ini");
  ASSERT_TRUE(WritePrivateProfileString(u"Font_Style", u"Family", u"微软雅黑", path));
  EXPECT_EQ(ScratchFolder::Read(folder_.Sub("config.ini")),
            "[Font_Style]\r\nFamily=\xCE\xA2\xC8\xED\xD1\xC5\xBA\xDA\r\n");
}

TEST_F(PrivateProfileTest, Write_TextGbkCannotHoldTurnsTheFileIntoUtf16) {
  ScratchFolder::Write(folder_.Sub("config.ini"), kWindowsFixture);
  const CString path = folder_.File("config.ini");
  // GBK has no code for U+1F600, so the whole file is converted, old lines included, rather than
  // the character being lost.
  ASSERT_TRUE(WritePrivateProfileString(u"Users", u"RecentUser", u"smile \U0001F600", path));

  const std::string bytes = ScratchFolder::Read(folder_.Sub("config.ini"));
  EXPECT_EQ(bytes, Utf16Le(FixtureText() + u"[Users]\r\nRecentUser=smile \U0001F600\r\n"));
  ExpectFixtureReads(path);
  EXPECT_EQ(GetPrivateProfileString(u"Users", u"RecentUser", u"", 1024, path), u"smile \U0001F600");
}

TEST_F(PrivateProfileTest, Write_Utf16FileStaysUtf16) {
  ScratchFolder::Write(folder_.Sub("config.ini"), Utf16Le(u"[A]\r\nk=1\r\n"));
  // GBK could hold the new value, yet the file must not change its encoding back.
  ASSERT_TRUE(WritePrivateProfileString(u"A", u"k", u"2", folder_.File("config.ini")));
  EXPECT_EQ(ScratchFolder::Read(folder_.Sub("config.ini")), Utf16Le(u"[A]\r\nk=2\r\n"));
}

TEST_F(PrivateProfileTest, Write_TextThatWouldNotReadBackIsRefused) {
  ScratchFolder::Write(folder_.Sub("config.ini"), kWindowsFixture);
  const CString path = folder_.File("config.ini");
  // Written as given, this value would end its line and open a second [User_Profile] section with
  // a key of its own. The names below fail for similar reasons: a line break splits the header, =
  // moves the point where key and value part, and a leading [ looks like a header.
  EXPECT_FALSE(WritePrivateProfileString(u"Default", u"OldTenement",
                                         u"t\r\n[User_Profile]\r\nPassword=00", path));
  EXPECT_FALSE(WritePrivateProfileString(u"A\nB", u"k", u"v", path));
  EXPECT_FALSE(WritePrivateProfileString(u"A", u"k=x", u"v", path));
  EXPECT_FALSE(WritePrivateProfileString(u"A", u"[k]", u"v", path));
  EXPECT_FALSE(WritePrivateProfileString(u"A", u"k", CString(u"a\0b", 3), path));
  EXPECT_EQ(ScratchFolder::Read(folder_.Sub("config.ini")), kWindowsFixture);
}

TEST_F(PrivateProfileTest, Write_CreatesTheFileButNotItsFolder) {
  EXPECT_FALSE(WritePrivateProfileString(u"A", u"k", u"v", folder_.File("no/such/a.ini")));
  EXPECT_FALSE(std::filesystem::exists(folder_.Sub("no")));
  EXPECT_FALSE(WritePrivateProfileString(u"A", u"k", u"v", CString()));
  ASSERT_TRUE(WritePrivateProfileString(u"A", u"k", u"v", folder_.File("new.ini")));
  EXPECT_EQ(GetPrivateProfileString(u"a", u"K", u"", 1024, folder_.File("new.ini")), u"v");
}

TEST_F(PrivateProfileTest, Write_KeepsPermissionsAndLeavesNoTemporaryFile) {
  ScratchFolder::Write(folder_.Sub("p.ini"), "[A]\r\n");
  // A file made by ofstream under the common umask 022 has mode 0644, so 0600 shows whether the
  // write keeps the mode it found.
  ASSERT_EQ(::chmod(folder_.Sub("p.ini").c_str(), 0600), 0);
  ASSERT_TRUE(WritePrivateProfileString(u"A", u"k", u"v", folder_.File("p.ini")));
  struct stat st {};
  ASSERT_EQ(::stat(folder_.Sub("p.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(PrivateProfileTest, Write_InAFolderClosedForNewFilesRewritesInPlace) {
  // Permission bits don't stop root, so the folder would not really be closed.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write into any folder";
  std::filesystem::create_directory(folder_.Sub("ro"));
  ScratchFolder::Write(folder_.Sub("ro/a.ini"), "[A]\r\nk=1\r\n");
  // Mode 0555 forbids adding or renaming entries in the folder, while a.ini itself stays writable.
  // That is why the first write can succeed and the one to new.ini can't.
  ASSERT_EQ(::chmod(folder_.Sub("ro").c_str(), 0555), 0);
  // EXPECT, not ASSERT, so that the test reaches the chmod that opens the folder again. The
  // ScratchFolder destructor adds owner rights to its top folder only and could not delete a file
  // inside a closed ro.
  EXPECT_TRUE(WritePrivateProfileString(u"A", u"k", u"2", folder_.File("ro/a.ini")));
  EXPECT_FALSE(WritePrivateProfileString(u"A", u"k", u"2", folder_.File("ro/new.ini")));
  ::chmod(folder_.Sub("ro").c_str(), 0755);
  EXPECT_EQ(ScratchFolder::Read(folder_.Sub("ro/a.ini")), "[A]\r\nk=2\r\n");
}

TEST_F(PrivateProfileTest, Write_ThroughALinkReplacesTheLinkedFile) {
  ScratchFolder::Write(folder_.Sub("real.ini"), "[A]\r\nk=1\r\n");
  std::filesystem::create_symlink(folder_.Sub("real.ini"), folder_.Sub("link.ini"));
  ASSERT_TRUE(WritePrivateProfileString(u"A", u"k", u"2", folder_.File("link.ini")));
  // Renaming a new file over the link's own path would turn the link into a plain file and leave
  // real.ini with k=1.
  EXPECT_TRUE(std::filesystem::is_symlink(folder_.Sub("link.ini")));
  EXPECT_EQ(ScratchFolder::Read(folder_.Sub("real.ini")), "[A]\r\nk=2\r\n");
}

}  // namespace
