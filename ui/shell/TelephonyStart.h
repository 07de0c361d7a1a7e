#pragma once
// Start-up of the telephony agents: the event bridge with its hidden window, the CTI
// agent and the call module, connected to the UI agent when one exists. UI thread.

class VmtCtiListenerImpl;

// Builds the bridge and hands it to the CTI agent and the call module (once). With
// the login agents (the windowed program) also the UC agent and the login module
// over the INI settings store.
VmtCtiListenerImpl* StartTelephony(bool withLoginAgents = false);
