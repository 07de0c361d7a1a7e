/*
 * Keeps rooms and their members in one SQLite file and the notice settings in another; the public
 * calls catch SQL errors, log them and, where they return a result, return 0. A room is saved as a
 * whole in one transaction and read back with a second query for its members. Notice settings are
 * loaded into notify_ by Open, so reading them needs no query, and a change goes to the file first
 * and then to the map. Room calls return 0 until Open has run. Opening, closing, clearing and
 * saving raise revision_, so a caller comparing RoomsRevision values can tell that its copy of the
 * rooms may be out of date.
 */
#include "org/group/CStorage_Group.h"

#include <set>

#include "core/log/LogSqlError.h"
#include "core/module/ModuleRegistry.h"
#include "core/sqlite/IDbManager.h"
#include "core/sqlite/StoreFileCheck.h"
#include "core/util/CsvLine.h"
#include "session/usersession/IData_UserSession.h"

namespace {

// PyFull and PyHead are lists packed into one text column each by Join. Open runs this only when
// the table is missing, so a column added here does not reach files that already exist.
constexpr char16_t kCreateRooms[] =
    u"CREATE TABLE ChatRoomV1(Id TEXT PRIMARY KEY, \t\t\t\tSubject TEXT, Desc TEXT, AdminId TEXT, "
    u"PyFull TEXT, PyHead TEXT, \t\t\t\tCreateDate INT, ModifyDate INT, CanInvite INT, CanExit INT)";
// The pair is the key, so inserting the same member twice for one room fails. Nothing links the
// rows to ChatRoomV1, which is why SaveRoom and Clear delete from both tables.
constexpr char16_t kCreateMembers[] =
    u"CREATE TABLE ChatRoomMember(GroupId TEXT, MemberId TEXT,\t\t\t\tPRIMARY KEY "
    u"(GroupId,MemberId))";
// There is no key on GroupName, so a file may hold several rows for one room. LoadMsgNotify then
// keeps the first, and the update in SetMsgNotify changes them all.
constexpr char16_t kCreateNotify[] = u"CREATE TABLE MsgNotify(GroupName TEXT, Type INT)";

CString Join(const std::vector<CString>& list) {
  CString out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += u';';
    out += list[i];
  }
  return out;
}

// Reverses Join: "a;b" gives two items. A null column and an empty text both give an empty list,
// so an empty list survives being saved and read.
void Split(const char16_t* text, std::vector<CString>& out) {
  out.clear();
  const CString s = text ? text : u"";
  if (s.IsEmpty()) return;
  ParseCsvLine(0, out, s, u';');
}

}  // namespace

void CStorage_Group::Init() {
  if (IDbManager* manager = GetModule<IDbManager>()) manager->Register(static_cast<IDb*>(this));
}

// A folder set through SetUserFolder takes precedence over the session's. The result must end with
// a separator because Open appends the file names directly: "/u/1/" leads to "/u/1/Group.db", but
// "/u/1" would lead to "/u/1Group.db".
CString CStorage_Group::UserFolder() const {
  if (userFolder_) return userFolder_();
  IData_UserSession* session = GetModule<IData_UserSession>();
  return session ? session->GetLoginInfo().UserDir : CString();
}

// Each file opens on its own: the rooms do without the notice settings' file and the
// other way round.
int CStorage_Group::Open() {
  // Close raises the revision as well, so one Open moves it by two. Only the fact that it changed
  // has meaning, not by how much.
  ++revision_;
  Close();
  const CString folder = UserFolder();
  int result = 1;
  const CString groupFile = folder + u"Group.db";
  try {
    groupDb_.openStore(groupFile.GetString());
    // In milliseconds: a statement waits up to a minute for a lock held by another connection
    // before it fails.
    groupDb_.setBusyTimeout(60000);
    // Set as soon as the file itself is open. If a table step below fails, Open returns 0 but the
    // room calls stay enabled and catch their own SQL errors.
    opened_ = true;
    if (!groupDb_.tableExists(u"ChatRoomV1")) groupDb_.execDML(kCreateRooms);
    if (!groupDb_.tableExists(u"ChatRoomMember")) groupDb_.execDML(kCreateMembers);
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
    ReportStoreNotOpen(groupFile, e.errorMessage());  // also a file opened but not writable
    result = 0;
  }
  const CString notifyFile = folder + u"UcMsgNotify.db";
  try {
    notifyDb_.openStore(notifyFile.GetString());
    notifyDb_.setBusyTimeout(60000);
    if (!notifyDb_.tableExists(u"MsgNotify")) notifyDb_.execDML(kCreateNotify);
    LoadMsgNotify();
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
    ReportStoreNotOpen(notifyFile, e.errorMessage());  // also a file opened but not writable
    result = 0;
  }
  return result;
}

