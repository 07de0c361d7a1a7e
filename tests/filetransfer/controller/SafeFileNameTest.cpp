// The one rule for naming a received file, which the chat windows and the headless
// program share.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "filetransfer/controller/SafeFileName.h"
#include "platform/base/TextConv.h"

namespace fs = std::filesystem;

namespace {

TEST(SafeFileName, PeerNamesStayOnePlainNameInsideTheFolder) {
  const std::pair<CString, CString> cases[] = {
      {u"../../.bashrc", u"bashrc"},
      {u"/etc/passwd", u"passwd"},
      {u"..\\..\\win.ini", u"win.ini"},
      {u"a/b\\c.txt", u"c.txt"},
      {u"..", u"file"},
      {u"", u"file"},
      {u"  .hidden. ", u"hidden"},
      {u"x\r\ny.txt", u"xy.txt"},
      {u"CON.txt", u"_CON.txt"},
      {u"com1", u"_com1"},
      {u"a\x01:b?.txt", u"ab.txt"},
      {u"report 2026.pdf", u"report 2026.pdf"},
      // Cut to 200 UTF-8 bytes, the extension kept: 65 three-byte characters and ".docx".
      {CString(std::u16string(100, u'报')) + u".docx",
       CString(std::u16string(65, u'报')) + u".docx"},
  };
  for (const auto& [name, safe] : cases)
    EXPECT_EQ(CStringToUtf8(SafeFileName(name)), CStringToUtf8(safe)) << CStringToUtf8(name);
}

TEST(SafeFileName, UniqueTargetPath_NeverNamesAnExistingFile) {
  QTemporaryDir dir;
  const fs::path root = dir.path().toStdString();
  const CString folder = Utf8ToCString(root.string() + "/");
  auto touch = [&](const std::string& name) { std::ofstream(root / name) << "keep"; };
  touch("a.txt");
  touch("a(1).txt");
  touch("noext");
  touch("c.txt");
  for (int i = 1; i <= 2100; ++i) touch("c(" + std::to_string(i) + ").txt");
  // A dangling link is a taken name: writing through it would create its target.
  fs::create_symlink("/nonexistent-target", root / "link.txt");
  fs::create_directory(root / "sub.d");

  struct Case {
    const char16_t* name;
    const char16_t* path;
  } cases[] = {
      {u"b.txt", u"b.txt"},
      {u"a.txt", u"a(2).txt"},
      {u"../a.txt", u"a(2).txt"},
      {u"noext", u"noext(1)"},
      {u"link.txt", u"link(1).txt"},
      {u"sub.d", u"sub(1).d"},
      // More copies than the old limit of 2000 still give a new name.
      {u"c.txt", u"c(2101).txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CStringToUtf8(UniqueTargetPath(folder, c.name)), CStringToUtf8(folder + c.path))
        << CStringToUtf8(CString(c.name));
  }
  // A folder without its final "/" is the same folder.
  EXPECT_EQ(CStringToUtf8(UniqueTargetPath(Utf8ToCString(root.string()), u"a.txt")),
            CStringToUtf8(folder + u"a(2).txt"));
}

// A cut to the byte limit never splits a character outside the BMP: the name keeps no
// half of it (which would be written as U+FFFD).
TEST(SafeFileName, CutInsideSurrogatePair_LeavesNoHalfCharacter) {
  std::u16string emoji;
  for (int i = 0; i < 300; ++i) emoji += u"\U0001F600";
  for (const CString& name : {CString(u"a" + emoji), CString(u"a" + emoji + u".txt")}) {
    const std::string safe = CStringToUtf8(SafeFileName(name));
    EXPECT_EQ(safe.find("\xEF\xBF\xBD"), std::string::npos) << safe;
    EXPECT_LE(safe.size(), 200u);
  }
}

// A download's part file is its target + ".part": a file named like that part file,
// arriving at the same moment, never gets that path (nor the other way round).
TEST(SafeFileName, ReserveTargetPath_NameAndItsPartName_NeverShareAFile) {
  QTemporaryDir dir;
  const CString folder = Utf8ToCString(dir.path().toStdString() + "/");
  const CString first = ReserveTargetPath(folder, u"x.bin", u"t1");
  const CString second = ReserveTargetPath(folder, u"x.bin.part", u"t2");
  EXPECT_NE(CStringToUtf8(second), CStringToUtf8(first + u".part"));
  const CString third = ReserveTargetPath(folder, u"y.bin.part", u"t3");
  const CString fourth = ReserveTargetPath(folder, u"y.bin", u"t4");
  EXPECT_NE(CStringToUtf8(fourth + u".part"), CStringToUtf8(third));
  for (const auto& [path, owner] : {std::pair{first, u"t1"}, std::pair{second, u"t2"},
                                    std::pair{third, u"t3"}, std::pair{fourth, u"t4"}})
    ReleaseTargetPath(path, owner);
}

// Two downloads of one name reserved at the same moment from two threads.
TEST(SafeFileName, ReserveTargetPath_SameNameFromTwoThreads_TwoPaths) {
  QTemporaryDir dir;
  const CString folder = Utf8ToCString(dir.path().toStdString() + "/");
  for (int round = 0; round < 200; ++round) {
    const CString name = CString::Formatted(u"same%d.txt", round);
    CString a;
    CString b;
    std::thread other([&] { b = ReserveTargetPath(folder, name, u"tb"); });
    a = ReserveTargetPath(folder, name, u"ta");
    other.join();
    ASSERT_NE(CStringToUtf8(a), CStringToUtf8(b)) << round;
    ReleaseTargetPath(a, u"ta");
    ReleaseTargetPath(b, u"tb");
  }
}

}  // namespace
