#pragma once
// Saves a window's picture once it has settled: everything already posted to this
// thread (layouts, deferred updates, completions) has run, and a picture taken after
// that shows the same as the one before. Not a fixed wait: a busy machine only makes
// it take longer.

#include <QElapsedTimer>
#include <QImage>
#include <QString>

#include "platform/base/TextConv.h"
#include "platform/skin/SkinHelpers.h"
#include "tests/support/FlushPosted.h"

inline bool SaveSettledPicture(HWND window, const CString& pngPath, int timeoutMs = 15000) {
  const QString path = QString::fromStdString(CStringToUtf8(pngPath));
  QElapsedTimer t;
  t.start();
  QImage before;
  while (t.elapsed() < timeoutMs) {
    if (!FlushPosted(timeoutMs) || !DuiSaveWindowPicture(window, pngPath)) return false;
    QImage now(path);
    if (!now.isNull() && now == before) return true;
    before = now;
  }
  return false;
}
