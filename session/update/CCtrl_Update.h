#pragma once
// Publishes the server's version answer in the session globals and tells the main
// window whether an update is available. UI thread.

#include <functional>

#include "core/module/IModule.h"
#include "session/update/IUpdate.h"

class CCtrl_Update : public ICtrl_Update, public ModuleBase<CCtrl_Update> {
 public:
  void Init() override;
  void CheckUpdate() override;

  void SetMainWindowSink(UpdateFlagSink sink) override { sink_ = std::move(sink); }

  // Publishes a successful answer; false (and nothing changes) for a failed one.
  static bool Publish(const VersionInfo& info);
  // True when both texts are dotted numbers and a is older than b (compared part by
  // part); texts that are not dotted numbers are not ordered.
  static bool IsOlderVersion(const CString& a, const CString& b);

 private:
  void OnAnswer(AsyContext* context, VersionInfo* result);

  IProto_Update* proto_ = nullptr;
  UpdateFlagSink sink_;
};
