// Cards decoded one after another on one thread (as the directory load does) each
// come out as their own text reads: nothing of an earlier card (its extension fields,
// phones, e-mails, a long value) carries over into a later one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "org/storage/OrgCardBlob.h"
#include "tests/org/storage/OrgStoreFixture.h"

namespace {

OrgMember ManyFields() {
  OrgMember m;
  m.SetId(u"many@example.org");
  m.SetNickName(u"许多");
  std::vector<CString> pinyin;
  for (int i = 0; i < 40; ++i) pinyin.push_back(CString(u"xu duo") + CString(std::to_string(i)));
  m.SetPyFull(pinyin);
  m.SetPyHead({u"xd", u"", u"xd2"});
  std::vector<TelEntry> tels;
  for (int i = 0; i < 30; ++i)
    tels.push_back({i % 2 ? kTelWorkCell : kTelWorkPager, CString(std::to_string(13800000000LL + i))});
  m.SetTels(tels);
  for (int i = 0; i < 25; ++i)
    m.AddXField(CString(u"vCARD.X-WY.FIELD_") + CString(std::to_string(i)), CString(std::to_string(i)));
  m.AddXField(u"vCARD.X-WY.CM_LONG_MOBILE", u"139");
  m.SetShortMobile(u"6601");
  m.SetEnglishName(u"Many");
  ContactWorkInfo& w = m.WorkInfo.Edit();
  w.Emails = {{kEmailWork, u"a@x"}, {kEmailHome, u"b@x"}, {kEmailWork, u"c@x"}};
  w.Title = u"职位";
  return m;
}

OrgMember LongTexts() {
  OrgMember m;
  m.SetId(u"long@example.org");
  m.SetNickName(CString(std::u16string(5000, u'长')));
  m.SetPyFull({CString(std::u16string(70000, u'c'))});  // past a two-byte length
  m.SetTels({{kTelWorkCell, CString(std::u16string(300, u'9'))}});
  ContactWorkInfo& w = m.WorkInfo.Edit();
  w.PhotoBinVal = CString(std::u16string(200000, u'A'));
  w.Note = CString(std::u16string(9000, u'n'));
  return m;
}

OrgMember Plain() {
  OrgMember m;
  m.SetId(u"plain@example.org");
  m.SetNickName(u"A");
  m.SetTels({{kTelWorkCell, u"1"}});
  return m;
}

OrgMember Empty() {
  OrgMember m;
  m.SetId(u"empty@example.org");
  return m;
}

OrgMember OrgCardDecodeSequenceReadBack(const Contact& card) {
  CString text;
  card.WriteVCard(text);
  OrgMember m;
  m.ParseVCard(text);
  return m;
}

TEST(OrgCardDecodeSequenceTest, EachCardReadsAsItsOwnText) {
  // Big before small and small before big, twice over.
  const std::vector<OrgMember> order = {ManyFields(), Plain(), LongTexts(), Empty(),
                                        ManyFields(), Empty(), LongTexts(), Plain()};
  for (const OrgMember& card : order) {
    SCOPED_TRACE(U8(card.Id()));
    std::string blob;
    ASSERT_TRUE(EncodeOrgCardBlob(card, blob));
    OrgMember decoded;
    ASSERT_TRUE(DecodeOrgCardBlob(blob, decoded));
    EXPECT_EQ(decoded, OrgCardDecodeSequenceReadBack(card));
    EXPECT_EQ(decoded.XFields().size(), card.XFields().size());
    EXPECT_EQ(decoded.Tels().size(), card.Tels().size());
    EXPECT_EQ(decoded.WorkInfo->Emails.size(), card.WorkInfo->Emails.size());
  }
}

TEST(OrgCardDecodeSequenceTest, AFailedCardLeavesTheNextOneWhole) {
  std::string many, plain;
  ASSERT_TRUE(EncodeOrgCardBlob(ManyFields(), many));
  ASSERT_TRUE(EncodeOrgCardBlob(Plain(), plain));
  OrgMember broken = Empty();
  // Cut inside the phones: the extension fields were read before the failure.
  EXPECT_FALSE(DecodeOrgCardBlob(std::string_view(many).substr(0, many.size() - 5), broken));
  EXPECT_EQ(broken, Empty());
  OrgMember decoded;
  ASSERT_TRUE(DecodeOrgCardBlob(plain, decoded));
  EXPECT_EQ(decoded, OrgCardDecodeSequenceReadBack(Plain()));
}

TEST(OrgCardDecodeSequenceTest, AHugeCountOnlyFails) {
  // Version, nine empty values, then an extension count of 2^32 - 1 and nothing after.
  std::string bytes(1, static_cast<char>(kOrgCardBlobVersion));
  bytes += std::string(9, '\0');
  bytes += "\xff\xff\xff\xff\x0f";
  OrgMember record = Empty();
  EXPECT_FALSE(DecodeOrgCardBlob(bytes, record));
  EXPECT_EQ(record, Empty());
}

}  // namespace
