#pragma once
// Shared by the organisation tests: a scratch folder that also takes the run's log,
// and gzip helpers for digest files.

#include <Poco/DeflatingStream.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <tinyxml.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>

#include "core/log/InstallRoot.h"
#include "core/log/Logger.h"
#include "platform/base/TextConv.h"

// As the program at start-up: TinyXML keeps the white space of text nodes.
class OrgXmlAsProgram : public ::testing::Environment {
 public:
  void SetUp() override { TiXmlBase::SetCondenseWhiteSpace(false); }
};
inline ::testing::Environment* const kOrgXmlAsProgram =
    ::testing::AddGlobalTestEnvironment(new OrgXmlAsProgram);

// A fresh folder under the system's temporary folder, removed with its contents.
// The log of the test is written to its "Log" subfolder.
class OrgTestFolder {
 public:
  OrgTestFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zalvo-org-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    Logger::DestroyInstance();
    SetInstallRoot(Utf8ToCString(path_.string()));
    SetStateRoot(Utf8ToCString(path_.string()));
  }
  ~OrgTestFolder() {
    Logger::DestroyInstance();
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  OrgTestFolder(const OrgTestFolder&) = delete;
  OrgTestFolder& operator=(const OrgTestFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The folder as the program hands user folders around: ending with "/".
  CString Folder() const { return Utf8ToCString(path_.string() + "/"); }
  std::filesystem::path File(const char* name) const { return path_ / name; }

  // Everything logged so far, as UTF-8.
  std::string Log() const {
    std::string all;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path_ / "Log", error)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      all += CStringToUtf8(AnsiToCString(
          std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())));
    }
    return all;
  }

 private:
  std::filesystem::path path_;
};

inline std::string Gzip(const std::string& bytes) {
  // Poco writes nothing at all for no input; a gzip file of nothing is 20 bytes.
  if (bytes.empty()) {
    return std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x03\x00", 12) +
           std::string(8, '\0');
  }
  std::ostringstream out;
  {
    Poco::DeflatingOutputStream deflater(out, Poco::DeflatingStreamBuf::STREAM_GZIP);
    deflater.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    deflater.close();
  }
  return out.str();
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string U8(const CString& text) { return CStringToUtf8(text); }

// Readable CStrings in failure messages.
inline void PrintTo(const CString& text, std::ostream* os) { *os << '"' << U8(text) << '"'; }
