#pragma once
// Windows the program makes at start-up and releases at exit, besides the main window:
// the screenshot tool (made hidden, and made again when the screens change) and the
// picture viewer (made when a picture opens, closed at exit). UI thread.

void CreateStartupWindows();
void DestroyStartupWindows();

// What the program does once its main window is filled after the first login: the
// windows above, and the SIP library loaded on a thread (the SIP registration at login
// needs it). The web engine waits for the first chat: an idle program keeps none of it.
void DoLoggedInIdleWork();
