/*
 * Keeps at most one picture window open and reaches it through g_viewer. Opening closes the
 * current window, decodes the file, and ends in either a new window or a message box.
 */
#include "ui/dialogs/imageview/ImageViewer.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QPointer>
#include <QScreen>

#include "core/log/Log.h"
#include "ui/dialogs/imageview/ImageViewWindow.h"
#include "ui/shell/common/MessageBoxForm.h"
#include "ui/shell/common/UIUtilities.h"

namespace {
// Turns null by itself when the window is deleted, so a viewer closed by other means leaves no
// dangling pointer.
QPointer<ImageViewWindow> g_viewer;
}  // namespace

void OpenPicture(const CString& path, const CString& name) {
  CString file = path;
  file.Remove(u'"');
  CloseImageViewer();
  QImageReader reader(QString::fromUtf16(file.GetString(), file.GetLength()));
  // Must be set before read(), which then applies the orientation stored in the file.
  reader.setAutoTransform(true);
  QImage picture = reader.read();
  if (picture.isNull() || picture.width() < 1 || picture.height() < 1) {
    LogPrint(u"picture not readable: %s", file);
    ShowMessageBox(nullptr, PictureNotReadableText(file), 1, 0);
    return;
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect work = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 1000);
  g_viewer = new ImageViewWindow(file, std::move(picture), work, name);
  g_viewer->show();
  g_viewer->activateWindow();
}

void CloseImageViewer() {
  if (g_viewer) g_viewer->close();  // deletes itself
  g_viewer = nullptr;
}

ImageViewWindow* CurrentImageViewer() { return g_viewer.data(); }
