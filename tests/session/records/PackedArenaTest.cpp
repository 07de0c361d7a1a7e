// Lists whose blocks sit in a PackedArena: the same texts as heap lists, equal to
// them, copies that live on after the arena, and a heap list moved in keeps its texts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "session/records/PackedTexts.h"

namespace {

using Texts = std::vector<CString>;

CString Units(std::u16string units) { return CString(std::u16string_view(units)); }

const std::vector<Texts> kCases = {
    {u""},
    {u"zhang san", u"", u"chang san"},
    {u"caf\u00e9", u"\u00ff"},
    {u"ab", u"张三", u""},
    {u"u000001@corp.example", u"u000002@corp.example", u"李@x"},
    {Units(u"a\0b"), u"\U0001F600", Units({0xD800})},
    // Longer than a first page's quarter: a block of its own.
    {CString(std::u16string(5000, u'x')), u"y"},
};

TEST(PackedArena, ListsInTheArenaReadAndCompareAsHeapLists) {
  for (size_t c = 0; c < kCases.size(); ++c) {
    const Texts& texts = kCases[c];
    const CStringList onHeap(texts);
    auto arena = std::make_unique<PackedArena>();
    CStringList copy;
    {
      CStringList inArena;
      {
        PackedArena::Scope scope(arena.get());
        inArena = texts;
        // Only within the scope.
        EXPECT_TRUE(inArena.Packed().InArena()) << c;
      }
      const CStringList afterScope(texts);
      EXPECT_FALSE(afterScope.Packed().InArena()) << c;
      EXPECT_EQ(inArena.ToVector(), texts) << c;
      EXPECT_EQ(inArena, onHeap) << c;
      EXPECT_EQ(onHeap, inArena) << c;
      copy = inArena;
      EXPECT_FALSE(copy.Packed().InArena()) << c;
      // Edited, it becomes a heap list; the arena's block is simply left.
      inArena.push_back(u"more");
      EXPECT_EQ(inArena.size(), texts.size() + 1) << c;
    }
    EXPECT_GE(arena->PageBytes(), onHeap.Packed().BlockBytes()) << c;
    arena.reset();
    // The copy owns its block.
    EXPECT_EQ(copy.ToVector(), texts) << c;
    EXPECT_EQ(copy, onHeap) << c;
  }
}

TEST(PackedArena, MoveInto_KeepsTheTexts) {
  PackedArena arena;
  for (size_t c = 0; c < kCases.size(); ++c) {
    CStringList list(kCases[c]);
    list.MoveInto(arena);
    EXPECT_TRUE(list.Packed().InArena()) << c;
    EXPECT_EQ(list.ToVector(), kCases[c]) << c;
    EXPECT_EQ(list, CStringList(kCases[c])) << c;
    list.MoveInto(arena);  // already there: unchanged
    EXPECT_EQ(list.ToVector(), kCases[c]) << c;
  }
  CStringList empty;
  empty.MoveInto(arena);
  EXPECT_TRUE(empty.empty());
  EXPECT_FALSE(empty.Packed().InArena());
}

}  // namespace
