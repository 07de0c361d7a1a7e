#pragma once
// The database manager module: keeps the per-user stores in registration order,
// opens them all at login (then reports login event 18, also when a store failed to
// open), closes them at logout and clears them when the user's tenement changes. UI
// thread only.

#include <cstdint>
#include <functional>
#include <vector>

#include "core/module/IModule.h"
#include "core/sqlite/IDb.h"
#include "core/sqlite/IDbManager.h"

class DbManager : public IDbManager, public IDb, public ModuleBase<DbManager> {
 public:
  // The login event reported once every store is open.
  static constexpr int32_t kStoresOpenEvent = 18;

  // What the manager needs of the user session, filled by the session binder.
  struct SessionHooks {
    std::function<void(int32_t)> dataPrepared;  // reports a login data event
  };
  // Connects the manager to the session's and the organisation's signals during
  // Init (DbManagerSessionBinding.h).
  using SessionBinder = void (*)(DbManager*);
  static void SetSessionBinder(SessionBinder binder);

  void Register(IDb* db) override;
  void Unregister(IDb* db) override;
  IDb* GetDb() override { return this; }
  void ClearAll() override { Clear(); }

  // Opens every store in list order; 1 when all of them opened, else 0 (each
  // store that failed is logged, and the others stay open).
  int Open() override;
  void Close() override;
  void Clear() override;

  void Init() override;

  void SetSessionHooks(SessionHooks hooks) { hooks_ = std::move(hooks); }

  // Handlers of the session's login and logout signals and of the organisation's
  // tenement signal.
  void OnLogin();
  void OnLogout(int32_t reason);
  void OnTenementChanged(int32_t value);

  const std::vector<IDb*>& Stores() const { return stores_; }

 private:
  std::vector<IDb*> stores_;
  SessionHooks hooks_;
};
