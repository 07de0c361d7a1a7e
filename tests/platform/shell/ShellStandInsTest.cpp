/*
 * Runs the shell helpers on scratch files: making folders, finding a file's media type and asking
 * whether a program is set to open it. The last test points PATH at a folder with its own xdg-mime
 * script, so the answers don't depend on the desktop.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "platform/shell/MakeSureDirectoryPathExists.h"
#include "platform/shell/ShellOpen.h"
#include "tests/platform/ini/ScratchFolder.h"

namespace fs = std::filesystem;

namespace {

TEST(MakeSureDirectoryPathExistsTest, CreatesTheFoldersBeforeTheLastSlash) {
  ScratchFolder folder;
  EXPECT_TRUE(MakeSureDirectoryPathExists(folder.File("a/b/")));
  EXPECT_TRUE(fs::is_directory(folder.Sub("a/b")));
  EXPECT_TRUE(MakeSureDirectoryPathExists(folder.File("c/d/file.txt")));
  EXPECT_TRUE(fs::is_directory(folder.Sub("c/d")));
  EXPECT_FALSE(fs::exists(folder.Sub("c/d/file.txt")));
  EXPECT_TRUE(MakeSureDirectoryPathExists(folder.File("a/b/")));  // already there
  ScratchFolder::Write(folder.Sub("plain"), "x");
  EXPECT_FALSE(MakeSureDirectoryPathExists(folder.File("plain/sub/")));
}

TEST(FileMediaTypeTest, ByNameThenByContent) {
  ScratchFolder folder;
  ScratchFolder::Write(folder.Sub("a.pdf"), "x");
  // No extension here, so only the leading %PDF- can give the type; a.pdf holds just "x" and is
  // known by name.
  ScratchFolder::Write(folder.Sub("noext"), "%PDF-1.4\n");
  EXPECT_EQ(U8(FileMediaType(folder.File("a.pdf"))), "application/pdf");
  EXPECT_EQ(U8(FileMediaType(folder.File("noext"))), "application/pdf");
}

TEST(QueryFileAssociationTest, AnswerOfTheMimeTool) {
  ScratchFolder folder;
  fs::create_directories(folder.Sub("bin"));
  // Copied into a string because setenv may invalidate the pointer getenv returned.
  const std::string oldPath = ::getenv("PATH") ? ::getenv("PATH") : "";
  ::setenv("PATH", folder.Sub("bin").c_str(), 1);
  // The scripts use shell builtins only, as PATH holds no other tools.
  auto tool = [&](const std::string& body) {
    ScratchFolder::Write(folder.Sub("bin/xdg-mime"), "#!/bin/sh\n" + body);
    ::chmod(folder.Sub("bin/xdg-mime").c_str(), 0755);
  };
  ScratchFolder::Write(folder.Sub("a.txt"), "x");
  const CString file = folder.File("a.txt");

  EXPECT_EQ(QueryFileAssociation(file), FileAssociation::kUnknown);  // no tool at all
  tool("[ \"$1 $2 $3\" = 'query default text/plain' ] && echo editor.desktop\n");
  EXPECT_EQ(QueryFileAssociation(file), FileAssociation::kAssociated);
  // Success with no output means no program is set; a failing tool means unknown.
  tool("exit 0\n");
  EXPECT_EQ(QueryFileAssociation(file), FileAssociation::kNone);
  tool("echo broken >&2; exit 3\n");
  EXPECT_EQ(QueryFileAssociation(file), FileAssociation::kUnknown);
  ::setenv("PATH", oldPath.c_str(), 1);
}

}  // namespace
