#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/base/TextConv.h"

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class SqliteTestFolder {
 public:
  SqliteTestFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zalvo-sqlite-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~SqliteTestFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  // A file path in the folder as the wrapper takes it.
  CString File(const char* name) const { return Utf8ToCString((path_ / name).string()); }

 private:
  std::filesystem::path path_;
};

inline std::string U8(const char16_t* text) { return CStringToUtf8(text ? text : u"<null>"); }

#include <optional>

#include "core/sqlite/CppSQLite3Exception.h"

// The wrapper exception that the call throws, or nothing.
template <typename F>
std::optional<CppSQLite3Exception> CatchSqlError(F&& call) {
  try {
    call();
  } catch (const CppSQLite3Exception& error) {
    return error;
  }
  return std::nullopt;
}

#define EXPECT_SQL_ERROR(call, code, message)                   \
  do {                                                          \
    auto caught_ = CatchSqlError([&] { (void)(call); });        \
    ASSERT_TRUE(caught_.has_value()) << #call " did not throw"; \
    EXPECT_EQ(caught_->errorCode(), (code)) << #call;           \
    EXPECT_EQ(U8(caught_->errorMessage()), (message)) << #call; \
  } while (0)
