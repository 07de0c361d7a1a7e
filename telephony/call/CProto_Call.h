#pragma once
// Asks the "cti" service for the user's outside-call allowance. UI thread.

#include "core/module/IModule.h"
#include "telephony/call/IProto_Call.h"

class IRuvClient;
struct IqResult;

class CProto_Call : public IProto_Call, public ModuleBase<CProto_Call> {
 public:
  void Init() override;
  void GetPrivacyConfig(const ResultDelegate& callback, AsyContext* context) override;
  static void ParsePrivacyConfig(const IqResult& result, PrivacyConfig& out);

 private:
  void OnAnswer(AsyContext* context, void* result);

  IRuvClient* client_ = nullptr;
  RequestTable requests_;
};
