#pragma once
// Points the state root at a fresh temporary folder, so the log of the test is
// written there, and gives the log's bytes back. A new logger is made for every
// test and destroyed after it.

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/log/InstallRoot.h"
#include "core/log/Logger.h"
#include "platform/base/TextConv.h"

class LogFolder {
 public:
  LogFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zalvo-log-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    Logger::DestroyInstance();
    SetStateRoot(Utf8ToCString(root_.string()));
  }
  ~LogFolder() {
    Logger::DestroyInstance();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  LogFolder(const LogFolder&) = delete;
  LogFolder& operator=(const LogFolder&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path folder() const { return root_ / "Log"; }

  // Names of the plain files in the log folder, sorted.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder(), error)) {
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Bytes of every log file, in name order.
  std::string Bytes() const {
    std::string all;
    for (const std::string& name : Files()) {
      std::ifstream in(folder() / name, std::ios::binary);
      all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
  }

 private:
  std::filesystem::path root_;
};
