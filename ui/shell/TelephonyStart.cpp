/*
 * Builds the telephony agents once and wires them together around one event bridge: the CTI agent
 * and the call module report to it, and it passes conference matters to the conference agent.
 * Notices for the user go through a forwarder to the UI agent, while settings go through an
 * adapter that adds the session globals to the INI store's calls. The modules must be registered
 * and the agent bundle made before StartTelephony runs: whatever it does not find then is skipped,
 * and a later call does not try again.
 */
#include "ui/shell/TelephonyStart.h"

#include "core/module/ModuleRegistry.h"
#include "telephony/agent/ProfileStore.h"
#include "telephony/agent/SessionGlobals.h"
#include "telephony/agent/UCAgentImpl.h"
#include "telephony/agent/UCAgentImpl_LoginModule.h"
#include "telephony/agent/UCAgentImpl_VMT.h"
#include "telephony/agent/VmtCtiListenerImpl.h"
#include "telephony/call/ICtrl_Call.h"
#include "telephony/conf/IData_Conf.h"
#include "telephony/confagent/UCAgentImpl_Conf.h"
#include "ui/shell/agents/AgentBundle.h"
#include "ui/shell/agents/UIAgentImpl.h"
#include "ui/shell/common/DisplayHelpers.h"
#include "ui/shell/settings/DataModule_IniConfig.h"
#include "ui/shell/settings/StringResource.h"

namespace {

// Forwards the call module's notices to the UI agent while it exists.
struct CallUiForwarder {
  void Route(const SipCallEvent* event) {
    // Looked up at each event, so telephony may start before the UI agent and outlive it; an event
    // that finds none is dropped.
    if (UIAgentImpl* ui = UIAgentImpl::Existing()) ui->RouteCallState(event);
  }
  void Event(int code) {
    if (UIAgentImpl* ui = UIAgentImpl::Existing()) ui->OnEvent(code);
  }
  void Notice(int code) {
    if (UIAgentImpl* ui = UIAgentImpl::Existing()) ui->OnNotice2(code);
  }
  void Password(int ok, CString text) {
    if (UIAgentImpl* ui = UIAgentImpl::Existing()) ui->OnPasswordResult(ok, text);
  }
  void BindNotice() {
    // The signal carries no data, so the result is read back from the CTI agent.
    if (UIAgentImpl* ui = UIAgentImpl::Existing())
      ui->OnBindPhoneNtyUI(UCAgentImpl_VMT::Instance()->LastBindNoticeResult());
  }
  void BindAnswer(const WY::BindPhoneAck& ack) {
    // The answer travels as raw bytes with their count, so the receiver has to read them with the
    // same WY::BindPhoneAck layout.
    if (UIAgentImpl* ui = UIAgentImpl::Existing())
      ui->OnBindPhoneAckUI(reinterpret_cast<const char*>(&ack), sizeof(ack));
  }
};

// The INI settings store as the agent layer sees it.
class IniProfileStore : public IProfileStore {
 public:
  void InitUserDirs(const CString& folder) override { Store()->InitUserDirs(folder); }
  void LoadUserProfile(bool withPassword) override {
    Store()->LoadUserProfile(GetSessionGlobals(), withPassword);
  }
  void SaveUserProfile() override { Store()->SaveUserProfile(GetSessionGlobals()); }
  void LoadServerConfig() override { Store()->LoadServerConfig(GetSessionGlobals()); }
  void SaveServerConfig() override { Store()->SaveServerConfig(GetSessionGlobals()); }
  void LoadStringResource() override { ::LoadStringResource(Store()); }
  void OpenUserProfile(const CString& folder) override { Store()->OpenUserProfile(folder); }

 private:
  static DataModule_IniConfig* Store() { return DataModule_IniConfig::Instance(); }
};

}  // namespace

VmtCtiListenerImpl* StartTelephony(bool withLoginAgents) {
  static VmtCtiListenerImpl* bridge = nullptr;
  // The first call settles what is built: a later one gets the same bridge back, whatever it
  // passes for withLoginAgents.
  if (bridge) return bridge;
  bridge = new VmtCtiListenerImpl;  // lives to the end of the process
  bridge->CreateWindow();

  // Static because the delegates below keep its address after this function has returned.
  static CallUiForwarder forwarder;
  UCAgentImpl_VMT* cti = UCAgentImpl_VMT::Instance();
  cti->Init(bridge);
  cti->saveProfile = [] {
    // Runs whenever the CTI agent asks for a save, so the store is looked up at that moment;
    // without one nothing is saved.
    if (DataModule_IniConfig* settings = DataModule_IniConfig::Instance()) {
      settings->SaveServerConfig(GetSessionGlobals());
      settings->SaveUserProfile(GetSessionGlobals());
    }
  };
  cti->OnNotice.Connect(MakeDelegate(&forwarder, &CallUiForwarder::Notice));
  cti->OnBindPhoneNtyUI.Connect(MakeDelegate(&forwarder, &CallUiForwarder::BindNotice));
  cti->OnBindPhoneAckUI.Connect(MakeDelegate(&forwarder, &CallUiForwarder::BindAnswer));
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
  // Works without a capture because the bridge is a static local, still there when the lambda runs
  // after this function ends.
  conf->SetRemotePhoneLookup([](int dlgId) { return bridge->GetRemotePhone(dlgId); });
  bridge->SetConfAgent(conf);
  // Conference members are shown as the directory's people the search finds by number.
  if (auto* data = GetModule<IData_Conf>())
    data->SetMemberFinder([](const CString& number) { return FindAccountByNumber(number); });
  AgentBundle* bundle = AgentBundle::Existing();
  // Existing() makes no bundle, so one created after this call would keep its null pointers.
  if (bundle) {
    bundle->call = GetModule<ICtrl_Call>();
    bundle->ctiAgent = cti;
    bundle->confAgent = conf;
  }
  if (withLoginAgents) {
    // The UC agent and the login module both hold a pointer to this one adapter, hence static.
    static IniProfileStore profile;
    UCAgentImpl* uc = UCAgentImpl::Instance();
    uc->SetProfileStore(&profile);
    uc->OnPasswordResult.Connect(MakeDelegate(&forwarder, &CallUiForwarder::Password));
    UCAgentImpl_LoginModule* login = UCAgentImpl_LoginModule::Instance();
    login->Init(&profile, GetModule<ICtrl_Call>(), cti);
    if (bundle) {
      bundle->ucAgent = uc;
      bundle->loginModule = login;
    }
  }
  return bridge;
}
