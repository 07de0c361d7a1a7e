/*
 * Turns picture files or bytes into QImages by decoding first and then painting onto a fresh,
 * filled canvas. The loaders end in ScaleHBitmap, which does the resizing and calls ToGrayscale
 * when asked. Output images are assigned only after the work has succeeded, so on failure the
 * caller's image keeps what it held.
 */
#include "core/file/ImageHelpers.h"

#include <QImageReader>
#include <QPainter>
#include <QString>

namespace {

QImage Decode(const void* data, size_t size) {
  if (!data || size == 0) return QImage();
  // fromRawData does not copy, so the bytes must stay valid until decoding ends; the returned
  // image has its own pixels.
  return QImage::fromData(
      QByteArray::fromRawData(static_cast<const char*>(data), static_cast<qsizetype>(size)));
}

QImage Load(const CString& path) {
  if (path.IsEmpty()) return QImage();
  QImageReader reader(
      QString::fromUtf16(path.GetString(), static_cast<qsizetype>(path.GetLength())));
  // The contents choose the decoder, so a picture with a wrong extension still loads.
  reader.setDecideFormatFromContent(true);
  return reader.read();
}

}  // namespace

int HBitmapFromImageData(QImage& bitmap, const void* data, size_t size) {
  const QImage decoded = Decode(data, size);
  if (decoded.isNull()) return 0;
  QImage opaque(decoded.size(), QImage::Format_RGB32);
  opaque.fill(QColor(0, 0, 0));
  QPainter painter(&opaque);
  painter.drawImage(0, 0, decoded);
  // Ends painting before the image is assigned, since Qt makes a deep copy of an image that is
  // still being painted on.
  painter.end();
  bitmap = opaque;
  return 1;
}

int ScaleHBitmap(const QImage& source, QImage& scaled, int size, bool grey) {
  if (source.isNull() || size <= 0) return 0;
  const QImage::Format format =
      source.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
  QImage square(size, size, format);
  if (square.isNull()) return 0;
  square.fill(QColor(255, 255, 255));
  QPainter painter(&square);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  // The picture is stretched to fill the square without keeping its proportions: 100 x 50 at size
  // 40 becomes 40 x 40.
  painter.drawImage(QRect(0, 0, size, size), source);
  painter.end();
  if (grey) ToGrayscale(square);
  scaled = square;
  return 1;
}

bool LoadScaledHBitmap(const CString& path, QImage& bitmap, int size, bool grey) {
  const QImage image = Load(path);
  if (image.isNull()) return false;
  return ScaleHBitmap(image, bitmap, size, grey) == 1;
}

void ToGrayscale(QImage& image) {
  if (image.isNull()) return;
  // The loop below reads each pixel as a 32-bit QRgb, so other layouts are converted first.
  if (image.format() != QImage::Format_ARGB32 && image.format() != QImage::Format_RGB32) {
    image = image.convertToFormat(QImage::Format_ARGB32);
  }
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = line[x];
      // The weights add up to 10, so white stays 255 and no result can exceed it; pure red gives
      // 765 / 10 = 76.
      const int g = (3 * qRed(p) + 6 * qGreen(p) + qBlue(p)) / 10;
      line[x] = qRgba(g, g, g, 0xFF);
    }
  }
}

int LoadSmallIconFromFile(QImage& icon, const CString& path) {
  return LoadScaledHBitmap(path, icon, kSmallIconSize, false) ? 1 : 0;
}

int LoadSmallIconFromData(QImage& icon, const void* data, size_t size) {
  const QImage image = Decode(data, size);
  if (image.isNull()) return 0;
  return ScaleHBitmap(image, icon, kSmallIconSize, false);
}
