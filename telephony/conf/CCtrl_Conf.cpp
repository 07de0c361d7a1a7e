/*
 * Takes a create request from the interface layer to the protocol and records the new conference
 * before the caller is answered. CreateConference files the caller's callback in requests_ under a
 * fresh id; OnCreated finds it again through the CreateContext that travels with the request. Init
 * must run first, as it fetches the modules.
 */
#include "telephony/conf/CCtrl_Conf.h"

#include <cassert>

#include "core/module/ModuleRegistry.h"
#include "telephony/conf/IData_Conf.h"
#include "telephony/conf/IProto_Conf.h"

struct CCtrl_Conf::CreateContext : AsyContext {
  CreateContext(int32_t id, const ConfInfo& info) : AsyContext(id), info(info) {}
  ConfInfo info;
};

void CCtrl_Conf::Init() {
  proto_ = GetModule<IProto_Conf>();
  data_ = GetModule<IData_Conf>();
}

void CCtrl_Conf::CreateConference(const ConfInfo& info, const ResultDelegate& callback,
                                  AsyContext* context) {
  const int32_t id = NextRequestId();
  // If the table refuses the entry, the context is freed here and the callback is not called.
  if (!requests_.Add(id, context, callback)) {
    delete context;
    return;
  }
  if (!proto_) {
    ConfCreateResult failed;
    requests_.Fire(id, &failed);
    return;
  }
  proto_->CreateConference(info, ResultDelegate(this, &CCtrl_Conf::OnCreated),
                           new CreateContext(id, info));
}

void CCtrl_Conf::OnCreated(CreateContext* created, ConfCreateResult* result) {
  assert(created && result);  // the protocol answers every request with both
  if (result->Code == 0 && data_) {
    ConfInfo info = created->info;
    info.Key = result->ConferenceId;
    info.ConferenceId = result->ConferenceId;
    info.SerialNumber = result->SerialNumber;
    info.State = 1;
    // Read before info is moved into Add.
    const bool listed = info.Type != 0;
    data_->Add(std::move(info));
    if (listed && refresh_) refresh_();
  }
  // The caller hears the service's answer itself.
  requests_.Fire(created->value, result);
}
