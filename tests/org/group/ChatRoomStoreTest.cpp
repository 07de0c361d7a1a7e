// The chat-room store against real SQLite files in a temporary folder.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QTemporaryDir>

#include "org/group/CStorage_Group.h"
#include "platform/base/TextConv.h"

namespace {

// Uses the store directly, without the module registry. SetUp leaves it closed, as the last test
// needs it that way; the others call Open themselves.
class ChatRoomStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    folder = Utf8ToCString(dir.path().toStdString() + "/");
    store = std::make_unique<CStorage_Group>();
    // The lambda reads the fixture's folder when it is called, so folder must outlive the store.
    store->SetUserFolder([this] { return folder; });
  }
  // The CREATE text SQLite keeps for a table of a file in the folder.
  std::string SchemaOf(const char* file, const char* table) {
    sqlite3* db = nullptr;
    std::string path = CStringToUtf8(folder) + file, out;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return "";
    sqlite3_stmt* s = nullptr;
    // SQLite keeps the statement as it was typed from the table name on, tabs included, so the
    // comparison notices a change in spacing.
    sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE name = ?", -1, &s, nullptr);
    sqlite3_bind_text(s, 1, table, -1, SQLITE_STATIC);
    // The text belongs to the statement and is gone after finalize, so it is copied here. A
    // missing table gives no row and an empty result.
    if (sqlite3_step(s) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
  }
  // The fields hold differing values, with CanInvite 1 and CanExit 0, so two columns read in the
  // wrong order are noticed.
  static GroupInfo Room(const CString& id) {
    GroupInfo r;
    r.Id = id;
    r.Subject = u"开发群";
    r.Desc = u"desc";
    r.AdminId = u"a@d";
    r.CreateDate = 1700000000;
    r.ModifyDate = 1700000500;
    r.CanInvite = 1;
    r.CanExit = 0;
    r.PyFull = {u"kai fa qun", u"kai fa jun"};
    r.PyHead = {u"kfq"};
    r.Members = {u"a@d", u"b@d"};
    return r;
  }

  // Members are destroyed in reverse order: the store goes first, then the path its lambda reads,
  // and the folder with the database files last.
  QTemporaryDir dir;
  CString folder;
  std::unique_ptr<CStorage_Group> store;
};

TEST_F(ChatRoomStoreTest, Open_CreatesTheTablesWithTheirExactSchemas) {
  ASSERT_EQ(store->Open(), 1);
  EXPECT_EQ(SchemaOf("Group.db", "ChatRoomV1"),
            "CREATE TABLE ChatRoomV1(Id TEXT PRIMARY KEY, \t\t\t\tSubject TEXT, Desc TEXT, AdminId "
            "TEXT, PyFull TEXT, PyHead TEXT, \t\t\t\tCreateDate INT, ModifyDate INT, CanInvite INT, "
            "CanExit INT)");
  EXPECT_EQ(SchemaOf("Group.db", "ChatRoomMember"),
            "CREATE TABLE ChatRoomMember(GroupId TEXT, MemberId TEXT,\t\t\t\tPRIMARY KEY "
            "(GroupId,MemberId))");
  EXPECT_EQ(SchemaOf("UcMsgNotify.db", "MsgNotify"),
            "CREATE TABLE MsgNotify(GroupName TEXT, Type INT)");
  store->Close();
  EXPECT_EQ(store->Open(), 1);  // existing tables are kept
}

