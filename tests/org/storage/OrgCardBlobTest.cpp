// The compact stored form of member cards: it gives back exactly the XML text that
// WriteVCard writes and exactly the record that ReadVCard reads from that text, and
// a card it cannot promise that for is kept as text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "org/storage/OrgCardBlob.h"
#include "tests/org/storage/OrgStoreFixture.h"

namespace {

// A typical directory card: names, pinyin, phones and a short number, with nothing that the XML
// form would alter. Other tests rely on it having a compact form.
OrgMember DigestCard() {
  OrgMember m;
  m.SetId(u"wang@example.org");
  m.SetVersion(u"1");
  m.SetNickName(u"王伟");
  m.SetPyFull({u"wang wei", u"", u"wang wei2"});  // the digest keeps empty pieces
  m.SetPyHead({u"ww"});
  m.SetTels({{kTelWorkCell, u"13800000001"}, {kTelWorkVoice, u"010-1234"}});
  m.SetShortMobile(u"6601");
  return m;
}

// Fills nearly every kind of field, with values chosen to be awkward for XML: ampersands, angle
// brackets, quotes and commas. All of them still survive the text form unchanged, so the card must
// have a compact form as well.
OrgMember FullCard() {
  OrgMember m;
  m.Kind = 1;
  m.SetId(u"li@example.org");
  m.SetVersion(u"2024-01-01");
  m.SetNickName(u"O'Brien & <Co> \"x\"");
  ContactWorkInfo& w = m.WorkInfo.Edit();
  w.OrgName = u"公司";
  w.OrgUnit = u"研发部";
  w.Url = u"http://example.org/?a=1&b=2";
  w.FullName = u"Li Lei";
  w.Title = u"经理";
  w.Role = u"r";
  w.Birthday = u"1990-01-01";
  w.Note = u"a note, with commas";
  w.PhotoExtVal = u"http://files/p.png";
  w.PhotoType = u"image/png";
  w.PhotoBinVal = u"iVBORw0KGgo=";
  // The types here and in the phones are not just the plain constants: extra bits are or-ed in,
  // and one phone has type 0. The compact form has to give the same types as reading the text
  // does.
  w.Emails = {{kEmailWork, u"li@example.org"}, {kEmailHome | 0x40, u"li@home.org"}};
  m.SetTels({{kTelHome | kTelFax | 0x10000, u"1"}, {0, u"2"}});
  // The list covers a known name, an unknown one, an empty value, a name without the usual prefix
  // and the same name twice. Order and repetition have to come back as they do from the text.
  m.SetXFields({{u"vCARD.X-WY.CU_LONG_MOBILE", u"186"},
               {u"vCARD.X-WY.MY_OWN-FIELD", u"v"},
               {u"vCARD.X-WY.EMPTY", u""},
               {u"SHORT", u"no prefix"},
               {u"vCARD.X-WY.ENGLISHNAME", u"Lei"},
               {u"vCARD.X-WY.ENGLISHNAME", u"second"}});
  // These two values are set apart from the extension list, so the card may differ from what its
  // own text reads back as. The round trip is therefore compared with the reread record and not
  // with this one.
  m.SetShortMobileText(u"not in the fields");
  w.EnglishName = u"not in the fields either";
  m.SetPyFull({u"li lei"});
  return m;
}

OrgMember EmptyCard() {
  OrgMember m;
  m.SetId(u"e@example.org");
  return m;
}

// What the loader has always made of a stored text: a fresh record read from it.
OrgMember ReadBack(const CString& text) {
  OrgMember m;
  m.ParseVCard(text);
  return m;
}

TEST(OrgCardBlobTest, RoundTrip_GivesWriteVCardTextAndReadVCardRecord) {
  for (const OrgMember& card : {DigestCard(), FullCard(), EmptyCard()}) {
    SCOPED_TRACE(U8(card.Id()));
    std::string blob;
    ASSERT_TRUE(EncodeOrgCardBlob(card, blob));
    CString written, text;
    card.WriteVCard(written);
    ASSERT_TRUE(OrgCardBlobToText(blob, text));
    EXPECT_EQ(U8(text), U8(written));
    OrgMember decoded;
    ASSERT_TRUE(DecodeOrgCardBlob(blob, decoded));
    // The expected record comes from the text, not from the original card, because a stored row
    // must load the same in either form. The size check that follows compares bytes: a text of
    // 1000 UTF-16 units takes 2000 bytes, so its blob must stay under 500.
    EXPECT_EQ(decoded, ReadBack(written));
    // Far smaller than the text it stands for.
    EXPECT_LT(blob.size() * 4, written.str().size() * 2);
  }
}

TEST(OrgCardBlobTest, ValuesTheXmlWouldChange_HaveNoCompactForm) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*change)(OrgMember&);
  };
  const Case cases[] = {
      {"line break", [](OrgMember& m) { m.SetNickName(u"a\nb"); }},
      {"tab", [](OrgMember& m) { m.WorkInfo.Edit().Note = u"a\tb"; }},
      {"leading space", [](OrgMember& m) { m.WorkInfo.Edit().Title = u" a"; }},
      {"trailing space", [](OrgMember& m) { m.SetPyHead({u"a "}); }},
      {"doubled space", [](OrgMember& m) { m.WorkInfo.Edit().FullName = u"a  b"; }},
      {"lone surrogate", [](OrgMember& m) { m.SetNickName(CString(std::u16string(1, 0xD800))); }},
      {"pair outside the BMP", [](OrgMember& m) { m.SetNickName(u"\U0001F600"); }},
      {"byte order mark", [](OrgMember& m) { m.SetNickName(u"\uFEFFa"); }},
      {"extension named by a digit", [](OrgMember& m) { m.AddXField(u"vCARD.X-WY.1A", u"v"); }},
      {"extension without a name", [](OrgMember& m) { m.AddXField(u"vCARD.X-WY.", u"v"); }},
      {"extension value", [](OrgMember& m) { m.AddXField(u"vCARD.X-WY.A", u"\r"); }},
      {"e-mail",
       [](OrgMember& m) {
         m.WorkInfo.Edit().Emails = {{1, u"a\x01"}};
       }},
      {"phone",
       [](OrgMember& m) {
         m.SetTels({{1, u"1 "}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh card for every case means that the single change is the reason for the refusal, as
    // the unchanged card encodes.
    OrgMember card = DigestCard();
    c.change(card);
    std::string blob;
    EXPECT_FALSE(EncodeOrgCardBlob(card, blob));
  }
}

TEST(OrgCardBlobTest, DamagedBytes_FailWithoutTouchingTheRecord) {
  std::string blob;
  ASSERT_TRUE(EncodeOrgCardBlob(FullCard(), blob));
  std::vector<std::string> damaged = {"", std::string(1, '\x02'), blob.substr(0, blob.size() / 2),
                                      blob + "x"};
  // A length running past the end.
  damaged.push_back(blob.substr(0, 1) + "\xff\xff\xff\x0f" + blob.substr(2));
  // The inputs are no bytes, a lone byte, the first half, one byte too many, and a false length.
  // In the last, ff ff ff 0f replaces the second byte and reads, in groups of seven bits, as 2^25
  // - 1 = 33554431, far beyond the data.
  for (const std::string& bytes : damaged) {
    SCOPED_TRACE(bytes.size());
    OrgMember record = EmptyCard();
    EXPECT_FALSE(DecodeOrgCardBlob(bytes, record));
    // Failure is all or nothing for the record: it must equal the card it started as, even when
    // some fields were readable. The text conversion differs and empties its output.
    EXPECT_EQ(record, EmptyCard());
    CString text = u"old";
    EXPECT_FALSE(OrgCardBlobToText(bytes, text));
    EXPECT_TRUE(text.IsEmpty());
  }
}

using OrgCardStoreTest = OrgStoreFixture;

TEST_F(OrgCardStoreTest, SetMemberCard_ReadsBackAsItsTextEverywhere) {
  const OrgMember plain = DigestCard();
  OrgMember odd = FullCard();
  // The doubled space rules out the compact form, so this card is stored as text while the plain
  // one goes in as a blob. The test then covers both kinds of row in one table.
  odd.SetNickName(u"two  spaces");
  for (const OrgMember* card : std::initializer_list<const OrgMember*>{&plain, &odd})
    ASSERT_EQ(store.SetMemberCard(*card), 1);

  for (const OrgMember* card : std::initializer_list<const OrgMember*>{&plain, &odd}) {
    CString written, version, content;
    card->WriteVCard(written);
    ASSERT_EQ(store.GetMember(card->Id(), version, content), 1);
    EXPECT_EQ(U8(version), U8(card->Version()));
    EXPECT_EQ(U8(content), U8(written));
  }
  std::vector<OrgMemberRow> rows;
  ASSERT_EQ(store.GetAllMembers(rows), 2);
  for (const OrgMemberRow& row : rows) {
    // GetAllMembers converts compact rows to text and leaves Card empty, so its callers need not
    // know about the two forms. VisitMemberRows below hands out the row as it is stored, with
    // either Card or Content filled.
    EXPECT_TRUE(row.Card.empty());
    EXPECT_EQ(ReadBack(row.Content).NickName(), row.Id == plain.Id() ? plain.NickName() : odd.NickName());
  }
  // The loader's rows: the plain card compact, the other as text.
  int compact = 0, text = 0;
  store.VisitMemberRows([&](OrgMemberRow& row) {
    compact += !row.Card.empty() && row.Content.IsEmpty();
    text += row.Card.empty() && !row.Content.IsEmpty();
  });
  EXPECT_EQ(compact, 1);
  EXPECT_EQ(text, 1);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM OrgMember WHERE typeof(Content)='blob'"), 1);
}

TEST_F(OrgCardStoreTest, SetMemberCard_UpdatesTheRowInPlace) {
  OrgMember card = DigestCard();
  ASSERT_EQ(store.SetMember(u"first@example.org", u"1", u"<vCard/>"), 1);
  // The row begins as text, becomes compact through SetMemberCard and ends as text again. It is
  // found by its id each time, so the table stays at two rows.
  ASSERT_EQ(store.SetMember(card.Id(), u"old", u"<vCard><NICKNAME>x</NICKNAME></vCard>"), 1);
  card.SetNickName(u"新");
  card.SetVersion(u"3");
  ASSERT_EQ(store.SetMemberCard(card), 1);
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM OrgMember"), 2);
  std::vector<OrgMemberRow> rows;
  store.GetAllMembers(rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(U8(rows[1].Id), "wang@example.org");  // kept its place
  EXPECT_EQ(U8(rows[1].Version), "3");
  EXPECT_EQ(U8(ReadBack(rows[1].Content).NickName()), "新");
  // And back to text through the plain SetMember.
  ASSERT_EQ(store.SetMember(card.Id(), u"4", u"<vCard/>"), 1);
  // The content must be the new text and not the earlier card, so SetMember has to replace the
  // compact bytes completely.
  CString version, content;
  store.GetMember(card.Id(), version, content);
  EXPECT_EQ(U8(content), "<vCard/>");
}

// A member table without its unique Id (not one this store made) cannot take the
// one-statement update-or-insert: the cards go in as text, as SetMember writes them.
TEST(OrgCardStoreOldTableTest, SetMemberCard_WithoutUniqueIdStoresText) {
  OrgTestFolder folder;
  {
    CppSQLite3DB db;
    db.open(Utf8ToCString(folder.File("Org.db").string()));
    // The table is made before Open and has no UNIQUE on Id, which SQLite needs for an insert that
    // turns into an update on conflict. Open keeps the table as it finds it.
    db.execDML(u"CREATE TABLE OrgMember(Id TEXT, Version TEXT, Content TEXT)");
  }
  CStorage_Org store;
  ASSERT_EQ(store.Open(folder.Folder()), 1);
  const OrgMember card = DigestCard();
  ASSERT_EQ(store.SetMemberCard(card), 1);
  // No constraint stops a second row here, so the store itself has to replace the earlier one; the
  // single row below shows that it does.
  ASSERT_EQ(store.SetMemberCard(card), 1);
  std::vector<OrgMemberRow> rows;
  ASSERT_EQ(store.GetAllMembers(rows), 1);
  CString written;
  card.WriteVCard(written);
  EXPECT_EQ(U8(rows[0].Content), U8(written));
}

TEST_F(OrgCardStoreTest, NewFile_StoresTextAsUtf8) {
  // SQLite fixes the text encoding when a database is created, so it has to be right from the
  // first write. Counting the matching row turns the encoding's name into a number that Scalar can
  // return.
  EXPECT_EQ(Scalar(u"SELECT COUNT(*) FROM pragma_encoding WHERE encoding='UTF-8'"), 1);
}

}  // namespace
