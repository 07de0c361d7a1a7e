// The names received files are written under, as the file-transfer controller holds
// them for their transfers.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "filetransfer/controller/ReceiveTargets.h"
#include "platform/base/TextConv.h"

namespace fs = std::filesystem;

namespace {

// A new name never names what is on disk, nor a name with a part file holding bytes
// beside it; the name is the peer's, kept inside the folder.
TEST(ReceiveTargets, Reserve_NeverNamesAnExistingFile) {
  QTemporaryDir dir;
  const fs::path root = dir.path().toStdString();
  const CString folder = Utf8ToCString(root.string() + "/");
  auto touch = [&](const std::string& name, const std::string& bytes = "keep") {
    std::ofstream(root / name) << bytes;
  };
  touch("a.txt");
  touch("a(1).txt");
  touch("noext");
  touch("c.txt");
  for (int i = 1; i <= 2100; ++i) touch("c(" + std::to_string(i) + ").txt");
  // A download cut off there goes on from its part file; an empty one keeps nothing.
  touch("cut.bin.part", "some bytes");
  touch("empty.bin.part", "");
  // A dangling link is a taken name: writing through it would create its target.
  fs::create_symlink("/nonexistent-target", root / "link.txt");
  fs::create_symlink("/nonexistent-target", root / "linked.bin.part");
  fs::create_directory(root / "sub.d");

  struct Case {
    const char16_t* name;
    const char16_t* path;
  } cases[] = {
      {u"b.txt", u"b.txt"},
      {u"a.txt", u"a(2).txt"},
      {u"../a.txt", u"a(2).txt"},
      {u"/etc/../a.txt", u"a(2).txt"},
      {u"noext", u"noext(1)"},
      {u"link.txt", u"link(1).txt"},
      {u"sub.d", u"sub(1).d"},
      {u"cut.bin", u"cut(1).bin"},
      {u"empty.bin", u"empty.bin"},
      {u"linked.bin", u"linked(1).bin"},
      // More copies than the old limit of 2000 still give a new name.
      {u"c.txt", u"c(2101).txt"},
  };
  int n = 0;
  for (const Case& c : cases) {
    ReceiveTargets targets;
    const CString owner = CString::Formatted(u"t%d", ++n);
    const CString path = targets.Reserve(folder, c.name, owner);
    EXPECT_EQ(CStringToUtf8(path), CStringToUtf8(folder + c.path))
        << CStringToUtf8(CString(c.name));
    EXPECT_EQ(CStringToUtf8(targets.HolderOf(path)), CStringToUtf8(owner));
  }
  // A folder without its final "/" is the same folder.
  ReceiveTargets targets;
  EXPECT_EQ(CStringToUtf8(targets.Reserve(Utf8ToCString(root.string()), u"a.txt", u"t")),
            CStringToUtf8(folder + u"a(2).txt"));
}

// Files of one name offered at once each get a name of their own; once one lets go,
// the next gets its name again (nothing was written there).
TEST(ReceiveTargets, Reserve_OneNameOfferedAtOnce_ANameEachUntilLetGo) {
  QTemporaryDir dir;
  const CString folder = Utf8ToCString(dir.path().toStdString() + "/");
  ReceiveTargets targets;
  const CString a = targets.Reserve(folder, u"same.bin", u"ta");
  const CString b = targets.Reserve(folder, u"same.bin", u"tb");
  const CString c = targets.Reserve(folder, u"same.bin", u"tc");
  EXPECT_EQ(CStringToUtf8(a), CStringToUtf8(folder + u"same.bin"));
  EXPECT_EQ(CStringToUtf8(b), CStringToUtf8(folder + u"same(1).bin"));
  EXPECT_EQ(CStringToUtf8(c), CStringToUtf8(folder + u"same(2).bin"));
  // Only its holder lets go of a name.
  targets.Release(a, u"tb");
  EXPECT_EQ(CStringToUtf8(targets.HolderOf(a)), "ta");
  targets.Release(a, u"ta");
  EXPECT_TRUE(targets.HolderOf(a).IsEmpty());
  EXPECT_EQ(CStringToUtf8(targets.Reserve(folder, u"same.bin", u"td")), CStringToUtf8(a));
  targets.ReleaseOwner(u"tb");
  EXPECT_TRUE(targets.HolderOf(b).IsEmpty());
  EXPECT_FALSE(targets.Hold(c, u"te")) << "held by two";
  targets.Clear();
  EXPECT_TRUE(targets.Hold(c, u"te"));
}

// A download's part file is its target + ".part": a file named like that part file,
// arriving at the same moment, never gets that path (nor the other way round).
TEST(ReceiveTargets, Reserve_NameAndItsPartName_NeverShareAFile) {
  QTemporaryDir dir;
  const CString folder = Utf8ToCString(dir.path().toStdString() + "/");
  ReceiveTargets targets;
  const CString first = targets.Reserve(folder, u"x.bin", u"t1");
  const CString second = targets.Reserve(folder, u"x.bin.part", u"t2");
  EXPECT_NE(CStringToUtf8(second), CStringToUtf8(first + u".part"));
  const CString third = targets.Reserve(folder, u"y.bin.part", u"t3");
  const CString fourth = targets.Reserve(folder, u"y.bin", u"t4");
  EXPECT_NE(CStringToUtf8(fourth + u".part"), CStringToUtf8(third));
  EXPECT_FALSE(targets.Hold(first + u".part", u"t5"));
  EXPECT_FALSE(targets.Hold(third.Left(third.GetLength() - 5), u"t5"));
}

// A path taken as it is when nothing is there and nobody else holds it; else a new
// name beside it. Held for the claimer either way.
TEST(ReceiveTargets, Claim_ThePathItselfOnlyWhenFree) {
  QTemporaryDir dir;
  const fs::path root = dir.path().toStdString();
  const CString folder = Utf8ToCString(root.string() + "/");
  std::ofstream(root / "there.bin") << "the user's";
  std::ofstream(root / "cut.bin.part") << "another download's bytes";
  std::ofstream(root / "empty.bin.part") << "";
  ReceiveTargets targets;
  ASSERT_EQ(CStringToUtf8(targets.Reserve(folder, u"held.bin", u"other")),
            CStringToUtf8(folder + u"held.bin"));
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"free.bin", u"free.bin"},   {u"there.bin", u"there(1).bin"}, {u"cut.bin", u"cut(1).bin"},
      {u"empty.bin", u"empty.bin"}, {u"held.bin", u"held(1).bin"},
  };
  for (const auto& [name, picked] : cases) {
    const CString path = targets.Claim(folder + name, u"me");
    EXPECT_EQ(CStringToUtf8(path), CStringToUtf8(folder + picked)) << CStringToUtf8(CString(name));
    EXPECT_EQ(CStringToUtf8(targets.HolderOf(path)), "me");
  }
  EXPECT_EQ(CStringToUtf8(targets.HolderOf(folder + u"held.bin")), "other");
  // Claimed again by its holder: the same path.
  EXPECT_EQ(CStringToUtf8(targets.Claim(folder + u"free.bin", u"me")),
            CStringToUtf8(folder + u"free.bin"));
}

