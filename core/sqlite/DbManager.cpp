#include "core/sqlite/DbManager.h"

#include <algorithm>

#include "core/log/Log.h"

namespace {

DbManager::SessionBinder g_sessionBinder = nullptr;

}  // namespace

void DbManager::SetSessionBinder(SessionBinder binder) { g_sessionBinder = binder; }

void DbManager::Init() {
  if (g_sessionBinder) g_sessionBinder(this);
}

void DbManager::Register(IDb* db) { stores_.push_back(db); }

void DbManager::Unregister(IDb* db) {
  auto it = std::find(stores_.begin(), stores_.end(), db);
  if (it != stores_.end()) stores_.erase(it);
}

int DbManager::Open() {
  ForgetStoreProblems();  // each opening says again what is wrong
  const std::vector<IDb*> stores = stores_;  // a store may unregister while opening
  int failed = 0;
  for (std::size_t i = 0; i < stores.size(); ++i) {
    if (stores[i]->Open() != 1) {
      ++failed;
      LogPrint(u"DbManager: store %d of %d failed to open", static_cast<int>(i + 1),
               static_cast<int>(stores.size()));
    }
  }
  return failed == 0 ? 1 : 0;
}

void DbManager::Close() {
  const std::vector<IDb*> stores = stores_;
  for (IDb* db : stores) db->Close();
}

void DbManager::Clear() {
  const std::vector<IDb*> stores = stores_;
  for (IDb* db : stores) db->Clear();
}

void DbManager::OnLogin() {
  // A store that failed to open has said so, and its module runs without it: holding
  // the event back would only end the login at the watchdog.
  Open();
  if (hooks_.dataPrepared) hooks_.dataPrepared(kStoresOpenEvent);
}

void DbManager::OnLogout(int32_t reason) {
  Close();
  ForgetStoreProblems();
}

void DbManager::OnTenementChanged(int32_t value) {
  if (value == 1) Clear();
}
