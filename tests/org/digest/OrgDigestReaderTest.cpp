/*
 * Checks how OrgDigestReader turns comma-separated digest text into departments and members. Most
 * tests append rows to a shared header, call SkipHeader once, then call Next until kEnd and look
 * at the reader's current row after each step. MemberRow builds rows and FirstMember reads one
 * back, so the rule table needs just a row and a check per case. Later tests cover row kinds,
 * reuse of the member between rows, round trips through a vCard, a NUL in the text and very long
 * records. FindDigestShortMobile is also tested directly, on bare column texts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "org/digest/OrgDigestReader.h"
#include "tests/org/OrgTestSupport.h"
#include "tests/support/CaseName.h"

namespace {

using OrgDigestReaderIds = std::vector<CString>;

// Names 21 columns, numbered from 0 (TYPE) to 20 (vCARD.X-WY). It ends in CR LF, so rows can be
// appended directly.
constexpr char kOrgDigestReaderHeader[] =
    "TYPE,NAME,JID,vCARD.NICKNAME,vCARD.CATEGORIES.PINYIN.FULL,vCARD.CATEGORIES.PINYIN.HEAD,"
    "vCARD.TEL.WORK.CELL,vCARD.TEL.WORK.VOICE,vCARD.TEL.WORK.PAGER,vCARD.TEL.HOME.CELL,"
    "vCARD.TEL.HOME.VOICE,vCARD.EMAIL.WORK,vCARD.EMAIL.HOME,vCARD.ROLE,vCARD.BDAY,"
    "vCARD.ORG.ORGNAME,vCARD.ORG.ORGUNIT,vCARD.TITLE,vCARD.URL,vCARD.NOTE,vCARD.X-WY\r\n";

// A member row: the given columns 3..20 after "#", a name and the JID.
std::string MemberRow(const std::string& jid, const std::vector<std::string>& columns) {
  std::string row = "#,u," + jid;
  // Three leading fields plus 18 make the header's 21. Columns not given become empty fields, and
  // no line break is added: the caller chooses how the row ends.
  for (size_t i = 0; i < 18; ++i) row += "," + (i < columns.size() ? columns[i] : std::string());
  return row;
}

// Reads the text after the header and returns its first member.
OrgMember FirstMember(const std::string& rows) {
  const CString text = Utf8ToCString(std::string(kOrgDigestReaderHeader) + rows);
  OrgDigestReader reader(text);
  EXPECT_TRUE(reader.SkipHeader());
  for (DigestRow r = reader.Next(); r != DigestRow::kEnd; r = reader.Next()) {
    // Returned by value, because the reader is destroyed when this function ends.
    if (r == DigestRow::kMember) return reader.Member();
  }
  // ASSERT macros need a void function, so this records a failure and hands back an empty member,
  // which the case's check then still examines.
  ADD_FAILURE() << "no member row";
  return {};
}

// One rule of the member row per case: the row and what the member must hold.
struct RowCase {
  const char* name;
  std::string row;
  // A plain function pointer: the lambdas in the table convert to it only while they capture
  // nothing.
  void (*check)(const OrgMember&);
};

class DigestRowTable : public ::testing::TestWithParam<RowCase> {};

TEST_P(DigestRowTable, Next_MemberRow) { GetParam().check(FirstMember(GetParam().row)); }

// The generator at the end uses each case's name as the test name suffix, so names must be unique
// and limited to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rules, DigestRowTable,
    ::testing::Values(
        RowCase{"ChineseNameAndDigestGrade",
                MemberRow("zhang.san@x", {"张三", "zhang san", "zs"}) + "\n",
                [](const OrgMember& m) {
                  EXPECT_EQ(m.Id(), CString(u"zhang.san@x"));
                  EXPECT_EQ(m.NickName(), CString(u"张三"));
                  // The row has no version column, so the version "1" and Kind 0 are set by the
                  // reader.
                  EXPECT_EQ(m.Version(), CString(u"1"));
                  EXPECT_EQ(m.Kind, 0);
                  EXPECT_EQ(m.PyFull(), (OrgDigestReaderIds{u"zhang san"}));
                  EXPECT_EQ(m.PyHead(), (OrgDigestReaderIds{u"zs"}));
                }},
        RowCase{"QuotedCommaSplitsPinyin",
                MemberRow("a@x", {"单田", "\"shan tian,dan tian\"", "\"st,dt\""}),
                [](const OrgMember& m) {
                  // The quotes keep the comma from ending the field; once they are removed, the
                  // text is split at that same comma into two readings.
                  EXPECT_EQ(m.PyFull(), (OrgDigestReaderIds{u"shan tian", u"dan tian"}));
                  EXPECT_EQ(m.PyHead(), (OrgDigestReaderIds{u"st", u"dt"}));
                }},
        RowCase{"PinyinKeepsEmptyPieces", MemberRow("a@x", {"n", "\",a,\""}),
                [](const OrgMember& m) {
                  // Two commas in ",a," give three pieces, the outer two empty. Pinyin keeps them,
                  // unlike phone columns.
                  EXPECT_EQ(m.PyFull(), (OrgDigestReaderIds{u"", u"a", u""}));
                }},
        RowCase{"DoubledQuoteInName", MemberRow("a@x", {"\"李\"\"小\"\"四, Jr\""}),
                [](const OrgMember& m) { EXPECT_EQ(m.NickName(), CString(u"李\"小\"四, Jr")); }},
        RowCase{"QuoteInsideUnquotedFieldKept", MemberRow("a@x", {"ab\"c"}),
                [](const OrgMember& m) { EXPECT_EQ(m.NickName(), CString(u"ab\"c")); }},
        RowCase{"PhonesInColumnOrderWithKinds",
                MemberRow("a@x", {"n", "", "", "139;;138", "010-1", "8001", "137", "021-2"}),
                [](const OrgMember& m) {
                  // The column decides the kind: work cell gives 0x2002, home cell 0x2001.
                  // "139;;138" holds two numbers of one kind, and its empty middle piece is
                  // dropped.
                  EXPECT_EQ(m.Tels(), (std::vector<TelEntry>{{0x2002, u"139"},
                                                           {0x2002, u"138"},
                                                           {0x202, u"010-1"},
                                                           {0x802, u"8001"},
                                                           {0x2001, u"137"},
                                                           {0x201, u"021-2"}}));
                }},
        RowCase{"QuotedPhoneColumnSplitAtSemicolons",
                MemberRow("a@x", {"n", "", "", "\"139;138\""}),
                [](const OrgMember& m) {
                  EXPECT_EQ(m.Tels(), (std::vector<TelEntry>{{0x2002, u"139"}, {0x2002, u"138"}}));
                }},
        RowCase{"ShortMobileEndsAtColon",
                MemberRow("a@x", {"n", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
                                  "", "CM_SHORT_MOBILE=6:TEL_MOBILE_SHORT=61234:ENGLISHNAME=Tom"}),
                [](const OrgMember& m) {
                  // The value runs from after "TEL_MOBILE_SHORT=" to the next colon, giving 61234.
                  // The earlier CM_SHORT_MOBILE entry does not match the tag.
                  EXPECT_EQ(m.ShortMobile(), CString(u"61234"));
                  EXPECT_EQ(m.GetShortMobile(), CString(u"61234"));
                  EXPECT_EQ(m.XFields().size(), 1u);  // nothing else of the column is taken
                }},
        RowCase{"ShortMobileRunsToEnd",
                MemberRow("a@x", {"n", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
                                  "", "TEL_MOBILE_SHORT=7788"}),
                [](const OrgMember& m) { EXPECT_EQ(m.ShortMobile(), CString(u"7788")); }},
        RowCase{"NoShortMobileTag",
                MemberRow("a@x", {"n", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
                                  "", "ENGLISHNAME=Tom"}),
                [](const OrgMember& m) {
                  EXPECT_TRUE(m.ShortMobile().IsEmpty());
                  // Without the tag no extra field is added at all, not even one with an empty
                  // value.
                  EXPECT_TRUE(m.XFields().empty());
                }},
        RowCase{"ShortRowReadsMissingColumnsAsEmpty", "#,u,short@x,只有名字\n",
                [](const OrgMember& m) {
                  // This row has 4 of the 21 fields; reading the phone and X-WY columns beyond its
                  // end must give empty text.
                  EXPECT_EQ(m.Id(), CString(u"short@x"));
                  EXPECT_EQ(m.NickName(), CString(u"只有名字"));
                  EXPECT_TRUE(m.Tels().empty());
                  EXPECT_TRUE(m.ShortMobile().IsEmpty());
                }},
        RowCase{"QuotedFieldHoldsLineBreak", MemberRow("a@x", {"\"第一行\r\n第二行\""}) + "\r\n",
                [](const OrgMember& m) { EXPECT_EQ(m.NickName(), CString(u"第一行\r\n第二行")); }}),
    [](const ::testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

TEST(OrgDigestReaderTest, Next_RowKindsAndSections) {
  // The breaks vary on purpose: CR LF, a blank line, a lone CR, LF CR, and no break after the last
  // row. Blank lines yield no row, and the unfinished last row is still read.
  const CString text =
      Utf8ToCString(std::string(kOrgDigestReaderHeader) + "*,研发部,d1\r\n" + MemberRow("a@x", {"甲"}) + "\n\n" +
                    "!,ignored,row\r" + "*,,d2\n\r" + MemberRow("b@x", {"乙"}));
  OrgDigestReader reader(text);
  ASSERT_TRUE(reader.SkipHeader());
  std::vector<std::string> seen;
  for (DigestRow r = reader.Next(); r != DigestRow::kEnd; r = reader.Next()) {
    switch (r) {
      case DigestRow::kDepartment:
        seen.push_back("dept " + U8(reader.DepartmentId()));
        break;
      case DigestRow::kMember:
        seen.push_back("member " + U8(reader.Member().Id()));
        break;
      default:
        // The "!" row is reported as a kind of its own rather than skipped, so callers looping
        // over Next must tolerate kinds they do not handle.
        seen.push_back("other");
    }
  }
  EXPECT_EQ(seen,
            (std::vector<std::string>{"dept d1", "member a@x", "other", "dept d2", "member b@x"}));
}

// Row a fills pinyin, phone and X-WY while row b has only a name, so a value left over from a
// would show up in b.
TEST(OrgDigestReaderTest, Next_ReusedMemberCarriesOnlyItsOwnRow) {
  const CString text =
      Utf8ToCString(std::string(kOrgDigestReaderHeader) +
                    MemberRow("a@x", {"甲", "jia", "j", "139", "", "", "", "", "", "", "", "", "",
                                      "", "", "", "", "TEL_MOBILE_SHORT=6001"}) +
                    "\n" + MemberRow("b@x", {"乙"}) + "\n");
  OrgDigestReader reader(text);
  ASSERT_TRUE(reader.SkipHeader());
  ASSERT_EQ(reader.Next(), DigestRow::kMember);
  EXPECT_EQ(reader.Member().ShortMobile(), CString(u"6001"));
  ASSERT_EQ(reader.Next(), DigestRow::kMember);
  const OrgMember& b = reader.Member();
  EXPECT_EQ(b.Id(), CString(u"b@x"));
  EXPECT_TRUE(b.ShortMobile().IsEmpty());
  EXPECT_TRUE(b.XFields().empty());
  EXPECT_TRUE(b.Tels().empty());
  // An empty pinyin column splits into one empty piece, so the list has one element, whereas the
  // empty phone columns above give no entries.
  EXPECT_EQ(b.PyFull(), (OrgDigestReaderIds{u""}));
  EXPECT_EQ(reader.Next(), DigestRow::kEnd);
}

TEST(OrgDigestReaderTest, SkipHeader_EmptyTextHasNoRecord) {
  const CString empty;
  OrgDigestReader reader(empty);
  EXPECT_FALSE(reader.SkipHeader());
  // Next may be called even after SkipHeader has failed, and reports the end.
  EXPECT_EQ(reader.Next(), DigestRow::kEnd);

  const CString headerOnly = Utf8ToCString(kOrgDigestReaderHeader);
  OrgDigestReader second(headerOnly);
  EXPECT_TRUE(second.SkipHeader());
  EXPECT_EQ(second.Next(), DigestRow::kEnd);
}

std::vector<CString> NonEmpty(std::vector<CString> list) {
  std::erase_if(list, [](const CString& s) { return s.IsEmpty(); });
  return list;
}

// U+FFFE and U+FFFF cannot be written into a card (XML has no such characters): the
// member holds its texts without them, read from the text or from the bytes, so the
// member and the card it writes read the same. U+FEFF alone in a text reads back too.
TEST(OrgDigestReaderTest, Next_NoncharactersLeaveTheMemberAsItsCardReadsBack) {
  // UTF-8 forms of U+FFFF, U+FFFE and U+FEFF, in that order.
  const std::string ff = "\xEF\xBF\xBF", fe = "\xEF\xBF\xBE", bom = "\xEF\xBB\xBF";
  const std::string rows =
      MemberRow("a@x", {ff, "zhang" + fe + " san", "z" + ff + "s", "13" + fe + "8;" + ff}) + "\n" +
      MemberRow("b@x", {"B" + ff + "ob"}) + "\n" + MemberRow("c@x", {bom, bom, " " + bom}) + "\n";
  const std::string bytes = std::string(kOrgDigestReaderHeader) + rows;
  const CString text = Utf8ToCString(bytes);
  OrgDigestReader fromText(text);
  // A string_view does not own its bytes, so the named string must outlive this reader.
  OrgDigestReader fromBytes(std::string_view{bytes});
  for (OrgDigestReader* reader : {&fromText, &fromBytes}) {
    ASSERT_TRUE(reader->SkipHeader());
    std::vector<CString> nickNames;
    for (DigestRow r = reader->Next(); r != DigestRow::kEnd; r = reader->Next()) {
      if (r != DigestRow::kMember) continue;
      const OrgMember& m = reader->Member();
      nickNames.push_back(m.NickName());
      CString card;
      m.WriteVCard(card);
      // A new Contact for each member, so a field absent from the card cannot show the previous
      // member's value.
      Contact again;
      again.ParseVCard(card);
      EXPECT_EQ(again.NickName(), m.NickName());
      // An empty pinyin list is written as no keyword at all.
      EXPECT_EQ(NonEmpty(again.PyFull().ToVector()), NonEmpty(m.PyFull().ToVector()));
      EXPECT_EQ(NonEmpty(again.PyHead().ToVector()), NonEmpty(m.PyHead().ToVector()));
      EXPECT_EQ(again.Tels().ToVector(), m.Tels().ToVector());
    }
    // U+FEFF is a character: kept, and written into the card so that it reads back.
    EXPECT_EQ(nickNames, (OrgDigestReaderIds{u"", u"Bob", u"\uFEFF"}));
  }
  // The loop above shows that member and card agree, which would also hold if both lost too much.
  // This pass pins the exact values: "13", U+FFFE, "8" becomes 138, and the piece holding only
  // U+FFFF leaves no phone.
  OrgDigestReader again(text);
  ASSERT_TRUE(again.SkipHeader());
  ASSERT_EQ(again.Next(), DigestRow::kMember);
  EXPECT_EQ(again.Member().PyFull().ToVector(), (OrgDigestReaderIds{u"zhang san"}));
  EXPECT_EQ(again.Member().PyHead().ToVector(), (OrgDigestReaderIds{u"zs"}));
  ASSERT_EQ(again.Member().Tels().ToVector().size(), 1u);
  EXPECT_EQ(again.Member().Tels().ToVector()[0].Number, CString(u"138"));
}

TEST(OrgDigestReaderTest, Next_StopsAtNul) {
  std::u16string raw = Utf8ToCString(std::string(kOrgDigestReaderHeader) + "*,n,d1\n").str();
  // Appended as a single character, since appending a literal would stop at its NUL.
  raw += u'\0';
  raw += u"*,n,d2\n";
  const CString text(raw);
  OrgDigestReader reader(text);
  ASSERT_TRUE(reader.SkipHeader());
  EXPECT_EQ(reader.Next(), DigestRow::kDepartment);
  int guard = 0;
  // The guard bounds the loop: if kEnd never came, it would stop at 5 and fail the check below.
  while (reader.Next() != DigestRow::kEnd && ++guard < 5) {
  }
  EXPECT_LT(guard, 5);
}

TEST(OrgDigestReaderTest, Next_LongRecordsAndBreaksAtAnyOffset) {
  // Names of every length around the reader's first window, each row ending in
  // CR LF, so that some break pair straddles a window's end; and one quoted name far
  // longer than the window, with line breaks of its own.
  std::string rows;
  std::vector<CString> names;
  for (int length = 960; length <= 1100; ++length) {
    names.push_back(CString(u'名', length));
    rows += MemberRow("m" + std::to_string(length) + "@x", {U8(names.back())}) + "\r\n";
  }
  // The name as it must be read, with one quote; the row below holds its CSV form, wrapped in
  // quotes and with the inner quote doubled.
  const std::string huge = std::string(5000, 'a') + "\r\n,\"" + std::string(3000, 'b');
  names.push_back(Utf8ToCString(huge));
  std::string quoted = "\"" + std::string(5000, 'a') + "\r\n,\"\"" + std::string(3000, 'b') + "\"";
  rows += MemberRow("huge@x", {quoted}) + "\r\n";
  const CString text = Utf8ToCString(std::string(kOrgDigestReaderHeader) + rows);

  OrgDigestReader reader(text);
  ASSERT_TRUE(reader.SkipHeader());
  size_t read = 0;
  for (DigestRow r = reader.Next(); r != DigestRow::kEnd; r = reader.Next()) {
    // A record cut in two at a window's end would likely yield a row that does not start with "#",
    // and so another kind.
    ASSERT_EQ(r, DigestRow::kMember) << "after " << read << " members";
    ASSERT_LT(read, names.size());
    EXPECT_EQ(reader.Member().NickName(), names[read]) << read;
    // The long name contains a comma, so splitting inside its quotes would change this count.
    EXPECT_EQ(reader.Fields().size(), 21u);
    ++read;
  }
  // The loop checks only rows that were returned; this catches missing ones.
  EXPECT_EQ(read, names.size());
}

struct ShortMobileCase {
  const char16_t* column;
  bool found;
  const char16_t* number;
};

class ShortMobileTable : public ::testing::TestWithParam<ShortMobileCase> {};

TEST_P(ShortMobileTable, FindDigestShortMobile_Rule) {
  // Starts non-empty to show that a miss clears the output instead of leaving it alone.
  CString number = u"stale";
  EXPECT_EQ(FindDigestShortMobile(GetParam().column, number), GetParam().found);
  EXPECT_EQ(number, CString(GetParam().number));
}

// The result tells whether the tag is present, not whether a number follows: a bare tag is found
// with an empty number. One "=" or ":" after the tag is passed over, then the value ends at the
// next colon, so "=:9" gives empty text. Matching is case-sensitive.
INSTANTIATE_TEST_SUITE_P(Cases, ShortMobileTable,
                         ::testing::Values(ShortMobileCase{u"TEL_MOBILE_SHORT=612:X=1", true,
                                                           u"612"},
                                           ShortMobileCase{u"TEL_MOBILE_SHORT:612", true, u"612"},
                                           ShortMobileCase{u"A=1:TEL_MOBILE_SHORT=", true, u""},
                                           ShortMobileCase{u"TEL_MOBILE_SHORT", true, u""},
                                           ShortMobileCase{u"TEL_MOBILE_SHORT=:9", true, u""},
                                           ShortMobileCase{u"tel_mobile_short=1", false, u""},
                                           ShortMobileCase{u"", false, u""}),
                         CaseName());

}  // namespace
