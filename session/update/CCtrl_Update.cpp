#include "session/update/CCtrl_Update.h"

#include <algorithm>
#include <cassert>
#include <vector>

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
  globals.DownloadDigest = info.Sha256;
  // A server that names no version offers nothing to install, and an older version
  // than the running one is never offered.
  globals.UpdateAvailable = !info.Version.IsEmpty() && info.Version != globals.RunningVersion &&
                            !IsOlderVersion(info.Version, globals.RunningVersion);
  return true;
}

namespace {
// The numbers of a dotted version; false when a part is not a number.
bool VersionParts(const CString& text, std::vector<long>& parts) {
  parts.clear();
  long value = 0;
  int digits = 0;
  for (int i = 0; i <= text.GetLength(); ++i) {
    const char16_t c = i < text.GetLength() ? text[i] : u'.';
    if (c >= u'0' && c <= u'9') {
      if (++digits > 9) return false;
      value = value * 10 + (c - u'0');
    } else if (c == u'.' && digits > 0) {
      parts.push_back(value);
      value = 0;
      digits = 0;
    } else {
      return false;
    }
  }
  return !parts.empty();
}
}  // namespace

bool CCtrl_Update::IsOlderVersion(const CString& a, const CString& b) {
  std::vector<long> pa, pb;
  CString ta = a, tb = b;
  if (!VersionParts(ta.Trim(), pa) || !VersionParts(tb.Trim(), pb)) return false;
  const size_t n = std::max(pa.size(), pb.size());
  pa.resize(n, 0);
  pb.resize(n, 0);
  return pa < pb;
}

void CCtrl_Update::OnAnswer(AsyContext*, VersionInfo* result) {
  assert(result);  // the protocol answers every query with a VersionInfo
  if (!Publish(*result)) return;
  if (sink_) sink_(GetSessionGlobals().UpdateAvailable);
}
