#pragma once
// The update check: which client version is current, where its installer lies and
// what changed. UI thread.

#include <functional>
#include <vector>

#include "core/module/RequestTable.h"
#include "platform/base/CString.h"

struct VersionInfo {
  int Code = -1;  // 0 when the answer carried a queryVersion element
  CString Version;
  CString DownloadUrl;
  CString ExtControl;
  CString Sha256;  // hex digest of the package at DownloadUrl; empty when not given
  std::vector<CString> VersionLog;
};

class IProto_Update {
 public:
  virtual ~IProto_Update() = default;
  // The answer gets (context, VersionInfo*); context may be null.
  virtual void QueryVersion(const ResultDelegate& answer, AsyContext* context) = 0;
};

class ICtrl_Update {
 public:
  virtual ~ICtrl_Update() = default;
  virtual void CheckUpdate() = 0;
  // The main window's version display, told whether an update is available; set by the
  // window while it exists (empty: none).
  using UpdateFlagSink = std::function<void(bool updateAvailable)>;
  virtual void SetMainWindowSink(UpdateFlagSink sink) = 0;
};
