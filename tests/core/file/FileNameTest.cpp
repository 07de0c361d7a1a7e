// The one rule for naming a file a peer or the server names: one plain name, kept
// inside the folder it is received into, and a new name for each further copy.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "core/file/FileName.h"
#include "platform/base/TextConv.h"

namespace {

TEST(FileName, PeerNamesStayOnePlainNameInsideTheFolder) {
  const std::pair<CString, CString> cases[] = {
      {u"../../.bashrc", u"bashrc"},
      {u"/etc/passwd", u"passwd"},
      {u"..\\..\\win.ini", u"win.ini"},
      {u"C:\\Windows\\system.ini", u"system.ini"},
      {u"a/b\\c.txt", u"c.txt"},
      {u"dir/", u"file"},
      {u"..", u"file"},
      {u".", u"file"},
      {u"", u"file"},
      {u"  .hidden. ", u"hidden"},
      {u"x\r\ny.txt", u"xy.txt"},
      {u"tab\there\x7f.txt", u"tabhere.txt"},
      {u"CON.txt", u"_CON.txt"},
      {u"com1", u"_com1"},
      {u"lpt9.log", u"_lpt9.log"},
      {u"nul .txt", u"_nul .txt"},
      {u"COM10", u"COM10"},
      {u"a\x01:b?.txt", u"ab.txt"},
      {u"<a>|\"b\"*.txt", u"ab.txt"},
      {u"report 2026.pdf", u"report 2026.pdf"},
      // No direction mark turns what the name shows around its extension.
      {u"invoice\u202Efdp.exe", u"invoicefdp.exe"},
      {u"a\u202A\u202B\u202C\u202Db\u2066\u2067\u2068\u2069\u200E\u200F.txt", u"ab.txt"},
      {u"עברית.txt", u"עברית.txt"},
      {u"报告.docx", u"报告.docx"},
      // Cut to 200 UTF-8 bytes, the extension kept: 65 three-byte characters and ".docx".
      {CString(std::u16string(100, u'报')) + u".docx",
       CString(std::u16string(65, u'报')) + u".docx"},
      // An "extension" over 15 characters is cut from its end until it is one of 15.
      {CString(std::u16string(250, u'a')) + u".abcdefghijklmnopq",
       CString(std::u16string(184, u'a')) + u".abcdefghijklmno"},
      // A name of some million characters is cut as quickly.
      {CString(std::u16string(1 << 20, u'z')) + u".txt",
       CString(std::u16string(196, u'z')) + u".txt"},
  };
  for (const auto& [name, safe] : cases) {
    EXPECT_EQ(CStringToUtf8(SafeFileName(name)), CStringToUtf8(safe))
        << CStringToUtf8(name.Left(80));
  }
}

// A cut to the byte limit never splits a character outside the BMP: the name keeps no
// half of it (which would be written as U+FFFD).
TEST(FileName, CutInsideSurrogatePair_LeavesNoHalfCharacter) {
  std::u16string emoji;
  for (int i = 0; i < 300; ++i) emoji += u"\U0001F600";
  for (const CString& name : {CString(u"a" + emoji), CString(u"a" + emoji + u".txt")}) {
    const std::string safe = CStringToUtf8(SafeFileName(name));
    EXPECT_EQ(safe.find("\xEF\xBF\xBD"), std::string::npos) << safe;
    EXPECT_LE(safe.size(), 200u);
  }
}

// The path picked for a name in a folder, the taken paths given: the safe name there,
// or its first copy's name that is free.
TEST(FileName, PickFilePath_TheFirstFreeCopyInsideTheFolder) {
  const std::set<std::string> taken = {
      "/in/a.txt", "/in/a(1).txt", "/in/noext", "/in/.txt(1)", "/in/passwd", "/in/_CON.txt",
  };
  struct Case {
    const char16_t* folder;
    const char16_t* name;
    const char* path;
  } cases[] = {
      {u"/in/", u"b.txt", "/in/b.txt"},           {u"/in", u"b.txt", "/in/b.txt"},
      {u"/in/", u"a.txt", "/in/a(2).txt"},        {u"/in/", u"../a.txt", "/in/a(2).txt"},
      {u"/in/", u"noext", "/in/noext(1)"},        {u"/in/", u"/etc/passwd", "/in/passwd(1)"},
      {u"/in/", u"..\\..\\..", "/in/file"},       {u"/in/", u"CON.txt", "/in/_CON(1).txt"},
      {u"/in/", u"arc.tar.gz", "/in/arc.tar.gz"}, {u"/in/", u"x\ny.bin", "/in/xy.bin"},
  };
  const auto isTaken = [&](const CString& path) { return taken.count(CStringToUtf8(path)) != 0; };
  for (const Case& c : cases) {
    EXPECT_EQ(CStringToUtf8(PickFilePath(c.folder, c.name, isTaken)), c.path)
        << CStringToUtf8(CString(c.name));
  }
}

// Every copy's name taken: past 100000 of them a new GUID names the file, its
// extension kept, still inside the folder.
TEST(FileName, PickFilePath_EveryCopyTaken_ANewGuidName) {
  int asked = 0;
  const CString path = PickFilePath(u"/in/", u"c.txt", [&](const CString&) {
    ++asked;
    return asked <= 100001;
  });
  const std::string got = CStringToUtf8(path);
  EXPECT_EQ(asked, 100001);
  EXPECT_EQ(got.rfind("/in/", 0), 0u) << got;
  EXPECT_EQ(got.find('/', 4), std::string::npos) << got;
  EXPECT_EQ(got.substr(got.size() - 4), ".txt") << got;
  EXPECT_EQ(got.find("c("), std::string::npos) << got;
}

}  // namespace
