// Writing a screenshot in the type its file name asks for. Qt writes PNG, JPEG and
// BMP; it reads GIF but cannot write it, so GIF goes through a small encoder here
// (256-colour palette, LZW).
#include <QFile>
#include <QImage>

#include <cstdint>
#include <vector>

#include "ui/dialogs/screenshot/CScreenShotForm.h"

namespace {

class BitWriter {
 public:
  // Packs codes with the lowest bit first. Code 256 in 9 bits gives byte 0x00 and leaves one bit;
  // code 5 in 9 bits then gives 0x0B and leaves two. Fewer than 8 bits remain between calls, so
  // 12-bit codes fit the accumulator easily.
  void Put(uint32_t code, int bits) {
    acc_ |= code << count_;
    count_ += bits;
    while (count_ >= 8) {
      bytes.push_back(static_cast<uint8_t>(acc_ & 0xFF));
      acc_ >>= 8;
      count_ -= 8;
    }
  }
  // Pads the last partial byte with zero bits; call it once, after the final code.
  void Flush() {
    if (count_ > 0) bytes.push_back(static_cast<uint8_t>(acc_ & 0xFF));
    acc_ = 0;
    count_ = 0;
  }
  std::vector<uint8_t> bytes;

 private:
  uint32_t acc_ = 0;
  int count_ = 0;
};

QByteArray EncodeGif(const QImage& source) {
  QImage image = source.convertToFormat(QImage::Format_Indexed8, Qt::DiffuseDither);
  QVector<QRgb> table = image.colorTable();
  // The header announces 256 colours, so a shorter table is filled up.
  table.resize(256);
  const int w = image.width(), h = image.height();
  QByteArray out("GIF89a");
  auto put16 = [&out](int v) {
    out.append(static_cast<char>(v & 0xFF));
    out.append(static_cast<char>((v >> 8) & 0xFF));
  };
  put16(w);
  put16(h);
  out.append(static_cast<char>(0xF7));  // global table of 256 colours
  out.append('\0');
  out.append('\0');
  for (QRgb c : table) {
    out.append(static_cast<char>(qRed(c)));
    out.append(static_cast<char>(qGreen(c)));
    out.append(static_cast<char>(qBlue(c)));
  }
  out.append(',');
  put16(0);
  put16(0);
  put16(w);
  put16(h);
  out.append('\0');
  const int minCodeSize = 8;
  out.append(static_cast<char>(minCodeSize));

  const int clearCode = 1 << minCodeSize;
  // Maps a prefix code and the next pixel to a code, with -1 for none: prefix 300 and pixel 7 use
  // slot 76807.
  std::vector<int16_t> dict(4096 * 256, -1);
  BitWriter bits;
  int codeSize = minCodeSize + 1;
  int maxCode = clearCode + 1;
  bits.Put(static_cast<uint32_t>(clearCode), codeSize);
  int current = -1;
  for (int y = 0; y < h; ++y) {
    const uchar* row = image.constScanLine(y);
    for (int x = 0; x < w; ++x) {
      const int k = row[x];
      if (current < 0) {
        current = k;
        continue;
      }
      int16_t& next = dict[static_cast<size_t>(current) * 256 + static_cast<size_t>(k)];
      if (next >= 0) {
        current = next;
        continue;
      }
      bits.Put(static_cast<uint32_t>(current), codeSize);
      next = static_cast<int16_t>(++maxCode);
      // Creating entry 512 widens the codes from 9 to 10 bits before the next one is written.
      if (maxCode >= (1 << codeSize)) ++codeSize;
      // GIF codes may not exceed 12 bits, so the dictionary restarts here, and the clear code
      // makes the reader do the same.
      if (maxCode == 4095) {
        bits.Put(static_cast<uint32_t>(clearCode), codeSize);
        std::fill(dict.begin(), dict.end(), static_cast<int16_t>(-1));
        codeSize = minCodeSize + 1;
        maxCode = clearCode + 1;
      }
      current = k;
    }
  }
  // Writes the run still pending after the last pixel.
  if (current >= 0) bits.Put(static_cast<uint32_t>(current), codeSize);
  bits.Put(static_cast<uint32_t>(clearCode + 1), codeSize);
  bits.Flush();
  // Data goes in blocks with a length byte in front: 600 bytes become 255, 255 and 90.
  for (size_t i = 0; i < bits.bytes.size(); i += 255) {
    const size_t n = std::min<size_t>(255, bits.bytes.size() - i);
    out.append(static_cast<char>(n));
    out.append(reinterpret_cast<const char*>(bits.bytes.data() + i), static_cast<qsizetype>(n));
  }
  out.append('\0');
  out.append(';');
  return out;
}

}  // namespace

bool WriteScreenShotPicture(const QImage& picture, const ScreenShotSaveTarget& target) {
  const QString path = QString::fromUtf16(target.path.GetString(), target.path.GetLength());
  if (QByteArray(target.format) != "GIF") return picture.save(path, target.format, 90);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  const QByteArray bytes = EncodeGif(picture);
  // A short write or a failed flush, as on a full disk, counts as failure.
  return file.write(bytes) == bytes.size() && file.flush();
}
