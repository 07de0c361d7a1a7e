#pragma once
// "CmnConv.db" in the user's folder: the ids of the top contacts (CmnContact) and
// top chat rooms (CmnGroup). Opened, closed and cleared with the other per-user
// stores by the database manager. UI thread.

#include "core/module/IModule.h"
#include "core/sqlite/CppSQLite3DB.h"
#include "core/sqlite/IDb.h"
#include "im/cmnconv/IStorage_CmnConversation.h"

class CStorage_CmnConversation : public IStorage_CmnConversation,
                                 public IDb,
                                 public ModuleBase<CStorage_CmnConversation> {
 public:
  static constexpr char16_t kFileName[] = u"CmnConv.db";
  static constexpr int kBusyTimeoutMs = 60000;

  void Init() override;

  int Load(std::vector<CString>& contacts, std::vector<CString>& chatRooms) override;
  int Save(const std::vector<CString>& contacts, const std::vector<CString>& chatRooms) override;

  // IDb: the signed-in user's folder + "CmnConv.db".
  int Open() override;
  void Close() override;
  void Clear() override;

  // What Open does, on the given file.
  int OpenFile(const CString& path);

 private:
  CppSQLite3DB db_;
  bool open_ = false;
};
