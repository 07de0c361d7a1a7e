/*
 * Checks parsing of "host:port" texts and of lists separated by semicolons, and stepping through a
 * list. A list has a read position that Next advances and Rewind puts back to the start.
 */
#include <gtest/gtest.h>

#include "core/util/HostPortList.h"
#include "platform/base/TextConv.h"

namespace {

using Entries = std::vector<std::pair<std::string, int>>;

// Rewinds first, so the result does not depend on earlier reads; the list is left at its end.
Entries Walk(HostPortList& list) {
  Entries out;
  HostPort entry;
  list.Rewind();
  while (list.Next(entry)) out.emplace_back(CStringToUtf8(entry.host), entry.port);
  return out;
}

}  // namespace

TEST(ParseHostPort, TableOfTexts) {
  struct Case {
    const char16_t* text;
    const char* host;
    int port;
  };
  // Without a colon the whole text is read as a port, so "host" gives an empty host and port 0.
  // The number stops at the first character that does not fit: "a:1:2" gives 1.
  const Case cases[] = {
      {u"10.0.0.1:5222", "10.0.0.1", 5222},
      {u"  im.example.com :  5223 ", "im.example.com", 5223},
      {u"host:", "host", 0},
      {u"host:80abc", "host", 80},
      {u"host:-1", "host", -1},
      {u"5222", "", 5222},
      {u" 42x", "", 42},
      {u"host", "", 0},
      {u"", "", 0},
      {u"a:1:2", "a", 1},
  };
  for (const Case& c : cases) {
    // Both members start with stale values to show that even empty text overwrites them.
    HostPort out{u"stale", 99};
    ParseHostPort(c.text, out);
    EXPECT_EQ(CStringToUtf8(out.host), c.host) << CStringToUtf8(c.text);
    EXPECT_EQ(out.port, c.port) << CStringToUtf8(c.text);
  }
}

TEST(ParseHostPortList, AppendsNonEmptyElementsWithoutBlanks) {
  HostPortList list;
  ParseHostPortList(u" 10.0.0.1 : 5222 ; im.example.com:5223", list);
  // Later calls add to the same list, and empty elements leave no entry.
  ParseHostPortList(u";;backup:1;;", list);
  ParseHostPortList(u";", list);
  ParseHostPortList(u"", list);
  EXPECT_EQ(Walk(list), (Entries{{"10.0.0.1", 5222}, {"im.example.com", 5223}, {"backup", 1}}));
}

TEST(HostPortList, Next_EmptyListAndEndOfList) {
  HostPortList list;
  HostPort entry{u"keep", 7};
  EXPECT_EQ(list.Next(entry), 0);
  // At the end Next returns 0 and leaves the entry as it was.
  EXPECT_EQ(CStringToUtf8(entry.host), "keep");

  list.Add({u"a", 1});
  EXPECT_EQ(list.Next(entry), 1);
  EXPECT_EQ(list.Next(entry), 0);
  EXPECT_EQ(CStringToUtf8(entry.host), "a");
  list.Rewind();
  EXPECT_EQ(list.Next(entry), 1);
}
