#include "session/update/CCtrl_Update.h"

#include <cassert>

#include "core/app/ProcessGlobals.h"
#include "core/module/ModuleRegistry.h"
#include "session/usersession/SessionGlobals.h"

void CCtrl_Update::Init() { proto_ = GetModule<IProto_Update>(); }

void CCtrl_Update::CheckUpdate() {
  assert(proto_);  // the update protocol module is registered before this one
  proto_->QueryVersion(ResultDelegate(this, &CCtrl_Update::OnAnswer), nullptr);
}

bool CCtrl_Update::Publish(const VersionInfo& info) {
  if (info.Code != 0) return false;
  SessionGlobals& globals = GetSessionGlobals();
  if (globals.RunningVersion.IsEmpty()) globals.RunningVersion = ProgramVersionText();
  globals.ServerVersion = info.Version;
  globals.DownloadUrl = info.DownloadUrl;
  globals.VersionLog = info.VersionLog;
  // A server that names no version offers nothing to install.
  globals.UpdateAvailable = !info.Version.IsEmpty() && info.Version != globals.RunningVersion;
  return true;
}

void CCtrl_Update::OnAnswer(AsyContext*, VersionInfo* result) {
  assert(result);  // the protocol answers every query with a VersionInfo
  if (!Publish(*result)) return;
  if (sink_) sink_(GetSessionGlobals().UpdateAvailable);
}
