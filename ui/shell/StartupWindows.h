#pragma once
// Windows the program makes at start-up and releases at exit, besides the main window:
// the screenshot tool (made hidden, and made again when the screens change) and the
// picture viewer (made when a picture opens, closed at exit). UI thread.

void CreateStartupWindows();
void DestroyStartupWindows();
