#pragma once
// A temporary install root holding a pinyin table written by the test, and a module
// loaded from it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/log/InstallRoot.h"
#include "core/pinyin/CHz2Py.h"
#include "platform/base/TextConv.h"

class PinyinRoot {
 public:
  PinyinRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zalvo-pinyin-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    std::filesystem::create_directories(root_ / "UnicodeEnc");
    SetInstallRoot(Utf8ToCString(root_.string()));
  }
  ~PinyinRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  PinyinRoot(const PinyinRoot&) = delete;
  PinyinRoot& operator=(const PinyinRoot&) = delete;

  // Writes the raw text of the table file.
  void WriteRaw(const std::string& text) const {
    std::ofstream out(root_ / "UnicodeEnc" / "unicode.dat", std::ios::binary);
    out << text;
  }

  // A full table: a header line and one line per ideograph, "()" unless given.
  void WriteTable(const std::map<char16_t, std::string>& readings) const {
    std::string text = "header line\n";
    char prefix[8];
    for (int c = PinyinTable::kFirst; c <= PinyinTable::kLast; ++c) {
      snprintf(prefix, sizeof prefix, "%04X (", c);
      auto it = readings.find(static_cast<char16_t>(c));
      text += prefix + (it == readings.end() ? std::string() : it->second) + ")\n";
    }
    WriteRaw(text);
  }

  // A module initialised from the folder's table.
  static std::unique_ptr<CHz2Py> LoadedModule() {
    auto module = std::make_unique<CHz2Py>();
    module->Init();
    return module;
  }

 private:
  std::filesystem::path root_;
};

inline std::vector<std::string> U8(const std::vector<CString>& list) {
  std::vector<std::string> out;
  for (const CString& s : list) out.push_back(CStringToUtf8(s));
  return out;
}

using Texts = std::vector<std::string>;

// Names parameterised cases by their position, so test names stay stable.
struct CaseIndexName {
  template <class ParamInfo>
  std::string operator()(const ParamInfo& info) const {
    return "Case" + std::to_string(info.index);
  }
};

// Converts "张三" on four threads at once, runs `between` once they are done, then
// expects every thread to have found "zhang san" and 李 to read "li" (the shipped table).
inline void ExpectReadingsFromThreads(CHz2Py& module, const std::function<void()>& between = {}) {
  std::vector<std::vector<CString>> found(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < found.size(); ++i) {
    threads.emplace_back([&module, &found, i] {
      std::vector<CString> initials;
      module.TextToPinyin(u"张三", found[i], initials, 0);
    });
  }
  for (std::thread& t : threads) t.join();
  if (between) between();
  for (const std::vector<CString>& full : found) {
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(CStringToUtf8(full[0]), "zhang san");
  }
  std::vector<CString> full, initials;
  module.CharToPinyin(u'李', full, initials, 0);
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(CStringToUtf8(full[0]), "li");
}