void CStorage_Group::Close() {
  ++revision_;
  try {
    groupDb_.close();
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
  }
  opened_ = false;
  // A separate try, so that an error while closing the first file does not keep this one open.
  try {
    notifyDb_.close();
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
  }
}

// Empties the rooms and members only; the notice settings stay, both in the file and in notify_.
void CStorage_Group::Clear() {
  ++revision_;
  if (!opened_) return;
  try {
    groupDb_.execDML(u"DELETE FROM ChatRoomV1");
    groupDb_.execDML(u"DELETE FROM ChatRoomMember");
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
  }
}

// Has no handler of its own: errors go to the one in Open, which calls this only after making sure
// that the table exists.
void CStorage_Group::LoadMsgNotify() {
  notify_.clear();
  CppSQLite3Query q = notifyDb_.execQuery(u"SELECT GroupName, Type FROM MsgNotify");
  while (!q.eof()) {
    const char16_t* name = q.getStringField(u"GroupName");
    notify_.emplace(name ? name : u"", q.getIntField(u"Type", 0));  // the first row wins
    q.nextRow();
  }
}

// Compiled once by the caller and then run again for each room. Without an ORDER BY, the order of
// the members is not guaranteed to be the order in which they were saved.
CppSQLite3Statement CStorage_Group::MemberQuery() {
  return groupDb_.compileStatement(u"SELECT MemberId FROM ChatRoomMember WHERE GroupId = ?");
}

void CStorage_Group::ReadMembers(CppSQLite3Statement& query, const CString& roomJid,
                                 std::vector<CString>& out) {
  out.clear();
  // SQLite refuses new bindings on a statement that has been stepped and not reset, and this one
  // may still be standing on the previous room's rows.
  query.reset();
  query.bind(1, roomJid.GetString());
  CppSQLite3Query q = query.execQuery();
  while (!q.eof()) {
    const char16_t* m = q.getStringField(u"MemberId");
    out.push_back(m ? m : u"");
    q.nextRow();
  }
}

void CStorage_Group::ReadRoom(CppSQLite3Query& row, CppSQLite3Statement& members, GroupInfo& out) {
  auto text = [&](const char16_t* column) {
    const char16_t* v = row.getStringField(column);
    return CString(v ? v : u"");
  };
  out.Id = text(u"Id");
  out.Subject = text(u"Subject");
  out.Desc = text(u"Desc");
  out.AdminId = text(u"AdminId");
  Split(row.getStringField(u"PyFull"), out.PyFull);
  Split(row.getStringField(u"PyHead"), out.PyHead);
  out.CreateDate = row.getInt64Field(u"CreateDate", 0);
  out.ModifyDate = row.getInt64Field(u"ModifyDate", 0);
  out.CanInvite = row.getIntField(u"CanInvite", 0);
  out.CanExit = row.getIntField(u"CanExit", 0);
  ReadMembers(members, out.Id, out.Members);
}

// Look at the return value before using out. It is untouched when the store is closed, loses only
// its two pinyin lists when the room is not stored, and may be partly filled after an SQL error.
int CStorage_Group::GetRoom(const CString& roomJid, GroupInfo& out) {
  if (!opened_) return 0;
  out.PyFull.clear();
  out.PyHead.clear();
  try {
    CppSQLite3Statement s = groupDb_.compileStatement(u"SELECT * FROM ChatRoomV1 WHERE Id = ?");
    s.bind(1, roomJid.GetString());
    CppSQLite3Query q = s.execQuery();
    if (q.eof()) return 0;
    CppSQLite3Statement members = MemberQuery();
    ReadRoom(q, members, out);
    return 1;
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
    return 0;
  }
}

// A list cut short by an error is dropped, so 0 comes with an empty list, while 1 with an empty
// list means that no room is stored.
int CStorage_Group::GetAllRooms(std::vector<GroupInfo>& out) {
  out.clear();
  if (!opened_) return 0;
  try {
    CppSQLite3Query q = groupDb_.execQuery(u"SELECT * FROM ChatRoomV1");
    CppSQLite3Statement members = MemberQuery();  // one statement for every room
    while (!q.eof()) {
      GroupInfo room;
      ReadRoom(q, members, room);
      out.push_back(std::move(room));
      q.nextRow();
    }
    return 1;
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
    out.clear();
    return 0;
  }
}

