#pragma once
// The agents and modules the windows drive, handed to each window that registers
// (FormRegister). Pointers are null while their agent or module is not part of the
// build. Created at start-up, deleted at exit. UI thread.

class ICtrl_Update;
class UCAgentImpl_LoginModule;
class UCAgentImpl;
class ICtrl_Call;
class UCAgentImpl_VMT;
class UCAgentImpl_Conf;

struct AgentBundle {
  ICtrl_Update* update = nullptr;
  UCAgentImpl_LoginModule* loginModule = nullptr;
  UCAgentImpl* ucAgent = nullptr;
  ICtrl_Call* call = nullptr;
  UCAgentImpl_VMT* ctiAgent = nullptr;
  UCAgentImpl_Conf* confAgent = nullptr;

  static AgentBundle* Instance();
  static AgentBundle* Existing();
  static void DestroyInstance();
};
