#include "telephony/call/SipInstanceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "core/text/Guid.h"
#include "platform/base/TextConv.h"

namespace SipInstanceFile {

namespace {

constexpr size_t kIdLength = 36;

bool IsId(const std::string& text) {
  if (text.size() != kIdLength) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// The file's first line, at most a little more than an id.
std::string FirstLine(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  char buffer[kIdLength + 8] = {};
  const ssize_t size = read(fd, buffer, sizeof(buffer));
  close(fd);
  std::string text(buffer, size > 0 ? static_cast<size_t>(size) : 0);
  const size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.erase(end);
  return text;
}

// Written aside and renamed: another run never reads half an id.
bool Write(const std::string& path, const std::string& id) {
  const std::string partial = path + "." + std::to_string(getpid());
  const int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  fchmod(fd, 0600);
  const std::string text = id + "\n";
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!written || std::rename(partial.c_str(), path.c_str()) != 0) {
    unlink(partial.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::string ReadOrMake(const CString& path) {
  const std::string file = CStringToUtf8(path);
  std::string id = FirstLine(file);
  for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (IsId(id)) return id;
  id = CStringToUtf8(NewGuidString());
  for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!IsId(id)) return {};
  // Kept for this run even when it cannot be written: the next run then makes another.
  Write(file, id);
  return id;
}

}  // namespace SipInstanceFile
