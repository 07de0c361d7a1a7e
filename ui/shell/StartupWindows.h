#pragma once
// Windows the program makes at start-up and releases at exit, besides the main window:
// the screenshot tool (made hidden, and made again when the screens change) and the
// image viewer, which the viewer's side hooks in. UI thread.

#include <functional>

struct StartupImageViewerHooks {
  std::function<void()> preload;  // at start-up
  std::function<void()> close;    // at exit
};
StartupImageViewerHooks& GetStartupImageViewerHooks();

void CreateStartupWindows();
void DestroyStartupWindows();