int CStorage_Group::SaveRoom(const GroupInfo& room) {
  ++revision_;
  if (!opened_) return 0;
  try {
    // Has its own try because a failure here leaves no transaction of this method to roll back.
    groupDb_.execDML(u"BEGIN TRANSACTION");
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
    return 0;
  }
  try {
    // Deleting and inserting serves new and stored rooms alike and removes members who have left:
    // with a and b stored, saving b and c leaves b and c.
    CppSQLite3Statement del = groupDb_.compileStatement(u"DELETE FROM ChatRoomV1 WHERE Id = ?");
    del.bind(1, room.Id.GetString());
    del.execDML();
    CppSQLite3Statement delMembers =
        groupDb_.compileStatement(u"DELETE FROM ChatRoomMember WHERE GroupId = ?");
    delMembers.bind(1, room.Id.GetString());
    delMembers.execDML();
    CppSQLite3Statement ins = groupDb_.compileStatement(
        u"INSERT INTO ChatRoomV1(Id, Subject, Desc, AdminId, PyFull, PyHead, CreateDate, "
        u"ModifyDate, CanInvite, CanExit) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // Named locals keep the joined text alive until the insert has run, since bind receives raw
    // pointers into it.
    const CString pyFull = Join(room.PyFull), pyHead = Join(room.PyHead);
    ins.bind(1, room.Id.GetString());
    ins.bind(2, room.Subject.GetString());
    ins.bind(3, room.Desc.GetString());
    ins.bind(4, room.AdminId.GetString());
    ins.bind(5, pyFull.GetString());
    ins.bind(6, pyHead.GetString());
    ins.bind(7, static_cast<long long>(room.CreateDate));
    ins.bind(8, static_cast<long long>(room.ModifyDate));
    ins.bind(9, room.CanInvite);
    ins.bind(10, room.CanExit);
    ins.execDML();
    CppSQLite3Statement member = groupDb_.compileStatement(
        u"INSERT INTO ChatRoomMember(GroupId, MemberId) VALUES (?, ?)");
    // A member listed twice (an invitation that came twice) is kept once, so that the
    // room is still saved instead of failing on the member key.
    std::set<CString> written;
    for (const CString& m : room.Members) {
      if (!written.insert(m).second) continue;
      member.bind(1, room.Id.GetString());
      member.bind(2, m.GetString());
      member.execDML();
      // Makes the statement ready for the next member's bindings.
      member.reset();
    }
    groupDb_.execDML(u"COMMIT TRANSACTION");
    return 1;
  } catch (const CppSQLite3Exception& e) {
    // SQLite may already have rolled back by itself after some errors, and then this statement
    // fails too. That second error is swallowed so that the first, which tells the cause, is the
    // one logged.
    try {
      groupDb_.execDML(u"ROLLBACK TRANSACTION");
    } catch (const CppSQLite3Exception&) {
    }
    LogSqlError(e);
    return 0;
  }
}

// Type 0 is the default that GetMsgNotify reports for an unknown room, so it is not stored for a
// room without an entry. Setting 2, 2 and then 0 on a new room inserts a row, does nothing, and
// updates the row to 0.
int CStorage_Group::SetMsgNotify(const CString& roomJid, int type) {
  try {
    auto it = notify_.find(roomJid);
    if (it == notify_.end()) {
      if (type == 0) return 1;
      CppSQLite3Statement s =
          notifyDb_.compileStatement(u"INSERT INTO MsgNotify(GroupName, Type) VALUES (?, ?)");
      s.bind(1, roomJid.GetString());
      s.bind(2, type);
      s.execDML();
      // The map changes only after the statement has succeeded, so a failed write leaves the
      // earlier setting in force.
      notify_[roomJid] = type;
    } else if (it->second != type) {
      CppSQLite3Statement s =
          notifyDb_.compileStatement(u"UPDATE MsgNotify SET Type = ? WHERE GroupName = ?");
      s.bind(1, type);
      s.bind(2, roomJid.GetString());
      s.execDML();
      it->second = type;
    }
    return 1;
  } catch (const CppSQLite3Exception& e) {
    LogSqlError(e);
    return 0;
  }
}

int CStorage_Group::GetMsgNotify(const CString& roomJid) {
  auto it = notify_.find(roomJid);
  return it == notify_.end() ? 0 : it->second;
}
