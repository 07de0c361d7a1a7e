#include "ui/shell/common/HeadPictureCache.h"

#include <QBuffer>
#include <QImage>
#include <map>
#include <utility>
#include <vector>

#include "platform/skin/SkinHelpers.h"

namespace {

// By file and width: the PNG bytes SetElementImageFile would make for it.
std::map<std::pair<CString, int>, std::vector<unsigned char>>& Pictures() {
  static std::map<std::pair<CString, int>, std::vector<unsigned char>> pictures;
  return pictures;
}

}  // namespace

bool SetSharedImageFile(ISkinObjResBase* element, const CString& path) {
  if (!DuiIsElement(element)) return false;
  const int width = DuiGetRect(element).Width();
  auto key = std::make_pair(path, width);
  auto found = Pictures().find(key);
  if (found == Pictures().end()) {
    QImage image(QString::fromUtf16(path.GetString(), path.GetLength()));
    if (image.isNull()) return false;
    if (width > 0) image = image.scaled(width, width, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    found = Pictures().emplace(std::move(key), std::vector<unsigned char>(bytes.begin(), bytes.end())).first;
  }
  return DuiSetImageData(element, found->second);
}