// What a user may not replace with another file: a running receive's target, its part
// file, the file whose part file a receive writes, a part a stopped download goes on from.
TEST(ReceiveTargets, InUse_TargetsAndPartsOfReceives) {
  QTemporaryDir dir;
  const fs::path root = dir.path().toStdString();
  const CString folder = Utf8ToCString(root.string() + "/");
  std::ofstream(root / "there.bin") << "the user's";
  std::ofstream(root / "stopped.bin.part") << "a stopped download's bytes";
  std::ofstream(root / "empty.bin.part") << "";
  ReceiveTargets targets;
  ASSERT_EQ(CStringToUtf8(targets.Reserve(folder, u"big.txt", u"t1")),
            CStringToUtf8(folder + u"big.txt"));
  ASSERT_TRUE(targets.Hold(folder + u"odd.part", u"t2"));
  const std::pair<const char16_t*, bool> cases[] = {
      {u"big.txt", true},       {u"big.txt.part", true},    {u"odd", true},
      {u"odd.part", true},      {u"odd.part.part", true},   {u"stopped.bin.part", true},
      {u"there.bin", false},    {u"free.bin", false},       {u"empty.bin.part", false},
      {u"stopped.bin", false},  {u"big.tx", false},
  };
  for (const auto& [name, inUse] : cases)
    EXPECT_EQ(targets.InUse(folder + name), inUse) << CStringToUtf8(CString(name));
  targets.ReleaseOwner(u"t1");
  EXPECT_FALSE(targets.InUse(folder + u"big.txt.part"));
}

// Two downloads of one name reserved at the same moment from two threads.
TEST(ReceiveTargets, Reserve_SameNameFromTwoThreads_TwoPaths) {
  QTemporaryDir dir;
  const CString folder = Utf8ToCString(dir.path().toStdString() + "/");
  ReceiveTargets targets;
  for (int round = 0; round < 200; ++round) {
    const CString name = CString::Formatted(u"same%d.txt", round);
    CString a;
    CString b;
    std::thread other([&] { b = targets.Reserve(folder, name, u"tb"); });
    a = targets.Reserve(folder, name, u"ta");
    other.join();
    ASSERT_NE(CStringToUtf8(a), CStringToUtf8(b)) << round;
    targets.Release(a, u"ta");
    targets.Release(b, u"tb");
  }
}

}  // namespace
