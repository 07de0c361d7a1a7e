#pragma once
// The program's own picture viewer (there is no outside viewer on Linux): a borderless
// window over a dark backdrop, at most 90 % of the work area, with wheel zoom, panning
// the picture (left button), moving the window (right button, or left outside the
// picture), resizing at the right and bottom edges, a close and a save-as button.
// Double click and Esc close it. One at a time: opening a picture closes the open one.
// UI thread.

#include "platform/base/CString.h"

class ImageViewWindow;

// Shows the picture file (double quotes in the path are dropped). A file that is not a
// picture opens nothing. `name` (a plain file name: the name the picture was sent under)
// titles the window and is offered by "另存为"; without it the file's own name.
void OpenPicture(const CString& path, const CString& name = CString());
void CloseImageViewer();
// The open viewer, null when none.
ImageViewWindow* CurrentImageViewer();
