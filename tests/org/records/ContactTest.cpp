/*
 * Checks how a Contact turns into vCard text and back, and how its tel lookup, extension pairs,
 * photo export and copying behave. WriteVCard is held to a fixed element order and to escaping.
 * ParseVCard is then run both on text that WriteVCard has just produced and on short hand-written
 * fragments in a table. The table fills a record with old values before each parse, since a
 * missing element keeps the value of some fields and empties others.
 */
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <filesystem>

#include "org/records/Contact.h"
#include "tests/org/OrgTestSupport.h"

namespace {

// A card with every field set, two of each list.
OrgMember FullCard() {
  OrgMember m;
  // Kind, Id and Version do not travel in the vCard text, so the round trip test expects the
  // reading record to keep its own.
  m.Kind = 1;
  m.SetId(u"zhang.san@example.com");
  m.SetVersion(u"2024-01-02T03:04:05.006Z");
  m.SetNickName(u"张三");
  m.SetPyFull({u"zhang san", u"chang san"});
  m.SetPyHead({u"zs", u"cs"});
  m.SetTels({
      {kTelWorkCell, u"13912345678"}, {kTelWorkPager, u"8001"}, {kTelHome | kTelFax, u"010-1234"}});
  // The key needs its vCARD.X-WY. prefix to survive a round trip: the writer uses only
  // CM_LONG_MOBILE as the element name, and the reader puts the prefix back.
  m.AddXField(u"vCARD.X-WY.CM_LONG_MOBILE", u"13800000000");
  m.SetEnglishName(u"Sam");
  m.SetShortMobile(u"61234");
  ContactWorkInfo& w = m.WorkInfo.Edit();
  w.OrgName = u"示例公司";
  w.OrgUnit = u"研发部";
  w.Url = u"http://example.com/~zs?a=1&b=2";
  w.FullName = u"Zhang San";
  w.Title = u"工程师";
  w.Role = u"dev";
  w.Birthday = u"1990-01-01";
  w.Note = u"签名 <b>bold</b> & \"quoted\" 'single'";
  w.PhotoExtVal = u"http://127.0.0.1/avatar/zs.png";
  w.PhotoType = u"image/png";
  w.PhotoBinVal = u"iVBORw0KGgo=";
  w.Emails = {{kEmailWork, u"zs@example.com"}, {kEmailHome | kEmailWork, u"z@home.example"}};
  return m;
}

TEST(ContactTest, WriteVCard_EmptyRecordHasFixedSkeleton) {
  Contact empty;
  // The old content shows that WriteVCard replaces the string; appending would leave it in front
  // of the card.
  CString out = u"left over";
  empty.WriteVCard(out);
  // An empty record still writes its single fields and both KEYWORD elements, while empty EMAIL
  // and TEL lists write nothing.
  EXPECT_EQ(U8(out),
            "<vCard xmlns='vcard-temp'><ORG><ORGNAME></ORGNAME><ORGUNIT></ORGUNIT></ORG>"
            "<URL></URL><FN></FN><TITLE></TITLE><NICKNAME></NICKNAME><ROLE></ROLE><BDAY></BDAY>"
            "<NOTE></NOTE><X-WY></X-WY><PHOTO><EXTVAL></EXTVAL><TYPE></TYPE><BINVAL></BINVAL>"
            "</PHOTO><CATEGORIES><KEYWORD></KEYWORD><KEYWORD></KEYWORD></CATEGORIES></vCard>");
}

TEST(ContactTest, WriteVCard_ListsInCardOrderWithFlagElements) {
  Contact c;
  c.SetPyFull({u"a b", u"c"});
  c.SetPyHead({u"ab"});
  c.SetTels({{kTelWorkCell, u"1"},
            {kTelHome | kTelWork | kTelCell | kTelVoice | kTelFax | kTelPager, u"2"}});
  c.WorkInfo.Edit().Emails = {{kEmailHome | kEmailWork, u"x@y"}};
  c.AddXField(u"NODOT", u"v");
  c.AddXField(u"vCARD.X-WY.A", u"1");
  CString out;
  c.WriteVCard(out);
  const std::string s = U8(out);
  // NODOT has no dot and keeps its whole key as the element name, while vCARD.X-WY.A gives just A.
  EXPECT_NE(s.find("<X-WY><NODOT>v</NODOT><A>1</A></X-WY>"), std::string::npos) << s;
  // The first KEYWORD is PyFull joined with commas and the second is PyHead, so only their
  // position tells them apart when read.
  EXPECT_NE(s.find("<CATEGORIES><KEYWORD>a b,c</KEYWORD><KEYWORD>ab</KEYWORD></CATEGORIES>"),
            std::string::npos);
  // The closing vCard tag in the expected text pins the lists to the end of the card, emails
  // before tels, with the flag elements in front of the address or number.
  EXPECT_NE(s.find("<EMAIL><HOME/><WORK/><USERID>x@y</USERID></EMAIL>"
                   "<TEL><WORK/><CELL/><NUMBER>1</NUMBER></TEL>"
                   "<TEL><HOME/><WORK/><CELL/><VOICE/><FAX/><PAGER/><NUMBER>2</NUMBER></TEL>"
                   "</vCard>"),
            std::string::npos)
      << s;
}

TEST(ContactTest, WriteVCard_EscapesMarkupInValues) {
  Contact c;
  c.SetNickName(u"a<b & 'c' \"d\">");
  CString out;
  c.WriteVCard(out);
  EXPECT_NE(U8(out).find("<NICKNAME>a&lt;b &amp; &apos;c&apos; &quot;d&quot;&gt;</NICKNAME>"),
            std::string::npos);
}

TEST(ContactTest, ParseVCard_RoundTripsEveryField) {
  const OrgMember written = FullCard();
  CString text;
  written.WriteVCard(text);

  OrgMember read;
  read.Kind = 7;
  read.SetId(u"kept");
  read.SetVersion(u"kept too");
  read.ParseVCard(text);

  EXPECT_EQ(read.Kind, 7);  // not part of the card
  EXPECT_EQ(read.Id(), CString(u"kept"));
  EXPECT_EQ(read.Version(), CString(u"kept too"));
  EXPECT_EQ(read.NickName(), written.NickName());
  EXPECT_EQ(read.PyFull(), written.PyFull());
  EXPECT_EQ(read.PyHead(), written.PyHead());
  EXPECT_EQ(read.Tels(), written.Tels());
  EXPECT_EQ(read.XFields(), written.XFields());
  EXPECT_EQ(read.ShortMobile(), CString(u"61234"));
  EXPECT_EQ(read.WorkInfo, written.WorkInfo);
  EXPECT_EQ(read.GetEnglishName(), CString(u"Sam"));
}

TEST(ContactTest, ParseVCard_KeepsWhiteSpaceOfValues) {
  Contact written;
  // TinyXML condenses runs of white space by default, which would turn these double spaces into
  // one and join the two lines of the note below.
  written.SetNickName(u"  张  三 ");
  written.SetPyFull({u"zhang san ", u" chang  san"});
  written.WorkInfo.Edit().Note = u"line one\n\tline two ";
  CString text;
  written.WriteVCard(text);
  Contact read;
  read.ParseVCard(text);
  EXPECT_EQ(read.NickName(), written.NickName());
  EXPECT_EQ(read.PyFull(), written.PyFull());
  EXPECT_EQ(read.WorkInfo->Note, written.WorkInfo->Note);
}

TEST(ContactTest, ParseVCard_TextWithoutElementLeavesRecord) {
  // None of these gives a whole element; the third is cut inside a closing tag. The parse must
  // give up before it changes anything, whereas a complete but empty vCard does empty the
  // nickname.
  for (const char16_t* text : {u"", u"just text", u"<vCard><NICKNAME>x</NICK"}) {
    Contact c;
    c.SetNickName(u"before");
    c.ParseVCard(text);
    EXPECT_EQ(c.NickName(), CString(u"before")) << U8(CString(text));
  }
}

// One reading rule per row: a vCard fragment and what it gives.
struct ReadCase {
  // It becomes part of the gtest name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  const char* xml;
  void (*check)(const Contact&);
};

class ContactReadTable : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ContactReadTable, ReadVCard_Rule) {
  Contact c;
  // Old values let a check tell a kept field from an emptied one, and a replaced list from one
  // that was added to.
  c.SetNickName(u"old nick");
  c.WorkInfo.Edit().OrgName = u"old org";
  c.WorkInfo.Edit().PhotoType = u"old type";
  c.WorkInfo.Edit().EnglishName = u"old english";
  // Sets the mirror without adding a pair to XFields, unlike SetShortMobile.
  c.SetShortMobileText(u"old short");
  c.SetPyFull({u"old"});
  c.SetTels({{kTelHome, u"old"}});
  c.WorkInfo.Edit().Emails = {{kEmailHome, u"old"}};
  c.SetXFields({{u"vCARD.X-WY.OLD", u"old"}});
  c.ParseVCard(Utf8ToCString(GetParam().xml));
  GetParam().check(c);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ContactReadTable,
    ::testing::Values(
        ReadCase{"MissingOrgKeepsCompany", "<vCard/>",
                 [](const Contact& c) {
                   EXPECT_EQ(c.WorkInfo->OrgName, CString(u"old org"));
                   EXPECT_TRUE(c.NickName().IsEmpty());  // a missing NICKNAME empties it
                 }},
        ReadCase{"MissingPhotoKeepsPhoto", "<vCard><NICKNAME>n</NICKNAME></vCard>",
                 [](const Contact& c) { EXPECT_EQ(c.WorkInfo->PhotoType, CString(u"old type")); }},
        ReadCase{"PhotoWithoutTypeEmptiesType", "<vCard><PHOTO><EXTVAL>u</EXTVAL></PHOTO></vCard>",
                 [](const Contact& c) {
                   // A PHOTO that is present empties the old type when it has no TYPE child; a
                   // missing PHOTO keeps it.
                   EXPECT_TRUE(c.WorkInfo->PhotoType.IsEmpty());
                   EXPECT_EQ(c.WorkInfo->PhotoExtVal, CString(u"u"));
                 }},
        ReadCase{"MissingXwyKeepsMirrorsButEmptiesPairs", "<vCard/>",
                 [](const Contact& c) {
                   EXPECT_TRUE(c.XFields().empty());
                   EXPECT_EQ(c.WorkInfo->EnglishName, CString(u"old english"));
                   EXPECT_EQ(c.ShortMobile(), CString(u"old short"));
                 }},
        ReadCase{"EmptyEnglishNameAddsNoPair",
                 "<vCard><X-WY><ENGLISHNAME></ENGLISHNAME><CU_SHORT_FIXED>5</CU_SHORT_FIXED>"
                 "</X-WY></vCard>",
                 [](const Contact& c) {
                   // The empty ENGLISHNAME adds no pair but still empties its mirror. The short
                   // mobile has no element in this X-WY and is emptied too, although it would be
                   // kept if X-WY itself were missing.
                   ASSERT_EQ(c.XFields().size(), 1u);
                   EXPECT_EQ(c.XFields()[0].first, CString(u"vCARD.X-WY.CU_SHORT_FIXED"));
                   EXPECT_EQ(c.XFields()[0].second, CString(u"5"));
                   EXPECT_TRUE(c.WorkInfo->EnglishName.IsEmpty());
                   EXPECT_TRUE(c.ShortMobile().IsEmpty());
                 }},
        ReadCase{"PinyinDropsEmptyPieces",
                 "<vCard><CATEGORIES><KEYWORD>,zhang san,,chang san,</KEYWORD>"
                 "<KEYWORD>zs</KEYWORD></CATEGORIES></vCard>",
                 [](const Contact& c) {
                   // Splitting ",zhang san,,chang san," at the commas gives five pieces, of which
                   // the first, third and last are empty and dropped. Spaces inside a piece stay.
                   EXPECT_EQ(c.PyFull(), (std::vector<CString>{u"zhang san", u"chang san"}));
                   EXPECT_EQ(c.PyHead(), (std::vector<CString>{u"zs"}));
                 }},
        ReadCase{"NoCategoriesEmptiesPinyin", "<vCard/>",
                 [](const Contact& c) { EXPECT_TRUE(c.PyFull().empty()); }},
        ReadCase{"TelFlagsAddUp",
                 "<vCard><TEL><PAGER/><WORK/><NUMBER>8001</NUMBER></TEL><TEL><NUMBER>9</NUMBER>"
                 "</TEL></vCard>",
                 [](const Contact& c) {
                   ASSERT_EQ(c.Tels().size(), 2u);
                   // The flags are summed whatever their order, here PAGER and WORK to 0x802, and
                   // a TEL without flags gets kind 0.
                   EXPECT_EQ(c.Tels()[0], (TelEntry{0x802, u"8001"}));
                   EXPECT_EQ(c.Tels()[1], (TelEntry{0, u"9"}));
                 }},
        ReadCase{"EmailWithoutUserId", "<vCard><EMAIL><WORK/></EMAIL></vCard>",
                 [](const Contact& c) {
                   ASSERT_EQ(c.WorkInfo->Emails.size(), 1u);
                   EXPECT_EQ(c.WorkInfo->Emails[0], (EmailEntry{kEmailWork, u""}));
                 }},
        ReadCase{"ChildStartingWithElementReadsEmpty",
                 "<vCard><NICKNAME><b>x</b></NICKNAME></vCard>",
                 [](const Contact& c) { EXPECT_TRUE(c.NickName().IsEmpty()); }},
        ReadCase{"ChineseAndEntitiesDecoded",
                 "<vCard><NICKNAME>李&amp;四</NICKNAME><NOTE>&lt;x&gt;</NOTE></vCard>",
                 [](const Contact& c) {
                   EXPECT_EQ(c.NickName(), CString(u"李&四"));
                   EXPECT_EQ(c.WorkInfo->Note, CString(u"<x>"));
                 }}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(ContactTest, GetTels_MaskNeedsEveryBit) {
  Contact c;
  c.SetTels({{kTelPager, u"pager only"},
            {kTelWorkPager, u"work pager"},
            {kTelWorkPager | kTelVoice, u"more bits"},
            {kTelWorkCell, u"mobile"}});
  std::vector<CString> out = {u"stale"};
  // An entry matches when its kind has both bits of 0x802, pager and work. "pager only" and
  // "mobile" share just one bit each and drop out, while the extra voice bit does no harm. The
  // stale entry must be gone as well.
  c.GetTels(0x802, out);
  EXPECT_EQ(out, (std::vector<CString>{u"work pager", u"more bits"}));
}

TEST(ContactTest, XFields_SetterKeepsOnePairAndMirror) {
  Contact c;
  c.AddXField(kXFieldShortMobile, u"dup");
  c.AddXField(kXFieldShortMobile, u"dup2");
  c.SetShortMobile(u"1");
  c.SetShortMobile(u"2");
  int count = 0;
  for (const XField& f : c.XFields()) count += f.first == kXFieldShortMobile;
  EXPECT_EQ(count, 1);
  EXPECT_EQ(c.GetShortMobile(), CString(u"2"));
  EXPECT_EQ(c.ShortMobile(), CString(u"2"));
  c.RemoveXField(kXFieldShortMobile);
  // GetShortMobile reads the pair and ShortMobile reads the mirror, so the two differ once the
  // pair is removed.
  EXPECT_TRUE(c.GetShortMobile().IsEmpty());
  EXPECT_EQ(c.ShortMobile(), CString(u"2"));  // the mirror is the setter's business
}

TEST(ContactTest, SavePhoto_WritesDecodedBytesOrNothing) {
  OrgTestFolder folder;
  Contact c;
  const CString path = Utf8ToCString(folder.File("photo.bin").string());
  EXPECT_EQ(c.SavePhoto(path), 0);
  EXPECT_FALSE(std::filesystem::exists(folder.File("photo.bin")));

  c.WorkInfo.Edit().PhotoBinVal = u"AAEC\r\n/w==";  // 00 01 02 FF with a line break inside
  // AAEC decodes to 00 01 02 and /w== to the single byte FF; the line break between them is
  // skipped.
  EXPECT_EQ(c.SavePhoto(path), 1);
  // The length is given because the expected bytes start with a zero, where a plain C string would
  // already end.
  EXPECT_EQ(ReadBytes(folder.File("photo.bin")), std::string("\x00\x01\x02\xff", 4));

  EXPECT_EQ(c.SavePhoto(Utf8ToCString(folder.File("no/such/folder.bin").string())), 0);
}

TEST(ContactTest, OrgMember_CopiesDepartmentsWithCard) {
  OrgMember a = FullCard();
  a.DepartmentIds = {u"d1", u"d2"};
  OrgMember b = a;
  EXPECT_EQ(b, a);
  Contact& asContact = b;
  EXPECT_EQ(asContact.NickName(), a.NickName());
}

}  // namespace
