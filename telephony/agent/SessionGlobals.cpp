/*
 * Returns references to one process-wide globals object and one login state.
 */
#include "telephony/agent/SessionGlobals.h"

SessionGlobals& GetSessionGlobals() {
  static SessionGlobals globals;
  return globals;
}

int& LoginAgentStateRef() {
  static int state = kLoginAgentLoggedOut;
  return state;
}
