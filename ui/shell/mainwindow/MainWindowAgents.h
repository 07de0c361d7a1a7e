#pragma once
// The module signals the main window follows: directory loads and updates, member
// cards, presence changes, and the search panel's typing. UI thread.

class CDovraDlg;

namespace MainWindowAgents {
void Connect(CDovraDlg* main);
void Disconnect(CDovraDlg* main);
// Search as the user types: a short pause after the last key runs the search.
void OnSearchTextChanged(CDovraDlg* main);
void OnSearchTimer(CDovraDlg* main);
}  // namespace MainWindowAgents
