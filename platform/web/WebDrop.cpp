/*
 * Moves clipboard and drop data from Qt into plain structures and picks one format from them.
 * ReadClipboard fills a ClipboardContent through web::ClipboardFromMime, and PickDropFormat copies
 * the first format that a mask admits into a WebDropData. A list of files is read back through
 * DragQueryFile, which takes a pointer to a DropFiles.
 */
#include "platform/web/WebDrop.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include "platform/skin/internal/SkinInternals.h"
#include "platform/web/internal/WebShared.h"

UINT DragQueryFile(HDROP drop, UINT index, CString* path) {
  if (!drop) return 0;
  // Must come before the range test, which would answer 0 for this index.
  if (index == 0xFFFFFFFFu) return static_cast<UINT>(drop->files.size());
  if (index >= drop->files.size()) return 0;
  if (path) *path = drop->files[index];
  return static_cast<UINT>(drop->files[index].GetLength());
}

namespace web {
void ClipboardFromMime(const QMimeData* mime, ClipboardContent& out) {
  out = ClipboardContent();
  if (!mime) return;
  if (mime->hasHtml()) {
    out.hasHtml = true;
    out.html = mime->html().toStdString();
  }
  if (mime->hasImage()) {
    const QImage image = qvariant_cast<QImage>(mime->imageData());
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // A null image or a failed encoding leaves hasBitmap false.
    if (!image.isNull() && image.save(&buffer, "PNG")) {
      out.hasBitmap = true;
      out.image.assign(png.begin(), png.end());
    }
  }
  if (mime->hasUrls()) {
    for (const QUrl& url : mime->urls()) {
      if (url.isLocalFile()) out.files.files.push_back(skin::C(url.toLocalFile()));
    }
    out.hasFiles = !out.files.files.empty();
  }
  // Text is left out once a local file was found. A web address is no local file, so its text
  // stays.
  if (mime->hasText() && !out.hasFiles) {
    out.hasText = true;
    out.text = skin::C(mime->text());
  }
}
}  // namespace web

bool ReadClipboard(ClipboardContent& out) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return false;
  web::ClipboardFromMime(clipboard->mimeData(), out);
  return true;
}

bool PickDropFormat(const ClipboardContent& offered, int mask, WebDropData& picked) {
  picked = WebDropData();
  if ((mask & 2) && offered.hasBitmap) {
    picked.format = CF_BITMAP;
    picked.image = offered.image;
    return true;
  }
  // HTML needs both bits: mask 3 takes it before text, while mask 1 goes on to the plain text.
  if ((mask & 2) && (mask & 1) && offered.hasHtml) {
    picked.format = CF_HTML_FORMAT;
    picked.html = offered.html;
    return true;
  }
  if ((mask & 4) && offered.hasFiles) {
    picked.format = CF_HDROP;
    picked.files = offered.files;
    return true;
  }
  if ((mask & 1) && offered.hasText) {
    picked.format = CF_UNICODETEXT;
    picked.text = offered.text;
    return true;
  }
  return false;
}
