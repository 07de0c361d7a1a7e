#pragma once
// "Group.db" (rooms and members) and "UcMsgNotify.db" (notice settings) in the
// user's folder, opened, closed and cleared by the database manager. UI thread.

#include <functional>
#include <map>

#include "core/module/IModule.h"
#include "core/sqlite/CppSQLite3DB.h"
#include "core/sqlite/IDb.h"
#include "org/group/IStorage_Group.h"

class CStorage_Group : public IStorage_Group, public IDb, public ModuleBase<CStorage_Group> {
 public:
  void Init() override;

  int GetRoom(const CString& roomJid, GroupInfo& out) override;
  int GetAllRooms(std::vector<GroupInfo>& out) override;
  int SaveRoom(const GroupInfo& room) override;
  int SetMsgNotify(const CString& roomJid, int type) override;
  int GetMsgNotify(const CString& roomJid) override;
  uint64_t RoomsRevision() override { return revision_; }

  int Open() override;
  void Close() override;
  void Clear() override;

  // Tests and benchmarks open the store in a folder of their own (ends with "/").
  void SetUserFolder(std::function<CString()> folder) { userFolder_ = std::move(folder); }
  bool IsOpened() const { return opened_; }

 private:
  CString UserFolder() const;
  CppSQLite3Statement MemberQuery();
  void ReadRoom(CppSQLite3Query& row, CppSQLite3Statement& members, GroupInfo& out);
  void ReadMembers(CppSQLite3Statement& query, const CString& roomJid, std::vector<CString>& out);
  void LoadMsgNotify();

  CppSQLite3DB groupDb_;
  CppSQLite3DB notifyDb_;
  bool opened_ = false;
  std::map<CString, int> notify_;
  std::function<CString()> userFolder_;
  uint64_t revision_ = 1;
};
