/*
 * Checks how paths and URLs are cut into folder, name and extension. Three of the four tests run a
 * table of inputs, and the strings are compared as UTF-8 with the input added to the failure
 * message. The functions differ in what they do when a slash or dot is missing, and the tables pin
 * that down.
 */
#include <gtest/gtest.h>

#include "core/file/PathSplit.h"
#include "platform/base/TextConv.h"

namespace {

std::string PathSplitU8(const CString& s) { return CStringToUtf8(s); }

TEST(PathSplitTest, SplitFilePath_Table) {
  struct Case {
    const char16_t* path;
    const char16_t* folder;
    const char16_t* base;
    const char16_t* extension;
  };
  // The name starts after the last slash and splits at its last dot. The dot in "zs.d" belongs to
  // the folder, so README has no extension, while ".hidden" is an empty base with the extension
  // "hidden".
  const Case cases[] = {
      {u"/home/zs/Zalvo/report.final.docx", u"/home/zs/Zalvo/", u"report.final", u"docx"},
      {u"report.txt", u"", u"report", u"txt"},
      {u"/home/zs/Zalvo/", u"/home/zs/Zalvo/", u"", u""},
      {u"/home/zs.d/README", u"/home/zs.d/", u"README", u""},
      {u"/tmp/.hidden", u"/tmp/", u"", u"hidden"},
      {u"", u"", u"", u""},
  };
  for (const Case& c : cases) {
    // The outputs start as "x" to show that a part not found is set to empty and not left alone.
    CString folder = u"x", base = u"x", extension = u"x";
    SplitFilePath(c.path, folder, base, extension);
    EXPECT_EQ(PathSplitU8(folder), PathSplitU8(c.folder)) << PathSplitU8(c.path);
    EXPECT_EQ(PathSplitU8(base), PathSplitU8(c.base)) << PathSplitU8(c.path);
    EXPECT_EQ(PathSplitU8(extension), PathSplitU8(c.extension)) << PathSplitU8(c.path);
  }
}

TEST(PathSplitTest, SplitDirFile_Table) {
  struct Case {
    const char16_t* path;
    const char16_t* folder;
    const char16_t* name;
  };
  // Without a slash the whole text goes to the folder and the name stays empty, the reverse of
  // SplitFilePath.
  const Case cases[] = {
      {u"/data/FileRecv/a b.pdf", u"/data/FileRecv/", u"a b.pdf"},
      {u"just-a-name.pdf", u"just-a-name.pdf", u""},
      {u"/data/", u"/data/", u""},
      {u"/", u"/", u""},
  };
  for (const Case& c : cases) {
    CString folder = u"x", name = u"x";
    SplitDirFile(folder, c.path, name);
    EXPECT_EQ(PathSplitU8(folder), PathSplitU8(c.folder)) << PathSplitU8(c.path);
    EXPECT_EQ(PathSplitU8(name), PathSplitU8(c.name)) << PathSplitU8(c.path);
  }
}

TEST(PathSplitTest, SplitFileExt_WithoutDotKeepsTheExtension) {
  CString base, extension = u"kept";
  // With no dot the extension is not touched, so a caller sees whatever was in it before.
  SplitFileExt(base, u"smile", extension);
  EXPECT_EQ(base, u"smile");
  EXPECT_EQ(extension, u"kept");
  SplitFileExt(base, u"smile.v2.gif", extension);
  EXPECT_EQ(base, u"smile.v2");
  EXPECT_EQ(extension, u"gif");
}

TEST(PathSplitTest, SplitUrlFileName_Table) {
  struct Case {
    const char16_t* url;
    const char16_t* base;
    const char16_t* extension;
  };
  // Text without a slash yields nothing at all here, not even a base name.
  const Case cases[] = {
      {u"http://127.0.0.1:9090/avatar/zs.big.png", u"zs.big", u"png"},
      {u"http://host/files/noext", u"noext", u""},
      {u"http://host/files/", u"", u""},
      {u"no-slash.png", u"", u""},
  };
  for (const Case& c : cases) {
    CString base = u"x", extension = u"x";
    SplitUrlFileName(c.url, base, extension);
    EXPECT_EQ(PathSplitU8(base), PathSplitU8(c.base)) << PathSplitU8(c.url);
    EXPECT_EQ(PathSplitU8(extension), PathSplitU8(c.extension)) << PathSplitU8(c.url);
  }
}

}  // namespace
