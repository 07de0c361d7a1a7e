/*
 * Matches each version reply to the request that caused it through a table of request ids.
 */
#pragma once
// Sends the version query to the version service. UI thread.

#include "core/module/IModule.h"
#include "session/update/IUpdate.h"

class IRuvClient;
struct IqResult;

class CProto_Update : public IProto_Update, public ModuleBase<CProto_Update> {
 public:
  void Init() override;
  void QueryVersion(const ResultDelegate& answer, AsyContext* context) override;

  static void ParseVersion(const IqResult& result, VersionInfo& out);

 private:
  void OnAnswer(AsyContext* context, void* result);

  IRuvClient* client_ = nullptr;
  // Holds each caller's delegate and context for OnAnswer to fire.
  RequestTable requests_;
};
