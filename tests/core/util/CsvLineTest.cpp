/*
 * Checks a CSV reader that takes one record per call. A call starts at a given position, replaces
 * the contents of the field list and returns the position for the next call, so a caller loops
 * until that position reaches the text length.
 */
#include <gtest/gtest.h>

#include "core/util/CsvLine.h"
#include "platform/base/TextConv.h"

namespace {

std::vector<std::string> Utf8(const std::vector<CString>& fields) {
  std::vector<std::string> out;
  for (const CString& f : fields) out.push_back(CStringToUtf8(f));
  return out;
}

using Fields = std::vector<std::string>;

}  // namespace

TEST(ParseCsvLine, QuotedFieldAndSecondRecord) {
  CString text = u"plain,\"a, \"\"b\"\"\",last\r\nx,y";
  std::vector<CString> fields;
  int next = ParseCsvLine(0, fields, text, u',');
  EXPECT_EQ(Utf8(fields), (Fields{"plain", "a, \"b\"", "last"}));
  EXPECT_EQ(next, text.Find(u'x'));
  next = ParseCsvLine(next, fields, text, u',');
  EXPECT_EQ(Utf8(fields), (Fields{"x", "y"}));
  EXPECT_EQ(next, text.GetLength());
  // A call at the end of the text still gives one empty field, so a loop has to test the position
  // before it calls.
  next = ParseCsvLine(next, fields, text, u',');
  EXPECT_EQ(Utf8(fields), (Fields{""}));
  EXPECT_EQ(next, text.GetLength());
}

TEST(ParseCsvLine, TableOfRecords) {
  struct Case {
    const char16_t* text;
    char16_t delimiter;
    Fields fields;
    int next;
  };
  // A record's end takes up at most two CR or LF characters in the mixes shown: "a\r\rb" returns
  // 3, the index of b, but "a\n\r\nb" also returns 3, where a line feed is left for the next call.
  // Quotes have meaning only at the start of a field, and text after the closing quote is
  // appended, so "ab"cd gives abcd.
  const Case cases[] = {
      {u"a,b,", u',', {"a", "b", ""}, 4},
      {u",", u',', {"", ""}, 1},
      {u"a\nb", u',', {"a"}, 2},
      {u"a\r\rb", u',', {"a"}, 3},
      {u"a\n\r\nb", u',', {"a"}, 3},
      {u"a\r\n\r\nb", u',', {"a"}, 3},
      {u"\"multi\nline\",z\n", u',', {"multi\nline", "z"}, 15},
      {u"ab\"c\",d", u',', {"ab\"c\"", "d"}, 7},
      {u"\"ab\"cd,e", u',', {"abcd", "e"}, 8},
      {u"\"\",\"\"\"\"", u',', {"", "\""}, 7},
      {u"\"open, never closed", u',', {"open, never closed"}, 19},
      {u"py1;py2;;py3", u';', {"py1", "py2", "", "py3"}, 12},
      {u"a,b;c", u';', {"a,b", "c"}, 5},
      {u"\u5f20\u4e09,zs", u',', {"\xe5\xbc\xa0\xe4\xb8\x89", "zs"}, 5},
  };
  for (const Case& c : cases) {
    // The old entry must be gone afterwards: the list is replaced, not extended.
    std::vector<CString> fields{u"stale"};
    int next = ParseCsvLine(0, fields, c.text, c.delimiter);
    EXPECT_EQ(Utf8(fields), c.fields) << CStringToUtf8(c.text);
    EXPECT_EQ(next, c.next) << CStringToUtf8(c.text);
  }
}

TEST(ParseCsvLine, NulEndsTextAndReturnsLength) {
  // The explicit length 7 keeps the text beyond the NUL, which a plain literal would lose.
  CString text(std::u16string(u"a,b\0c,d", 7));
  std::vector<CString> fields;
  int next = ParseCsvLine(0, fields, text, u',');
  EXPECT_EQ(Utf8(fields), (Fields{"a", "b"}));
  EXPECT_EQ(next, 7);  // a reader looping to the length stops here
  // Position 3 is the NUL itself.
  next = ParseCsvLine(3, fields, text, u',');
  EXPECT_EQ(Utf8(fields), (Fields{""}));
  EXPECT_EQ(next, 7);
}

TEST(ParseCsvLine, WholeFileLoop_VisitsEveryRecordOnce) {
  CString text = u"h1,h2\r\n*,,D1\r\n#,,M1,\"Li, Lei\"\n#,,M2,Han\r\n";
  std::vector<std::string> firsts;
  std::vector<CString> fields;
  for (int pos = 0; pos < text.GetLength();) {
    pos = ParseCsvLine(pos, fields, text, u',');
    // Collects the last field of each record, so the header line gives "h2".
    firsts.push_back(CStringToUtf8(fields.back()));
  }
  EXPECT_EQ(firsts, (Fields{"h2", "D1", "Li, Lei", "Han"}));
}
