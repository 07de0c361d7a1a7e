#pragma once
// The user's outside-call allowance, asked of the server's "cti" service. UI thread.

#include "core/module/AsyContext.h"
#include "core/module/RequestTable.h"

struct PrivacyConfig {
  int code = -1;  // 0 when the answer held the element
  bool isExtCallLimitEnabled = false;
  int availableMinute = 0;
};

class IProto_Call {
 public:
  virtual ~IProto_Call() = default;
  // The callback gets (context, PrivacyConfig*) once, on the UI thread; a time-out
  // arrives as code -1.
  virtual void GetPrivacyConfig(const ResultDelegate& callback, AsyContext* context) = 0;
};
