/*
 * Gives the agent the server-corrected time and takes the tenant's SIP code off numbers, asking
 * the session module for the code on each call.
 */
#include "telephony/agent/AgentHelpers.h"

#include "core/module/ModuleRegistry.h"
#include "session/proto/ProtoHelpers.h"
#include "session/usersession/IData_UserSession.h"

int64_t CurrentTime64() { return GetServerNow().timestamp().epochTime(); }

int StripDialPrefix(CString& number) {
  IData_UserSession* session = GetModule<IData_UserSession>();
  const CString code = session ? session->GetTenementInfo().SipCode : CString();
  // A missing session module also ends here, because code is then empty.
  if (code.IsEmpty()) return 1;
  if (number.Left(code.GetLength()) != code) return 0;
  number = number.Mid(code.GetLength());
  return 1;
}
