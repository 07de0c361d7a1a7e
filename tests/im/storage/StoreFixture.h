#pragma once
// A message store over a real SQLite file in a scratch folder, with the real
// dispatcher (UI thread key 2, background thread key 3) and database manager
// registered as in the program.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/dispatch/CTrdDispatcher.h"
#include "core/log/InstallRoot.h"
#include "core/log/Logger.h"
#include "core/module/ModuleRegistry.h"
#include "core/sqlite/CppSQLite3DB.h"
#include "core/sqlite/DbManager.h"
#include "core/text/LocalDateTimes.h"
#include "core/timer/CTimer.h"
#include "im/storage/CStorage_Im.h"
#include "platform/base/TextConv.h"

inline std::string U8(const CString& text) { return CStringToUtf8(text); }

// The stored time of the message, as another connection reads the file; -1 when absent.
inline int64_t TimeInFile(const CString& path, const CString& session, const CString& id) {
  CppSQLite3DB other;
  other.open(path);
  CppSQLite3Statement table =
      other.compileStatement(u"SELECT COUNT(*) AS n FROM sqlite_master WHERE name=?");
  table.bind(1, session.GetString());
  if (table.execQuery().getIntField(u"n") == 0) return -1;
  CppSQLite3Statement stmt =
      other.compileStatement(u"SELECT DateTime FROM \"" + session + u"\" WHERE Id=?");
  stmt.bind(1, id.GetString());
  CppSQLite3Query q = stmt.execQuery();
  return q.eof() ? -1 : q.getInt64Field(u"DateTime");
}

// Whether the message's "not confirmed" mark is in the file, as another connection reads it.
inline bool MarkInFile(const CString& path, const CString& id) {
  CppSQLite3DB other;
  other.open(path);
  CppSQLite3Statement stmt = other.compileStatement(
      u"SELECT COUNT(*) AS n FROM LocalInfo WHERE MsgId=? AND Key='SendFailed'");
  stmt.bind(1, id.GetString());
  CppSQLite3Query q = stmt.execQuery();
  return q.getIntField(u"n") > 0;
}

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zalvo-imstore-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
    SetInstallRoot(Utf8ToCString(folder_.string()));
    ModuleRegistry::ResetForTests();
    RegisterModule<ITrdDispatch, CTrdDispatcher>();
    RegisterModule<IDbManager, DbManager>();
    RegisterModule<IStorage_Im, CStorage_Im>();
    RegisterMore();
    GetModuleLifecycle<ITrdDispatch>()->Init();
    DrainBackgroundThread();
    store = static_cast<CStorage_Im*>(GetModule<IStorage_Im>());
    store->Init();
    path = Utf8ToCString((folder_ / "ImMsg.db").string());
    ASSERT_EQ(store->OpenFile(path), 1);
  }

  void TearDown() override {
    store->Close();
    DrainBackgroundThread();
    store->Release();
    IModule* dispatcher = GetModuleLifecycle<ITrdDispatch>();
    dispatcher->Uninit();
    dispatcher->Release();
    GetModuleLifecycle<IDbManager>()->Release();
    ModuleRegistry::ResetForTests();
    Logger::DestroyInstance();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Modules a test's store finds besides these (registered before anything starts).
  virtual void RegisterMore() {}

  // Waits until every task posted to the background thread so far has run.
  void DrainBackgroundThread();

  static ImMsg Msg(const char16_t* session, const CString& id, int64_t micros, const CString& text,
                   const char16_t* type = kItemText) {
    ImMsg msg;
    msg.Id = id;
    msg.From = u"bob@zalvo.test";
    msg.To = u"me@zalvo.test";
    msg.SessionId = session;
    msg.DateTime = TimestampToLocalDateTime(micros);
    msg.CItems.push_back(ImMsgItem{{kAttrId, id + u"-0"}, {kAttrType, type}, {kAttrText, text}});
    return msg;
  }

  static std::vector<std::string> Ids(const std::vector<ImMsg>& msgs) {
    std::vector<std::string> ids;
    for (const ImMsg& m : msgs) ids.push_back(U8(m.Id));
    return ids;
  }

  // Table names of the file, read through a connection of the test's own.
  std::vector<std::string> Tables();

  CStorage_Im* store = nullptr;
  CString path;

 private:
  std::filesystem::path folder_;
};

// The same with the timer, for the writes that wait: they wait a minute unless a test
// makes them (a call about their messages, closing the store).
class TimedStoreFixture : public StoreFixture {
 protected:
  void RegisterMore() override { RegisterModule<ITimer, CTimer>(); }
  void SetUp() override {
    StoreFixture::SetUp();
    GetModuleLifecycle<ITimer>()->Init();
    CStorage_Im::SetLaterDelay(60000);
  }
  void TearDown() override {
    store->Close();
    IModule* timer = GetModuleLifecycle<ITimer>();
    timer->Uninit();
    timer->Release();
    CStorage_Im::SetLaterDelay(50);
    StoreFixture::TearDown();
  }
};