TEST_F(ChatRoomStoreTest, SaveRoom_ReadsBackEveryFieldAndReplacesTheMemberList) {
  ASSERT_EQ(store->Open(), 1);
  // The quote would end the text early in SQL put together by hand, for the room row as well as
  // for its member rows.
  GroupInfo saved = Room(u"o'brien@riduzezezozo.d");  // a quote in the JID
  ASSERT_EQ(store->SaveRoom(saved), 1);
  GroupInfo read;
  ASSERT_EQ(store->GetRoom(saved.Id, read), 1);
  EXPECT_EQ(read.Id, saved.Id);
  EXPECT_EQ(read.Subject, saved.Subject);
  EXPECT_EQ(read.Desc, saved.Desc);
  EXPECT_EQ(read.AdminId, saved.AdminId);
  EXPECT_EQ(read.CreateDate, saved.CreateDate);
  EXPECT_EQ(read.ModifyDate, saved.ModifyDate);
  EXPECT_EQ(read.CanInvite, 1);
  EXPECT_EQ(read.CanExit, 0);
  EXPECT_EQ(read.PyFull, saved.PyFull);
  EXPECT_EQ(read.PyHead, saved.PyHead);
  EXPECT_EQ(read.Members, saved.Members);

  // Saving the same Id again must leave one room and only c@d; a@d and b@d from the first save
  // have to go.
  saved.Members = {u"c@d"};
  ASSERT_EQ(store->SaveRoom(saved), 1);
  std::vector<GroupInfo> all;
  ASSERT_EQ(store->GetAllRooms(all), 1);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Members, std::vector<CString>{u"c@d"});
}

// An invitation that arrives twice lists the member twice; the room is still saved,
// with the member once.
TEST_F(ChatRoomStoreTest, SaveRoom_MemberListedTwiceIsStoredOnce) {
  ASSERT_EQ(store->Open(), 1);
  GroupInfo room = Room(u"r@x");
  // The member table's key is the pair of GroupId and MemberId, so inserting a@d a second time
  // would break it. The save must still return 1.
  room.Members = {u"a@d", u"b@d", u"a@d"};
  ASSERT_EQ(store->SaveRoom(room), 1);
  GroupInfo read;
  ASSERT_EQ(store->GetRoom(u"r@x", read), 1);
  EXPECT_EQ(read.Members, (std::vector<CString>{u"a@d", u"b@d"}));
}

TEST_F(ChatRoomStoreTest, MsgNotify_WritesOnlyRealChangesAndSurvivesClear) {
  ASSERT_EQ(store->Open(), 1);
  struct Step {
    int type;
    int expectedRows;
    int expectedType;
  } steps[] = {{0, 0, 0}, {1, 1, 1}, {1, 1, 1}, {0, 1, 0}};
  for (const Step& s : steps) {
    EXPECT_EQ(store->SetMsgNotify(u"r@x", s.type), 1);
    EXPECT_EQ(store->GetMsgNotify(u"r@x"), s.expectedType);
    // Rows are counted through a second connection, because GetMsgNotify returns 0 both for no row
    // and for a row holding 0.
    sqlite3* db = nullptr;
    sqlite3_open((CStringToUtf8(folder) + "UcMsgNotify.db").c_str(), &db);
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM MsgNotify", -1, &q, nullptr);
    sqlite3_step(q);
    EXPECT_EQ(sqlite3_column_int(q, 0), s.expectedRows);
    sqlite3_finalize(q);
    sqlite3_close(db);
  }
  // The value must differ from the default 0, or the checks after Clear and after reopening would
  // pass with the row lost.
  store->SetMsgNotify(u"r@x", 1);
  ASSERT_EQ(store->SaveRoom(Room(u"r@x")), 1);
  // Clear empties the room data but leaves the notify settings, which are kept in a file of their
  // own.
  store->Clear();
  GroupInfo read;
  EXPECT_EQ(store->GetRoom(u"r@x", read), 0);
  EXPECT_EQ(store->GetMsgNotify(u"r@x"), 1);
  store->Close();
  ASSERT_EQ(store->Open(), 1);
  EXPECT_EQ(store->GetMsgNotify(u"r@x"), 1);  // reloaded from the file
}

TEST_F(ChatRoomStoreTest, LookUpsBeforeOpen_ReturnZero) {
  GroupInfo read;
  // Starts with one element to show that the list is emptied even when the call fails, so a caller
  // never sees stale rooms.
  std::vector<GroupInfo> all(1);
  EXPECT_EQ(store->GetRoom(u"r@x", read), 0);
  EXPECT_EQ(store->GetAllRooms(all), 0);
  EXPECT_TRUE(all.empty());
  EXPECT_EQ(store->SaveRoom(Room(u"r@x")), 0);
  EXPECT_EQ(store->GetMsgNotify(u"r@x"), 0);
}

}  // namespace
