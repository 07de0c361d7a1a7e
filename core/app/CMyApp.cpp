/*
 * Brings the process up, locks account folders and runs the exit. Start takes the instance guard
 * before it fills the path table, adds the exit job and registers the module. RequestExit offers a
 * veto, then opens the exit graph and announces the exit; modules answer through EventDone, and
 * once both awaited events are in, OnExitJob ends the main dialog.
 */
#include "core/app/CMyApp.h"

#include <QDir>
#include <QStandardPaths>

#include "core/module/ModuleRegistry.h"
#include "platform/base/SingleInstance.h"
#include "platform/base/TextConv.h"

namespace {

CString WithSeparator(const QString& folder) {
  CString s(reinterpret_cast<const char16_t*>(folder.utf16()));
  // An empty folder stays empty, since a lone separator would turn it into the root.
  if (!s.IsEmpty() && s[s.GetLength() - 1] != u'/') s += u'/';
  return s;
}

}  // namespace

CMyApp::CMyApp() = default;
CMyApp::~CMyApp() = default;

CString CMyApp::DataRoot() {
  const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // With no documents folder the data root is relative to the current folder.
  return docs.isEmpty() ? CString(u"Zalvo/") : WithSeparator(docs) + u"Zalvo/";
}

int CMyApp::Start() {
  const CString dataRoot = DataRoot();

  // The guard lives in the data root, as the per-user "Dovra" mutex did. When it
  // cannot be created at all the program goes on without it.
  auto guard = std::make_unique<SingleInstance>(dataRoot.view(), u"Dovra");
  guard->SetTargetClassName(u"ZALV_Main_Dialog");
  if (guard->Acquire() == SingleInstance::Result::kAnotherRunning) return 0;
  instanceGuard_ = std::move(guard);

  paths_[kPathAppFolder] = WithSeparator(QDir::currentPath());
  paths_[kPathDataRoot] = dataRoot;
  paths_[kPathAccounts] = dataRoot + u"accounts/";
  paths_[kPathStringTable] = paths_[kPathAppFolder] + u"language/stringResource.ini";
  paths_[kPathSmiley] = paths_[kPathAppFolder] + u"smiley/";
  QDir().mkpath(QString::fromUtf16(paths_[kPathAccounts].GetString()));

  exitGraph_.AddJob(MakeDelegate(this, &CMyApp::OnExitJob),
                    {kExitEventSessionLoggedOut, kExitEventCallModuleStopped}, 0);
  RegisterModule<IApp, CMyApp>();
  return 1;
}

int CMyApp::ClaimAccountFolder(const CString& folder) {
  if (accountGuard_ && folder == accountFolder_) return 1;
  // The old claim goes first, so a refusal below leaves no account folder held.
  ReleaseAccountFolder();
  auto guard = std::make_unique<SingleInstance>(folder.view(), u"Account");
  guard->SetTargetClassName(u"ZALV_Main_Dialog");
  const SingleInstance::Result result = guard->Acquire();
  if (result == SingleInstance::Result::kAnotherRunning) return 0;
  // A folder where no lock can be made (read-only) is used without one, as the data
  // folder is.
  if (result == SingleInstance::Result::kFirst) {
    accountGuard_ = std::move(guard);
    accountFolder_ = folder;
  }
  return 1;
}

void CMyApp::ReleaseAccountFolder() {
  accountGuard_.reset();
  accountFolder_.Empty();
}

void CMyApp::RequestExit() {
  int32_t veto = 0;
  OnExitRequest.Fire(&veto);
  if (veto != 0) return;
  // Begin comes before OnExit because the graph does not record events reported while it is not
  // running. End then runs only jobs without prerequisites; the exit job has two and waits, unless
  // handlers of OnExit have already reported both.
  exitGraph_.Begin();
  OnExit.Fire();
  exitGraph_.End();
}

int32_t CMyApp::AddJob(const std::vector<int32_t>& prerequisites, const JobDelegate& callback,
                       int32_t argument) {
  return exitGraph_.AddJob(callback, prerequisites, argument);
}

void CMyApp::RemoveJob(int32_t id) { exitGraph_.RemoveJob(id); }

void CMyApp::EventDone(int32_t id) { exitGraph_.EventDone(id); }

void CMyApp::OnExitJob(int32_t, int32_t*) {
  // Listeners run before the main dialog is told to end.
  OnExitReady.Fire();
  if (endMainDialog_) endMainDialog_(1);
}
