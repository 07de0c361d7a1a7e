/*
 * Holds texts by id in a function-local static map, created on first use; taking a text moves it
 * out and removes its entry.
 */
#include "core/containers/PendingIqTexts.h"

#include <map>

namespace {

std::map<int, CString>& Texts() {
  static std::map<int, CString> texts;
  return texts;
}

}  // namespace

void StorePendingIqText(const CString& text, int id) { Texts().emplace(id, text); }

bool TakePendingIqText(int id, CString& text) {
  auto& texts = Texts();
  const auto it = texts.find(id);
  if (it == texts.end()) return false;
  text = std::move(it->second);
  texts.erase(it);
  return true;
}
