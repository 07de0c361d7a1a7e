// Cards and member lists encoded ahead (OrgEncodedCards) are stored as SetMemberCard
// and SetDepartmentMembers store them: two real "Org.db" files, written each way in
// one transaction, hold the same rows in the same order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sqlite/CppSQLite3DB.h"
#include "org/storage/CStorage_Org.h"
#include "org/storage/OrgEncodedCards.h"
#include "tests/org/OrgTestSupport.h"

namespace {

OrgMember Card(const char16_t* id, const char16_t* name) {
  OrgMember m;
  m.SetId(id);
  m.SetVersion(u"1");
  m.SetNickName(name);
  m.SetPyFull(std::vector<CString>{u"zhang san", u"zhang shen"});
  m.SetPyHead(std::vector<CString>{u"zs"});
  m.SetTels(std::vector<TelEntry>{{kTelWorkCell, u"138"}, {kTelHomeVoice, u"010-1"}});
  return m;
}

struct Rows {
  std::vector<OrgMember> cards;
  std::vector<std::pair<CString, std::vector<CString>>> sections;
};

// Every row of the three tables the import writes, in storing order.
std::string Dump(const OrgTestFolder& folder) {
  CppSQLite3DB db;
  db.open(Utf8ToCString(folder.File("Org.db").string()));
  std::string out;
  for (const char16_t* sql :
       {u"SELECT rowid, Id, Version, quote(Content) FROM OrgMember ORDER BY rowid",
        u"SELECT rowid, DepartId, MemberId FROM OrgRelationship ORDER BY rowid"}) {
    CppSQLite3Query q = db.execQuery(sql);
    for (; !q.eof(); q.nextRow()) {
      for (int i = 0; i < q.numFields(); ++i) out += CStringToUtf8(CString(q.fieldValue(i))) + "|";
      out += "\n";
    }
  }
  return out;
}

std::string StoreDirectly(const Rows& rows, bool withOldRows) {
  OrgTestFolder folder;
  CStorage_Org store;
  EXPECT_EQ(store.Open(folder.Folder()), 1);
  if (withOldRows) {
    store.SetMemberCard(Card(u"b@x", u"旧"));
    store.SetDepartmentMembers(u"d1", {u"old@x"});
    store.SetDepartmentMembers(u"d9", {u"keep@x"});
  }
  store.Begin();
  for (const OrgMember& card : rows.cards) store.SetMemberCard(card);
  for (const auto& [id, members] : rows.sections) store.SetDepartmentMembers(id, members);
  store.Commit();
  store.Close();
  return Dump(folder);
}

std::string StoreEncoded(const Rows& rows, bool withOldRows) {
  OrgTestFolder folder;
  CStorage_Org store;
  EXPECT_EQ(store.Open(folder.Folder()), 1);
  if (withOldRows) {
    store.SetMemberCard(Card(u"b@x", u"旧"));
    store.SetDepartmentMembers(u"d1", {u"old@x"});
    store.SetDepartmentMembers(u"d9", {u"keep@x"});
  }
  OrgEncodedCards encoded;
  for (const OrgMember& card : rows.cards) encoded.Add(card);
  for (const auto& [id, members] : rows.sections) encoded.AddSection(id, members);
  store.Begin();
  store.ExpectBulkWrite(true);
  store.SetEncodedMemberCards(encoded);
  store.SetEncodedDepartmentMembers(encoded);
  store.Commit();
  store.ExpectBulkWrite(false);
  store.Checkpoint();
  store.Close();
  return Dump(folder);
}

TEST(OrgEncodedRowsTest, EncodedRows_StoreAsTheDirectCalls) {
  Rows rows;
  rows.cards = {Card(u"a@x", u"张三"), Card(u"b@x", u"李四"), Card(u"c@x", u"")};
  // No compact form (a control character): stored as card text.
  rows.cards.push_back(Card(u"d@x", u"bad\u0001name"));
  // The same member again: its row is updated in place.
  rows.cards.push_back(Card(u"a@x", u"张三丰"));
  rows.cards.push_back(Card(u"\u5f20@x", u"😀"));
  rows.sections = {{u"d1", {u"a@x", u"b@x", u"a@x"}},
                   {u"", {u"c@x"}},
                   {u"d2", {u"d@x", u"\u5f20@x"}},
                   {u"d1", {u"b@x"}}};
  for (bool withOldRows : {false, true}) {
    SCOPED_TRACE(withOldRows);
    const std::string direct = StoreDirectly(rows, withOldRows);
    EXPECT_FALSE(direct.empty());
    EXPECT_EQ(StoreEncoded(rows, withOldRows), direct);
  }
}

}  // namespace
