#pragma once
// Points the state root at a fresh folder so that what a test logs lands there,
// and gives the log back as text. A new logger for every test.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/log/InstallRoot.h"
#include "core/log/Logger.h"
#include "platform/base/TextConv.h"
#include "tests/platform/ini/ScratchFolder.h"

class LogCapture {
 public:
  LogCapture() {
    Logger::DestroyInstance();
    SetStateRoot(Utf8ToCString(root_.path().string()));
  }
  ~LogCapture() { Logger::DestroyInstance(); }

  // Every log file's text (the log is written in GBK), CR LF and lone CR kept.
  std::string Text() const {
    std::string all;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root_.Sub("Log"), ec)) {
      if (entry.is_regular_file()) all += ScratchFolder::Read(entry.path());
    }
    return CStringToUtf8(AnsiToCString(all));
  }

 private:
  ScratchFolder root_;
};
