#pragma once
// Joins the main window to the chat windows: opening a conversation, handing a
// message to an open chat and the unread messages over to a chat that opens. UI thread.

class CDovraDlg;

void ConnectChatWindows(CDovraDlg* main);
void DisconnectChatWindows();
