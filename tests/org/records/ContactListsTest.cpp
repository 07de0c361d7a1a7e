// The member card's packed lists and its out-of-line company data: values in equal
// values out, comparison by contents, deep copies, and an empty box that reads as an
// empty ContactWorkInfo.
#include <gtest/gtest.h>

#include <vector>

#include "org/records/Contact.h"

namespace {

TEST(TelList, KeepsKindsAndNumbers) {
  const std::vector<TelEntry> tels = {{kTelWorkCell, u"13912345678"},
                                      {0, u""},
                                      {kTelHome | kTelFax | 0x10000, u"010-1234"},
                                      {-1, u"分机"}};
  TelList list(tels);
  ASSERT_EQ(list.size(), tels.size());
  for (size_t i = 0; i < tels.size(); ++i) EXPECT_EQ(list[i], tels[i]) << i;
  EXPECT_EQ(list, tels);
  EXPECT_EQ(list.ToVector(), tels);
  EXPECT_EQ(list, TelList(tels));
  EXPECT_FALSE(list == (TelList{{kTelWorkCell, u"13912345678"}}));
  // Same number, other kind.
  EXPECT_FALSE((TelList{{kTelWorkCell, u"1"}}) == (TelList{{kTelWorkVoice, u"1"}}));

  TelList copy = list;
  copy.Set(1, TelEntry{kTelWorkVoice, u"8001"});
  copy.push_back(TelEntry{kTelWorkPager, u"6001"});
  EXPECT_EQ(copy[1], (TelEntry{kTelWorkVoice, u"8001"}));
  EXPECT_EQ(copy[4], (TelEntry{kTelWorkPager, u"6001"}));
  EXPECT_EQ(copy[0], tels[0]);
  EXPECT_EQ(list, tels);  // the source is untouched
  EXPECT_THROW(copy.at(5), std::out_of_range);
  copy.clear();
  EXPECT_TRUE(copy.empty());
}

TEST(XFieldList, KeysWithAndWithoutThePrefix) {
  const std::vector<XField> fields = {{u"vCARD.X-WY.TEL_MOBILE_SHORT", u"6001"},
                                      {u"SHORT", u"no prefix"},
                                      {u"vCARD.X-WY.", u"bare prefix"},
                                      {u"vCARD.X-WY.CM", u""},
                                      {u"vCARD.X-WY.ENGLISHNAME", u"第二"}};
  XFieldList list(fields);
  ASSERT_EQ(list.size(), fields.size());
  for (size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(list[i], fields[i]) << i;
  EXPECT_EQ(list, fields);
  EXPECT_EQ(list.Find(u"vCARD.X-WY.TEL_MOBILE_SHORT"), CString(u"6001"));
  EXPECT_EQ(list.Find(u"SHORT"), CString(u"no prefix"));
  // The prefix is not dropped from the key that is looked for.
  EXPECT_TRUE(list.Find(u"TEL_MOBILE_SHORT").IsEmpty());
  EXPECT_TRUE(list.Find(u"vCARD.X-WY.SHORT").IsEmpty());
  EXPECT_EQ(list.Find(u"vCARD.X-WY."), CString(u"bare prefix"));
  // A prefixed key and its bare name are different fields.
  EXPECT_FALSE((XFieldList{{u"vCARD.X-WY.A", u"1"}}) == (XFieldList{{u"A", u"1"}}));

  XFieldList copy = list;
  copy.Remove(u"vCARD.X-WY.ENGLISHNAME");
  copy.emplace_back(u"vCARD.X-WY.ENGLISHNAME", u"Sam");
  EXPECT_EQ(copy.size(), fields.size());
  EXPECT_EQ(copy[fields.size() - 1].second, CString(u"Sam"));
  EXPECT_EQ(list, fields);
}

TEST(ValueBox, EmptyReadsAsEmptyAndWritingMakesTheBlock) {
  ValueBox<ContactWorkInfo> box;
  EXPECT_FALSE(box.HasBlock());
  EXPECT_TRUE(box.IsEmpty());
  EXPECT_TRUE(box->Title.IsEmpty());
  EXPECT_EQ(*box, ContactWorkInfo());
  box.Edit().Title = u"经理";
  EXPECT_TRUE(box.HasBlock());
  EXPECT_EQ(box->Title, CString(u"经理"));

  ValueBox<ContactWorkInfo> copy = box;
  copy.Edit().Title = u"CTO";
  EXPECT_EQ(box->Title, CString(u"经理"));  // a deep copy
  EXPECT_FALSE(copy == box);
  copy = box;
  EXPECT_EQ(copy, box);

  // Edited back to empty: equal to a box that never had a block, and gives it back.
  box.Edit().Title.Empty();
  EXPECT_EQ(box, ValueBox<ContactWorkInfo>());
  EXPECT_TRUE(box.IsEmpty());
  box.Compact();
  EXPECT_FALSE(box.HasBlock());
  // Assigning an empty value keeps no block; copying one neither.
  copy = ContactWorkInfo();
  EXPECT_FALSE(copy.HasBlock());
  ContactWorkInfo emailOnly;
  emailOnly.Emails = {{kEmailWork, u"a@x"}};
  copy = emailOnly;
  EXPECT_TRUE(copy.HasBlock());
  EXPECT_EQ(copy->Emails, emailOnly.Emails);
}

TEST(Contact, CopiesAndComparesByValue) {
  OrgMember a;
  a.SetId(u"a@x");
  a.SetPyFull({u"zhang san", u"chang san"});
  a.SetPyHead({u"zs"});
  a.SetTels({{kTelWorkCell, u"139"}});
  a.SetShortMobile(u"6001");
  a.WorkInfo.Edit().Note = u"签名";
  a.DepartmentIds = {u"d1", u"d2"};
  OrgMember b = a;
  EXPECT_EQ(a, b);
  for (auto change : std::vector<void (*)(OrgMember&)>{
           [](OrgMember& m) { m.SetPyFull({u"zhang san"}); },
           [](OrgMember& m) { m.SetPyHead({}); },
           [](OrgMember& m) {
             std::vector<TelEntry> tels = m.Tels();
             tels[0] = TelEntry{kTelWorkVoice, u"139"};
             m.SetTels(tels);
           },
           [](OrgMember& m) { m.SetEnglishName(u"Sam"); },
           [](OrgMember& m) { m.WorkInfo.Edit().Note.Empty(); },
           [](OrgMember& m) { m.DepartmentIds.Erase(u"d2"); },
       }) {
    OrgMember c = a;
    change(c);
    EXPECT_FALSE(c == a);
    EXPECT_EQ(a, b);
  }
  // A card whose company data was emptied equals one that never had any.
  OrgMember emptied = a, never = a;
  emptied.WorkInfo.Edit() = ContactWorkInfo();
  never.WorkInfo = ValueBox<ContactWorkInfo>();
  EXPECT_EQ(emptied, never);
}

}  // namespace
