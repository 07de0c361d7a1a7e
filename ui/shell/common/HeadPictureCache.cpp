/*
 * Keeps encoded pictures in a process-wide map keyed by path and element width, so a repeated pair
 * skips the file read and scaling.
 */
#include "ui/shell/common/HeadPictureCache.h"

#include <map>
#include <utility>
#include <vector>

#include "platform/skin/SkinHelpers.h"
#include "ui/shell/common/UIDataModule.h"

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
    std::vector<unsigned char> bytes;
    // A failed read stores nothing, so the next call for this path and width tries the file again.
    if (!ScaledPictureBytes(path, width, bytes)) return false;
    found = Pictures().emplace(std::move(key), std::move(bytes)).first;
  }
  return DuiSetImageData(element, found->second);
}
