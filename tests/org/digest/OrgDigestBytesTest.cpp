// The digest read from its UTF-8 bytes gives the same records, departments and
// members as the text Utf8ToCString makes of the same bytes: hostile bytes too
// (quotes anywhere, broken sequences beside quotes and commas, NUL, bare CR and LF).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "org/digest/OrgDigestReader.h"
#include "tests/org/OrgTestSupport.h"

namespace {

constexpr char kHeader[] =
    "TYPE,NAME,JID,vCARD.NICKNAME,vCARD.CATEGORIES.PINYIN.FULL,vCARD.CATEGORIES.PINYIN.HEAD,"
    "vCARD.TEL.WORK.CELL,vCARD.TEL.WORK.VOICE,vCARD.TEL.WORK.PAGER,vCARD.TEL.HOME.CELL,"
    "vCARD.TEL.HOME.VOICE,vCARD.EMAIL.WORK,vCARD.EMAIL.HOME,vCARD.ROLE,vCARD.BDAY,"
    "vCARD.ORG.ORGNAME,vCARD.ORG.ORGUNIT,vCARD.TITLE,vCARD.URL,vCARD.NOTE,vCARD.X-WY\r\n";

// Reads the bytes both ways and compares every record.
void ExpectSameReading(const std::string& bytes) {
  const CString text = Utf8ToCString(bytes);
  OrgDigestReader fromText(text);
  OrgDigestReader fromBytes(std::string_view{bytes});
  // The results are only compared, not required to be true, because the mixed-piece test also
  // passes rows that have no header in front.
  ASSERT_EQ(fromBytes.SkipHeader(), fromText.SkipHeader());
  for (int record = 0;; ++record) {
    // The text reader is the reference and both readers advance once per turn. A mismatch in the
    // kind of record stops the comparison, since later records would be out of step.
    const DigestRow expected = fromText.Next();
    ASSERT_EQ(fromBytes.Next(), expected) << "record " << record;
    if (expected == DigestRow::kEnd) break;
    ASSERT_EQ(fromBytes.Fields().size(), fromText.Fields().size()) << "record " << record;
    if (expected == DigestRow::kDepartment) {
      EXPECT_EQ(fromBytes.DepartmentId(), fromText.DepartmentId()) << "record " << record;
    }
    if (expected == DigestRow::kMember) {
      EXPECT_EQ(fromBytes.Member(), fromText.Member()) << "record " << record;
      CString a, b;
      fromBytes.Member().WriteVCard(a);
      fromText.Member().WriteVCard(b);
      EXPECT_EQ(a, b) << "record " << record;
    }
    // Bounds the loop, so a reader that never reaches kEnd fails instead of hanging. For 10 bytes,
    // records 0 to 11 pass and record 12 fails.
    ASSERT_LT(record, static_cast<int>(bytes.size()) + 2);
  }
}

// The rows are a std::string and not a char pointer because some cases hold a NUL byte, which
// would end a C string early.
struct BytesCase {
  const char* name;
  std::string rows;
};

class DigestBytesTable : public ::testing::TestWithParam<BytesCase> {};

TEST_P(DigestBytesTable, ReadFromBytes_SameAsFromText) {
  ExpectSameReading(std::string(kHeader) + GetParam().rows);
}

// Appends the NUL as a single character. Written inside a literal, it would cut the string off
// where the literal is converted to std::string.
std::string WithNul(std::string before, const std::string& after) {
  before += '\0';
  return before + after;
}

// E5 opens a three-byte sequence, so E5 BC is one byte short; F0 9F 98 lacks its fourth byte, C0
// AF is an overlong form and ED A0 80 encodes a surrogate. The case name becomes part of the test
// name, so names must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, DigestBytesTable,
    ::testing::Values(
        BytesCase{"Plain",
                  "*,研发部,d1,,,,,,,,,,,,,,,,,,\r\n"
                  "#,u,a@x,张三,\"zhang san,zhang shen\",\"zs,zs\",138;139,010-1,8001,,,a@m,,,,,,,,,"
                  "TEL_MOBILE_SHORT=6001:CM=1\r\n"},
        BytesCase{"QuotesEverywhere",
                  "#,u,\"a\"\"b@x\",\"张\"\"三\",\"\"\"\"\"\",x\"y\",\"a\"b\"c\",\"\"z\r\n"},
        BytesCase{"QuotePairBetweenBrokenBytes", "#,u,a@x,\"\xE5\"\"\xBC\",\xE5\"\xBC,\"\xE5\"\xBC\n"},
        BytesCase{"BrokenBytesBesideCommas", "#,u,a@x,\xE5\xBC,\xBC\xE5,\xF0\x9F\x98,\xC0\xAF,\xED\xA0\x80\r\n"},
        BytesCase{"QuotedLineBreaks", "#,u,a@x,\"line\r\nnext\",\"a\rb\",\"a\n\nb\"\n*,n,d2\n"},
        BytesCase{"EmptyLinesAndBarePairs", "\n\n\r\r#,u,a@x,n\r\n\r\n\n\r*,n,d\r\r\r"},
        BytesCase{"UnclosedQuote", "#,u,a@x,\"never closed, and more\r\n#,u,b@x\r\n"},
        BytesCase{"ShortAndLongRecords", "#\n#,u\n#,u,a@x\n#,u,b@x,,,,,,,,,,,,,,,,,,,,,,,,,extra,more\n*\n*,n\n"},
        BytesCase{"OtherRows", "?,u,a@x,n\r\n\"#\",u,q@x,n\r\n\"*\",n,dq\r\n"},
        BytesCase{"NulEndsTheText", WithNul("#,u,a@x,n\r\n#,u,b@", "x,n\r\n*,n,d\r\n")},
        BytesCase{"NulInsideQuotes", WithNul("#,u,a@x,\"n", "\"\r\n")},
        BytesCase{"NoFinalBreak", "#,u,a@x,n,p,h"},
        BytesCase{"PhonesAndShortMobile",
                  "#,u,a@x,n,,,\"1;;2\",\";3;\",4,\"5;\"\"6\",7,,,,,,,,,,"
                  "\"TEL_MOBILE_SHORT=\xE5\xBC:x\"\r\n"}),
    [](const ::testing::TestParamInfo<BytesCase>& info) { return std::string(info.param.name); });

