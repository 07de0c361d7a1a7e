#pragma once
// Creates a conference and records it in the conference data. UI thread.

#include "core/module/AsyContext.h"
#include "core/module/RequestTable.h"
#include "session/records/ConfInfo.h"

class ICtrl_Conf {
 public:
  virtual ~ICtrl_Conf() = default;
  // Answers with the ConfCreateResult of the service.
  virtual void CreateConference(const ConfInfo& info, const ResultDelegate& callback,
                                AsyContext* context) = 0;
};
