/*
 * Passes the conference windows' requests on to the conference agent found in the bundle, and
 * answers them itself when there is none. Either way the caller has one path to handle, its
 * completion. The same file keeps the single set of window hooks through which the agent layer
 * calls back into those windows.
 */
#include "ui/shell/agents/ConfAdapters.h"

#include "telephony/conf/ConfRecords.h"
#include "telephony/confagent/UCAgentImpl_Conf.h"
#include "ui/shell/agents/AgentBundle.h"
#include "ui/shell/agents/ConfWindowHooks.h"

namespace {

UCAgentImpl_Conf* AgentOf(AgentBundle* bundle) { return bundle ? bundle->confAgent : nullptr; }

template <typename Result>
void Refuse(const ResultDelegate& completion) {
  // The default-made result stands for the failure, and Result must be the type the completion
  // reads. Both objects live on the stack and the completion runs before the request function
  // returns, so it must not keep their addresses.
  Result failed;
  AsyContext none;
  completion(&none, &failed);
}

}  // namespace

ConfWindowHooks& GetConfWindowHooks() {
  // Made at the first call and handed out by reference, so a hook set by one part is seen by all
  // later callers.
  static ConfWindowHooks hooks;
  return hooks;
}

void ConfQueryConference(AgentBundle* bundle, const CString& conferenceSipAccount,
                         const ResultDelegate& completion) {
  if (UCAgentImpl_Conf* agent = AgentOf(bundle))
    return agent->QueryConference(conferenceSipAccount, completion);
  Refuse<ConfQueryResult>(completion);
}

void ConfAddParticipator(AgentBundle* bundle, const CString& confKey, const ConfMember& member,
                         const ResultDelegate& completion) {
  if (UCAgentImpl_Conf* agent = AgentOf(bundle))
    return agent->AddParticipator(confKey, member, completion);
  Refuse<ConfCodeResult>(completion);
}

void ConfDelConference(AgentBundle* bundle, const CString& confKey,
                       const ResultDelegate& completion) {
  if (UCAgentImpl_Conf* agent = AgentOf(bundle)) return agent->DelConference(confKey, completion);
  Refuse<ConfCodeResult>(completion);
}

void ConfDelParticipators(AgentBundle* bundle, const CString& confKey,
                          const std::vector<CString>& callNumbers,
                          const ResultDelegate& completion) {
  if (UCAgentImpl_Conf* agent = AgentOf(bundle))
    return agent->DelParticipators(confKey, callNumbers, completion);
  Refuse<ConfCodeResult>(completion);
}

void ConfCallbackParticipator(AgentBundle* bundle, const CString& confKey,
                              const CString& memberKey, const ResultDelegate& completion) {
  if (UCAgentImpl_Conf* agent = AgentOf(bundle))
    return agent->CallbackParticipator(confKey, memberKey, completion);
  Refuse<ConfCodeResult>(completion);
}
