#pragma once
// The thin conference controller: create, then record the new conference. UI thread.

#include <functional>

#include "core/module/IModule.h"
#include "telephony/conf/ICtrl_Conf.h"

class IData_Conf;
class IProto_Conf;
struct ConfCreateResult;

class CCtrl_Conf : public ICtrl_Conf, public ModuleBase<CCtrl_Conf> {
 public:
  void Init() override;
  void CreateConference(const ConfInfo& info, const ResultDelegate& callback,
                        AsyContext* context) override;

  // Reloads the main window's conference list (set by the agent layer).
  void SetListRefresher(std::function<void()> refresh) { refresh_ = std::move(refresh); }

 private:
  struct CreateContext;
  void OnCreated(CreateContext* context, ConfCreateResult* answer);

  IProto_Conf* proto_ = nullptr;
  IData_Conf* data_ = nullptr;
  RequestTable requests_;
  std::function<void()> refresh_;
};
