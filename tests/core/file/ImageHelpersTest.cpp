/*
 * Checks how pictures are decoded, scaled, turned grey and made into small icons. The tests feed
 * in images built in memory, either directly, as encoded bytes through Encode, or as files in a
 * scratch folder, and then probe size and single pixels. HalfTransparent is the main input,
 * because its transparent half reveals which background a function puts behind the picture.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>

#include "core/file/ImageHelpers.h"
#include "tests/platform/ini/ScratchFolder.h"

namespace {

// 8 x 8: the left half opaque red, the right half fully transparent.
QImage HalfTransparent() {
  // The pixel value 0 is black with alpha 0, so a result of white there can only come from a
  // background laid under it.
  QImage image(8, 8, QImage::Format_ARGB32);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) image.setPixel(x, y, x < 4 ? qRgba(255, 0, 0, 255) : 0);
  return image;
}

QByteArray Encode(const QImage& image, const char* format) {
  QByteArray bytes;
  // The buffer writes straight into bytes and has to be open for writing before the image is saved
  // to it.
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

class ImageHelpersTest : public ::testing::Test {
 protected:
  ScratchFolder folder_;
};

TEST_F(ImageHelpersTest, LoadScaledHBitmap_TransparentPartsBecomeWhite) {
  ASSERT_TRUE(HalfTransparent().save(QString::fromStdString(folder_.Sub("a.png").string())));
  QImage bitmap;
  ASSERT_TRUE(LoadScaledHBitmap(folder_.File("a.png"), bitmap, 40, false));
  EXPECT_EQ(bitmap.size(), QSize(40, 40));
  // Scaling 8 to 40 is a factor of 5, which moves the colour edge from x = 4 to x = 20. Columns 2
  // and 37 are far enough from it to be free of blending.
  EXPECT_EQ(bitmap.pixel(2, 20), qRgba(255, 0, 0, 255));
  EXPECT_EQ(bitmap.pixel(37, 20), qRgba(255, 255, 255, 255));
}

TEST_F(ImageHelpersTest, LoadScaledHBitmap_GreyMakesEveryPixelGrey) {
  ASSERT_TRUE(HalfTransparent().save(QString::fromStdString(folder_.Sub("a.png").string())));
  QImage bitmap;
  ASSERT_TRUE(LoadScaledHBitmap(folder_.File("a.png"), bitmap, 40, true));
  for (int y = 0; y < bitmap.height(); ++y) {
    for (int x = 0; x < bitmap.width(); ++x) {
      const QRgb p = bitmap.pixel(x, y);
      // ASSERT ends the test at the first wrong pixel instead of reporting up to 1600 of them.
      ASSERT_TRUE(qRed(p) == qGreen(p) && qGreen(p) == qBlue(p) && qAlpha(p) == 255)
          << x << "," << y;
    }
  }
  // Red weighs 3 tenths: 765 / 10 gives 76 in whole numbers. The white background stays 255.
  EXPECT_EQ(qRed(bitmap.pixel(2, 20)), (3 * 255) / 10);
  EXPECT_EQ(qRed(bitmap.pixel(37, 20)), 255);
}

TEST_F(ImageHelpersTest, LoadScaledHBitmap_DecodesByContentAndRefusesTheRest) {
  QImage blue(4, 4, QImage::Format_RGB32);
  blue.fill(QColor(0, 0, 255));
  // JPEG bytes under a .png name load only if the decoder goes by content and not by extension.
  ScratchFolder::Write(folder_.Sub("really-a-jpeg.png"), Encode(blue, "JPG").toStdString());
  ScratchFolder::Write(folder_.Sub("junk.png"), "not a picture");
  QImage bitmap;
  ASSERT_TRUE(LoadScaledHBitmap(folder_.File("really-a-jpeg.png"), bitmap, 16, false));
  // JPEG is lossy, so the blue is checked against a lower bound and not for equality.
  EXPECT_GT(qBlue(bitmap.pixel(8, 8)), 200);
  EXPECT_FALSE(LoadScaledHBitmap(folder_.File("junk.png"), bitmap, 16, false));
  EXPECT_FALSE(LoadScaledHBitmap(folder_.File("missing.png"), bitmap, 16, false));
  EXPECT_FALSE(LoadScaledHBitmap(CString(), bitmap, 16, false));
}

TEST_F(ImageHelpersTest, HBitmapFromImageData_TransparentPartsLieOnBlack) {
  const QByteArray png = Encode(HalfTransparent(), "PNG");
  QImage bitmap;
  ASSERT_EQ(HBitmapFromImageData(bitmap, png.constData(), static_cast<size_t>(png.size())), 1);
  EXPECT_EQ(bitmap.size(), QSize(8, 8));
  EXPECT_EQ(bitmap.pixel(1, 1), qRgba(255, 0, 0, 255));
  // Here the transparent half ends up opaque black, unlike in LoadScaledHBitmap, where it becomes
  // white.
  EXPECT_EQ(bitmap.pixel(6, 1), qRgba(0, 0, 0, 255));
  EXPECT_EQ(HBitmapFromImageData(bitmap, "junk", 4), 0);
  EXPECT_EQ(HBitmapFromImageData(bitmap, nullptr, 0), 0);
}

TEST_F(ImageHelpersTest, ScaleHBitmap_NewSquareOrFailure) {
  QImage scaled;
  // A null source image and a target size of 0 both report failure with 0.
  EXPECT_EQ(ScaleHBitmap(QImage(), scaled, 10, false), 0);
  EXPECT_EQ(ScaleHBitmap(HalfTransparent(), scaled, 0, false), 0);
  ASSERT_EQ(ScaleHBitmap(HalfTransparent(), scaled, 3, false), 1);
  EXPECT_EQ(scaled.size(), QSize(3, 3));
}

TEST_F(ImageHelpersTest, ToGrayscale_UsesTheWeightedSum) {
  QImage image(2, 1, QImage::Format_ARGB32);
  image.setPixel(0, 0, qRgba(10, 20, 30, 128));
  image.setPixel(1, 0, qRgba(255, 255, 255, 0));
  ToGrayscale(image);
  EXPECT_EQ(image.pixel(0, 0), qRgba(18, 18, 18, 255));  // (30 + 120 + 30) / 10
  // Alpha takes no part in the sum and comes out as 255: (765 + 1530 + 255) / 10 = 255, although
  // this pixel was fully transparent.
  EXPECT_EQ(image.pixel(1, 0), qRgba(255, 255, 255, 255));
}

TEST_F(ImageHelpersTest, LoadSmallIcon_IsASmallIconSquare) {
  const QByteArray png = Encode(HalfTransparent(), "PNG");
  QImage icon;
  // The 8 x 8 source must come out at the icon size both from memory and from a file.
  ASSERT_EQ(LoadSmallIconFromData(icon, png.constData(), static_cast<size_t>(png.size())), 1);
  EXPECT_EQ(icon.size(), QSize(kSmallIconSize, kSmallIconSize));
  ScratchFolder::Write(folder_.Sub("i.png"), png.toStdString());
  ASSERT_EQ(LoadSmallIconFromFile(icon, folder_.File("i.png")), 1);
  EXPECT_EQ(icon.size(), QSize(kSmallIconSize, kSmallIconSize));
  EXPECT_EQ(LoadSmallIconFromFile(icon, folder_.File("none.png")), 0);
}

}  // namespace
