#pragma once
// What the chat module takes from the session, the organisation and the transfer
// agent, in one place so that each is looked up the same way. UI thread.

#include "platform/base/CString.h"

// True while the XMPP connection is up.
bool IsSessionConnected();
// Lets the file-transfer agent walk the pending transfers of a closing chat.
void ForEachPendingTransfer(const CString& sessionId);
