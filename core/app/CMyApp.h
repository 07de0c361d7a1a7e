#pragma once
// The application module. Created by the shell before any other module; Start takes the
// single-instance guard, sets the folders and registers the exit job. UI thread only.

#include <functional>
#include <memory>

#include "core/app/IApp.h"
#include "core/module/IModule.h"

class SingleInstance;

class CMyApp : public IApp, public ModuleBase<CMyApp> {
 public:
  CMyApp();
  ~CMyApp() override;

  // 1 when the program may run; 0 when another instance holds the guard (nothing
  // else is set up then).
  int Start();
  // The data root ("Zalvo/" in the user's documents), where the guard lives.
  static CString DataRoot();

  void RequestExit() override;
  int32_t AddJob(const std::vector<int32_t>& prerequisites, const JobDelegate& callback,
                 int32_t argument) override;
  void RemoveJob(int32_t id) override;
  void EventDone(int32_t id) override;
  const CString* GetPaths() const override { return paths_; }
  int ClaimAccountFolder(const CString& folder) override;
  void ReleaseAccountFolder() override;

  // The shell's main dialog: ending it ends the main modal loop with the given result.
  void SetMainDialog(std::function<void(int)> endDialog) { endMainDialog_ = std::move(endDialog); }

  JobGraph& ExitGraph() { return exitGraph_; }

 private:
  void OnExitJob(int32_t argument, int32_t* result);

  std::unique_ptr<SingleInstance> instanceGuard_;  // held for the life of the process
  std::unique_ptr<SingleInstance> accountGuard_;   // while an account is logged in
  CString accountFolder_;                          // as the login named it
  CString paths_[kPathCount];
  JobGraph exitGraph_;
  std::function<void(int)> endMainDialog_;
};
