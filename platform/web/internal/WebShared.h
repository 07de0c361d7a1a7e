#pragma once
// Functions one file of the web library defines for the others.

#include "platform/web/WebDrop.h"

class QMimeData;

namespace web {
void StartEngine();                                                      // WebEngine.cpp
void ClipboardFromMime(const QMimeData* mime, ClipboardContent& out);  // WebDrop.cpp
}  // namespace web
