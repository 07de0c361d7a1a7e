#include "ui/shell/TelephonyStart.h"

#include "core/module/ModuleRegistry.h"
#include "telephony/agent/SessionGlobals.h"
#include "telephony/agent/UCAgentImpl_VMT.h"
#include "telephony/agent/VmtCtiListenerImpl.h"
#include "telephony/call/ICtrl_Call.h"
#include "telephony/confagent/UCAgentImpl_Conf.h"
#include "ui/shell/agents/AgentBundle.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/settings/DataModule_IniConfig.h"

namespace {

// Forwards the call module's notices to the UI agent while it exists.
struct CallUiForwarder {
  void Route(const SipCallEvent* event) {
    if (UIAgentImpl* ui = UIAgentImpl::Existing()) ui->RouteCallState(event);
  }
  void Event(int code) {
    if (UIAgentImpl* ui = UIAgentImpl::Existing()) ui->OnEvent(code);
  }
  void Notice(int code) {
    if (UIAgentImpl* ui = UIAgentImpl::Existing()) ui->OnNotice2(code);
  }
  void BindNotice() {
    if (UIAgentImpl* ui = UIAgentImpl::Existing()) ui->OnBindState(GetSessionGlobals().BindType, CString());
  }
};

}  // namespace

VmtCtiListenerImpl* StartTelephony() {
  static VmtCtiListenerImpl* bridge = nullptr;
  if (bridge) return bridge;
  bridge = new VmtCtiListenerImpl;  // lives to the end of the process
  bridge->CreateWindow();

  static CallUiForwarder forwarder;
  UCAgentImpl_VMT* cti = UCAgentImpl_VMT::Instance();
  cti->Init(bridge);
  cti->saveProfile = [] {
    if (DataModule_IniConfig* settings = DataModule_IniConfig::Instance()) {
      settings->SaveServerConfig(GetSessionGlobals());
      settings->SaveUserProfile(GetSessionGlobals());
    }
  };
  cti->OnNotice.Connect(MakeDelegate(&forwarder, &CallUiForwarder::Notice));
  cti->OnBindPhoneNtyUI.Connect(MakeDelegate(&forwarder, &CallUiForwarder::BindNotice));
  bridge->SetCtiAgent(cti);

  if (ICtrl_Call* call = GetModule<ICtrl_Call>()) {
    call->Init(bridge);
    call->OnRouteCallState.Connect(MakeDelegate(&forwarder, &CallUiForwarder::Route));
    call->OnUiEvent.Connect(MakeDelegate(&forwarder, &CallUiForwarder::Event));
  }
  // The conference agent takes meeting calls and CTI conference answers from the
  // bridge, and asks it who is really calling.
  UCAgentImpl_Conf* conf = UCAgentImpl_Conf::Instance();
  conf->Init();
  conf->SetRemotePhoneLookup([](int dlgId) { return bridge->GetRemotePhone(dlgId); });
  bridge->SetConfAgent(conf);
  if (AgentBundle* bundle = AgentBundle::Existing()) {
    bundle->call = GetModule<ICtrl_Call>();
    bundle->ctiAgent = cti;
    bundle->confAgent = conf;
  }
  return bridge;
}
