#pragma once
// Joins the popup menus' commands to the dialogs they open (the contact picker for a
// chat with more people, group settings, the subscriber search), and closes those
// dialogs at exit. UI thread.

class PopupMenuManager;

void ConnectMenuDialogs(PopupMenuManager* menus);
void CloseMenuDialogs();
