#pragma once
// Decoding, scaling and greying pictures for head pictures and small icons. A bitmap
// is a QImage (it frees itself). Every scaled picture is drawn into a size x size
// square cleared to opaque white with smooth interpolation, so transparent parts
// become white. Needs no display; any thread.

#include <QImage>
#include <cstddef>

#include "platform/base/CString.h"

// The small-icon width of the desktop, in pixels.
constexpr int kSmallIconSize = 16;

// Decodes a picture held in memory; transparent parts are laid on opaque black, the
// background the Windows bitmaps were handed out with. 1 on success, else 0.
int HBitmapFromImageData(QImage& bitmap, const void* data, size_t size);

// The picture scaled into a new size x size bitmap, greyed when grey is set. 1 or 0.
int ScaleHBitmap(const QImage& source, QImage& scaled, int size, bool grey);

// As ScaleHBitmap from a picture file; false for an empty path or a file that cannot
// be decoded.
bool LoadScaledHBitmap(const CString& path, QImage& bitmap, int size, bool grey);

// Every pixel becomes opaque grey = (3 x red + 6 x green + blue) / 10.
void ToGrayscale(QImage& image);

// A kSmallIconSize square icon from a picture file or from picture bytes; 1 or 0.
int LoadSmallIconFromFile(QImage& icon, const CString& path);
int LoadSmallIconFromData(QImage& icon, const void* data, size_t size);
