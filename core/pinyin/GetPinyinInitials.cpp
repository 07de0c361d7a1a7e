/*
 * Asks the registered pinyin module for the combinations and keeps the first, built from each
 * character's first reading.
 */
#include "core/pinyin/GetPinyinInitials.h"

#include <vector>

#include "core/module/ModuleRegistry.h"
#include "core/pinyin/IHz2Py.h"

int GetPinyinInitials(const CString& text, CString& initials) {
  IHz2Py* hz2py = GetModule<IHz2Py>();
  if (!hz2py) return 0;
  std::vector<CString> fullList;
  std::vector<CString> initialsList;
  hz2py->TextToPinyin(text, fullList, initialsList, kHz2PyKeepAll);
  // Also taken for an empty text.
  if (initialsList.empty()) return 0;
  initials = initialsList.front();
  return 1;
}
