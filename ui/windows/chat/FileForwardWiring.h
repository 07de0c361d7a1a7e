#pragma once
// Joins the chats' "forward" to the forwarding dialog, and the dialog's sent messages to
// the open chats (idempotent). UI thread.

void ConnectFileForwarding();
