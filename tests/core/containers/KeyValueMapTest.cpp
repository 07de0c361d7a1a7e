/*
 * Tests KeyValueMap as a parser, a sorted map and a sequence that is read with Next. Parse fills
 * the map from "key=value" lines, ToString writes it back, and Next walks the entries in key order
 * by moving a cursor stored in the map. That cursor is the state to watch: Walk uses it up, Parse
 * rewinds it, and copies and moves carry its position along.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/containers/KeyValueMap.h"
#include "platform/base/TextConv.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Collects the entries from the cursor to the end, not from the first entry, so a second call
// without a Parse in between returns nothing.
Pairs Walk(KeyValueMap& map) {
  Pairs pairs;
  CString key, value;
  while (map.Next(key, value)) pairs.emplace_back(CStringToUtf8(key), CStringToUtf8(value));
  return pairs;
}

TEST(KeyValueMapParse, ReadsPairsLineByLine) {
  // A key runs to the first "=" and its value to the next LF. Neither side is trimmed, which is
  // why a CR or a leading LF survives.
  const struct {
    const char16_t* text;
    Pairs expected;
  } cases[] = {
      {u"a=1\nb=2\n", {{"a", "1"}, {"b", "2"}}},
      {u"a=1\r\nb=2\r\n", {{"a", "1\r"}, {"b", "2\r"}}},  // the CR stays in the value
      {u"a=1\nb=2", {{"a", "1"}, {"b", "2"}}},            // no final LF
      {u"a=1\na=2\n", {{"a", "1"}}},                      // the first value wins
      {u"b=2\na=1\n", {{"a", "1"}, {"b", "2"}}},          // kept in key order
      {u"k=x=y\n", {{"k", "x=y"}}},                       // "=" inside a value
      {u"k=\n", {{"k", ""}}},
      {u"=v\n", {{"", "v"}}},
      {u"\nk=v\n", {{"\nk", "v"}}},  // a LF before "=" belongs to the key
      {u"a=1\ntail", {{"a", "1"}}},  // "tail" falls under the key "a", which keeps its value
      {u"tail", {{"", "tail"}}},     // no key read yet: the empty key
      {u"", {}},
      {u"B=1\na=2\n", {{"B", "1"}, {"a", "2"}}},  // ordinal order: upper case first
      {u"名字=张三\n", {{"名字", "张三"}}},
  };
  for (const auto& c : cases) {
    KeyValueMap map(c.text);
    EXPECT_EQ(Walk(map), c.expected) << CStringToUtf8(c.text);
  }
}

TEST(KeyValueMapParse, ReplacesEarlierEntriesAndRewindsTheCursor) {
  KeyValueMap map(u"x=1\ny=2\n");
  CString key, value;
  // Moves the cursor to the second entry, so the walk after Parse proves the rewind.
  ASSERT_TRUE(map.Next(key, value));
  map.Parse(u"z=3\n");
  EXPECT_EQ(Walk(map), (Pairs{{"z", "3"}}));
  // The walk above left the cursor at the end. Parsing the same text again must still start over.
  map.Parse(u"z=3\n");
  EXPECT_EQ(Walk(map), (Pairs{{"z", "3"}}));
}

TEST(KeyValueMapToString, WritesOneCrLfLinePerEntryInKeyOrder) {
  KeyValueMap map;
  map.Insert(u"b", u"2");
  map.Insert(u"a", u"1");
  // Insert keeps the existing value, as Parse does for repeated keys.
  map.Insert(u"a", u"other");
  // Lines end in CRLF here, but Parse ends a value at the LF alone. Feeding this output back would
  // give "1\r" for the key "a".
  EXPECT_EQ(CStringToUtf8(map.ToString()), "a=1\r\nb=2\r\n");
  EXPECT_EQ(CStringToUtf8(KeyValueMap().ToString()), "");
}

TEST(KeyValueMap, GetAndIndexing) {
  KeyValueMap map(u"a=1\n");
  CString value(u"untouched");
  EXPECT_FALSE(map.Get(u"b", value));
  // A failed Get leaves the caller's variable as it was.
  EXPECT_EQ(value, u"untouched");
  EXPECT_TRUE(map.Get(u"a", value));
  EXPECT_EQ(value, u"1");

  EXPECT_TRUE(map[u"missing"].IsEmpty());
  EXPECT_TRUE(map.Get(u"missing", value)) << "reading through [] inserts the key";
  // Unlike Insert, assigning through [] overwrites the value.
  map[u"a"] = u"changed";
  EXPECT_EQ(CStringToUtf8(map.ToString()), "a=changed\r\nmissing=\r\n");
}

TEST(KeyValueMap, CopiesAndMovesKeepTheirOwnCursor) {
  KeyValueMap original(u"a=1\nb=2\nc=3\n");
  CString key, value;
  ASSERT_TRUE(original.Next(key, value));

  KeyValueMap copy(original);
  // The copy continues at "b", where the original stood, and does not start again at "a".
  EXPECT_EQ(Walk(copy), (Pairs{{"b", "2"}, {"c", "3"}}));
  EXPECT_EQ(Walk(original), (Pairs{{"b", "2"}, {"c", "3"}}))
      << "the copy's walk moved only its own";

  // The walk above took the original to its end, so this copy has nothing left to visit.
  KeyValueMap atEnd(original);
  EXPECT_EQ(Walk(atEnd), Pairs{});

  KeyValueMap source(u"x=1\ny=2\n");
  ASSERT_TRUE(source.Next(key, value));
  // The position must survive the move too: "x" was already read, so only "y" remains.
  KeyValueMap moved(std::move(source));
  EXPECT_EQ(Walk(moved), (Pairs{{"y", "2"}}));

  KeyValueMap assigned;
  assigned = original;  // cursor at the end
  // "d" sorts behind the other keys, but a cursor at the end stays there and does not reach it.
  assigned.Insert(u"d", u"4");
  EXPECT_EQ(Walk(assigned), Pairs{});
}

}  // namespace
