#include "core/pinyin/CHz2Py.h"

#include <fstream>
#include <sstream>

#include "core/log/InstallRoot.h"
#include "platform/base/TextConv.h"

namespace {

bool IsKept(char16_t c, int flags) {
  if ((flags & kHz2PyKeepDigits) && c >= u'0' && c <= u'9') return true;
  if ((flags & kHz2PyKeepLetters) && ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
    return true;
  return (flags & kHz2PyKeepOthers) != 0;
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Extends the combinations so far by one character's readings: every earlier entry
// with the first reading, then every earlier entry with the second, and so on; once
// kMaxCombinations exist only the first reading is added.
void Combine(std::vector<CString>& combos, const std::vector<CString>& readings,
             const char16_t* separator) {
  if (readings.empty()) return;
  if (combos.empty()) {
    combos = readings;
    return;
  }
  const size_t earlier = combos.size();
  if (earlier < CHz2Py::kMaxCombinations) {
    combos.reserve(earlier * readings.size());
    for (size_t r = 1; r < readings.size(); ++r) {
      for (size_t i = 0; i < earlier; ++i) combos.push_back(combos[i] + separator + readings[r]);
    }
  }
  const CString first = separator + readings[0];
  for (size_t i = 0; i < earlier; ++i) combos[i] += first;
}

// In one read: a character at a time took a few milliseconds of the start.
std::string ReadTableFile(const std::string& path) {
  std::string text;
  std::ifstream file(path, std::ios::binary);
  if (!file) return text;
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  file.seekg(0, std::ios::beg);
  if (size > 0) {
    text.resize(static_cast<size_t>(size));
    file.read(text.data(), size);
    text.resize(static_cast<size_t>(file.gcount()));
  }
  return text;
}

bool g_deferLoading = false;
CHz2Py* g_initialised = nullptr;  // the module whose parsing StartLoading starts

}  // namespace

CHz2Py::~CHz2Py() { Uninit(); }

void CHz2Py::Init() {
  if (loader_.joinable()) return;
  path_ = CStringToUtf8(GetInstallRoot() + u"/UnicodeEnc/unicode.dat");
  // The file is read here, its parsing (most of the time) is left to the thread; a
  // deferred start reads it with the parsing, so it holds neither until then.
  if (!g_deferLoading) {
    text_ = ReadTableFile(path_);
    textRead_ = true;
  }
  initialised_.store(true, std::memory_order_release);
  g_initialised = this;
  if (!g_deferLoading) loader_ = std::thread([this] { WaitLoaded(); });
}

void CHz2Py::Uninit() {
  if (g_initialised == this) g_initialised = nullptr;
  if (loader_.joinable()) loader_.join();
}

void CHz2Py::DeferLoading(bool defer) { g_deferLoading = defer; }

void CHz2Py::StartLoading() {
  CHz2Py* module = g_initialised;
  if (!module || module->loader_.joinable()) return;
  module->loader_ = std::thread([module] { module->WaitLoaded(); });
}

// Before Init the table has no readings.
void CHz2Py::WaitLoaded() {
  if (!initialised_.load(std::memory_order_acquire)) return;
  std::call_once(loaded_, [this] {
    if (!textRead_) text_ = ReadTableFile(path_);
    std::istringstream in(std::move(text_));
    table_.Load(in);
    text_ = std::string();
  });
}

int CHz2Py::CharToPinyin(char16_t c, std::vector<CString>& full, std::vector<CString>& initials,
                         int flags) {
  full.clear();
  initials.clear();
  if (PinyinTable::Covers(c)) {
    WaitLoaded();
    const PinyinTable::Entry& entry = table_.At(c);
    full = entry.full;
    initials = entry.initials;
    return 1;
  }
  if (!IsKept(c, flags)) return 0;
  full.emplace_back(c);
  initials.emplace_back(c);
  return 1;
}

int CHz2Py::TextToPinyin(const char16_t* text, std::vector<CString>& full,
                         std::vector<CString>& initials, int flags) {
  full.clear();
  initials.clear();
  if (!text) return 0;
  WaitLoaded();
  int produced = 0;
  std::vector<CString> kept(1);
  for (const char16_t* p = text; *p; ++p) {
    const std::vector<CString>* charFull = &kept;
    const std::vector<CString>* charInitials = &kept;
    if (PinyinTable::Covers(*p)) {
      const PinyinTable::Entry& entry = table_.At(*p);
      charFull = &entry.full;
      charInitials = &entry.initials;
    } else if ((flags & kHz2PyKeepOthers) && IsHighSurrogate(p[0]) && IsLowSurrogate(p[1])) {
      // A character beyond the BMP stays whole: a blank between its two halves
      // would leave both unpaired.
      kept[0] = CString(p, 2);
      ++p;
    } else if (IsKept(*p, flags)) {
      kept[0] = CString(*p);
    } else {
      continue;
    }
    produced = 1;
    Combine(full, *charFull, u" ");
    Combine(initials, *charInitials, u"");
  }
  return produced;
}
