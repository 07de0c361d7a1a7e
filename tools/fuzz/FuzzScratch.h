#pragma once
// What every fuzz target of the message formats sets up: the program's
// process-wide XML setting, and a scratch install root that sees the shipped
// emoticons and takes the log, which is emptied now and then so that a long
// run does not fill the disk. Single-threaded, like libFuzzer's loop.

#include <stdlib.h>
#include <tinyxml.h>

#include <filesystem>
#include <string>

#include "core/log/InstallRoot.h"
#include "core/log/Logger.h"
#include "platform/base/TextConv.h"

inline std::filesystem::path& FuzzScratchRoot() {
  static std::filesystem::path root;
  return root;
}

inline void FuzzScratchSetUp() {
  namespace fs = std::filesystem;
  TiXmlBase::SetCondenseWhiteSpace(false);
  std::string pattern = (fs::temp_directory_path() / "zalvo-fuzz-XXXXXX").string();
  FuzzScratchRoot() = mkdtemp(pattern.data());
  std::error_code ignored;
  fs::create_directories(FuzzScratchRoot() / "res", ignored);
  fs::create_directory_symlink(fs::path(ZALVO_SOURCE_DIR) / "res" / "smiley",
                               FuzzScratchRoot() / "res" / "smiley", ignored);
  SetInstallRoot(Utf8ToCString(FuzzScratchRoot().string()));
  SetStateRoot(Utf8ToCString(FuzzScratchRoot().string()));
  std::atexit([] {
    Logger::DestroyInstance();
    std::error_code e;
    fs::remove_all(FuzzScratchRoot(), e);
  });
}

inline void FuzzScratchTrimLog() {
  static unsigned runs = 0;
  if (++runs % 4096 != 0) return;
  Logger::DestroyInstance();
  std::error_code ignored;
  std::filesystem::remove_all(FuzzScratchRoot() / "Log", ignored);
}
