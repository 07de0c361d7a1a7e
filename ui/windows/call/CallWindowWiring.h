#pragma once
// Joins the call windows to the UI agent's call-state routing (and the conference
// agent's incoming-call notices). UI thread.

void ConnectCallWindows();
// Unhooks them and closes every open call window and notice (program exit).
void DisconnectCallWindows();
