#pragma once
// Joins the agent layer to the conference windows: the conference agent's reports and
// the call states of conference calls reach the running-conference windows. UI thread.

#include <map>

class CConfChatForm;

void ConnectConferenceWindows();
void DisconnectConferenceWindows();

// The window an entry of the running-conference windows' map points to; null for none.
CConfChatForm* ConfFormOf(const std::pair<const int, CConfChatForm*>* entry);
