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
#include "core/sqlite/DbManager.h"
#include "core/text/LocalDateTimes.h"
#include "im/storage/CStorage_Im.h"
#include "platform/base/TextConv.h"

inline std::string U8(const CString& text) { return CStringToUtf8(text); }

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
