#pragma once
// The conference windows' requests to the conference agent, through the agent bundle
// the windows hold. Without a bundle or an agent the completion gets -1 at once.
// UI thread.

#include <vector>

#include "core/module/RequestTable.h"
#include "platform/base/CString.h"
#include "session/records/ConfInfo.h"

struct AgentBundle;

void ConfQueryConference(AgentBundle* bundle, const CString& conferenceSipAccount,
                         const ResultDelegate& completion);
void ConfAddParticipator(AgentBundle* bundle, const CString& confKey, const ConfMember& member,
                         const ResultDelegate& completion);
void ConfDelConference(AgentBundle* bundle, const CString& confKey,
                       const ResultDelegate& completion);
void ConfDelParticipators(AgentBundle* bundle, const CString& confKey,
                          const std::vector<CString>& callNumbers, const ResultDelegate& completion);
void ConfCallbackParticipator(AgentBundle* bundle, const CString& confKey,
                              const CString& memberKey, const ResultDelegate& completion);
