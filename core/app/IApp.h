#pragma once
// The application module: process-wide folders, single instance and the exit protocol.
// UI thread only.

#include <cstdint>
#include <vector>

#include "core/app/JobGraph.h"
#include "core/module/Signal.h"
#include "platform/base/CString.h"

// Events the exit job waits for.
enum ExitEvent : int32_t {
  kExitEventSessionLoggedOut = 10,  // the user session has logged out
  kExitEventCallModuleStopped = 11, // the call module has stopped the SIP user agent
};

// Indexes into IApp::GetPaths.
enum AppPath {
  kPathAppFolder = 0,
  kPathDataRoot = 1,
  kPathAccounts = 2,
  kPathStringTable = 3,  // the only one without a trailing separator
  kPathSmiley = 4,
  kPathCount = 5,
};

class IApp {
 public:
  virtual ~IApp() = default;
  virtual void RequestExit() = 0;
  virtual int32_t AddJob(const std::vector<int32_t>& prerequisites, const JobDelegate& callback,
                         int32_t argument) = 0;
  virtual void RemoveJob(int32_t id) = 0;
  virtual void EventDone(int32_t id) = 0;
  virtual const CString* GetPaths() const = 0;
  // The account's folder for this process alone, known by its canonical path (however
  // reached), as the data folder is: 0 when another instance has it (told to come to
  // the front), else 1 (also when no lock could be made there). Another folder held
  // before is let go. Before any of the account's files is opened.
  virtual int ClaimAccountFolder(const CString& folder) { return 1; }
  virtual void ReleaseAccountFolder() {}

  Signal<> OnStarted;
  Signal<int32_t*> OnExitRequest;  // set the flag to non-zero to veto
  Signal<> OnExit;
  Signal<> OnExitReady;
};