// Records made of the pieces that matter to a CSV reader and a UTF-8 decoder, in
// every mix a fixed seed gives.
TEST(OrgDigestBytesTest, ReadFromBytes_SameAsFromTextOverMixedPieces) {
  const std::vector<std::string> pieces = {
      ",",     "\"",     "\"\"",  "\r",       "\n",       "\r\n",         "#,u,",     "*,d,",
      "a",     "@x",     "张",    "\xE5",     "\xBC",     "\xF0\x9F\x98", "\xC0\xAF", "\xED\xA0\x80",
      "\x80",  ";",      " ",     "TEL_MOBILE_SHORT=", ":", std::string(1, '\0'), "\xFF", "0"};
  // The standard fixes the output of mt19937 for a given seed, and the plain remainder keeps the
  // choices the same on each platform, so a failing round can be repeated by its number.
  std::mt19937 random(42);
  for (int round = 0; round < 3000; ++round) {
    std::string rows;
    const int count = 1 + static_cast<int>(random() % 60);
    for (int i = 0; i < count; ++i) rows += pieces[random() % pieces.size()];
    SCOPED_TRACE(round);
    ExpectSameReading(std::string(kHeader) + rows);
    // Without the header, SkipHeader meets whatever the pieces happened to form as its first
    // record.
    ExpectSameReading(rows);
    // A fatal assertion in the helper returns from the helper only; this check stops the remaining
    // rounds.
    if (HasFatalFailure()) return;
  }
}

TEST(OrgDigestBytesTest, AppendDigestUtf8_SameAsUtf8ToCString) {
  std::mt19937 random(7);
  // Bytes at the edges of the UTF-8 ranges: the last ASCII byte, the first and last continuation
  // bytes, leads that limit their second byte, and values that can't lead a sequence. Two out of
  // three bytes come from here, the rest from the full range.
  const unsigned char interesting[] = {0x00, 0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                       0xE0, 0xE5, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xF8, 0xFF};
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    const int length = static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) {
      bytes += static_cast<char>(random() % 3 == 0 ? random() % 256
                                                   : interesting[random() % sizeof interesting]);
    }
    // Text already in the output must survive, which shows that the decoder appends; a length of 0
    // must leave it as it is.
    std::u16string out = u"kept";
    AppendDigestUtf8(out, bytes);
    ASSERT_EQ(out, u"kept" + Utf8ToCString(bytes).str()) << round;
  }
}

}  // namespace
