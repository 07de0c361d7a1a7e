#include "platform/ini/PrivateProfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "platform/base/TextConv.h"
#include "platform/ini/IniDocument.h"
#include "platform/ini/IniFileLock.h"

namespace {

// Whole file, or an empty text when it is missing or unreadable.
std::string ReadAll(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buf[16384];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        out.append(buf, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
  }
  ::close(fd);
  return out;
}

bool WriteAllFd(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Replaces the file's content through a temporary file in the same folder, so that no
// reader (another process included) ever sees a half-written file. A link is followed
// and its target replaced; the file keeps its permission bits.
bool ReplaceFile(const std::string& path, const std::string& bytes) {
  std::error_code ec;
  std::filesystem::path target(path);
  if (std::filesystem::is_symlink(target, ec)) {
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(target, ec);
    if (!ec) target = resolved;
  }
  // A new file is created first, so that it gets the permission bits of the umask.
  const int created = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (created < 0) return false;
  struct stat st {};
  const bool regular = ::fstat(created, &st) == 0 && S_ISREG(st.st_mode);
  ::close(created);
  if (!regular) return false;

  std::string tmp = target.string() + ".XXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) {
    // A folder we may not write into: rewrite the file in place instead.
    const int inPlace = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (inPlace < 0) return false;
    const bool written = WriteAllFd(inPlace, bytes);
    return ::close(inPlace) == 0 && written;
  }
  bool ok = WriteAllFd(fd, bytes);
  if (ok && ::fchmod(fd, st.st_mode & 07777) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace

uint32_t ProfileTextToInt(const char16_t* text) {
  if (!text) return 0;
  const char16_t* p = text;
  while (*p && *p <= u' ') ++p;
  bool minus = false;
  if (*p == u'+') {
    ++p;
  } else if (*p == u'-') {
    minus = true;
    ++p;
  }
  uint32_t base = 10;
  if (p[0] == u'0' && (p[1] == u'x' || p[1] == u'o' || p[1] == u'b')) {
    base = p[1] == u'x' ? 16 : p[1] == u'o' ? 8 : 2;
    p += 2;
  }
  uint32_t total = 0;
  for (; *p; ++p) {
    uint32_t digit;
    if (*p >= u'0' && *p <= u'9') {
      digit = *p - u'0';
    } else if (*p >= u'A' && *p <= u'Z') {
      digit = *p - u'A' + 10;
    } else if (*p >= u'a' && *p <= u'z') {
      digit = *p - u'a' + 10;
    } else {
      break;
    }
    if (digit >= base) break;
    total = total * base + digit;
  }
  return minus ? 0u - total : total;
}

namespace {

// The whole file parsed; an empty document when it is missing or unreadable.
IniDocument ReadDocument(const CString& path) {
  const std::string file = CStringToUtf8(path);
  const auto lock = IniFileLock(file);
  std::string bytes;
  {
    std::shared_lock<std::shared_mutex> guard(*lock);
    bytes = ReadAll(file);
  }
  return IniDocument::Parse(bytes);
}

// The value found, or the default, as a buffer of bufferChars characters gets it.
CString ProfileValue(std::optional<std::u16string> found, const CString& def, int bufferChars) {
  std::u16string value;
  if (found) {
    value = std::move(*found);
  } else {
    value = def.str();
    // The default loses its trailing blanks, but never its first character.
    while (value.size() > 1 && value.back() == u' ') value.pop_back();
  }
  if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  const size_t limit = static_cast<size_t>(bufferChars - 1);
  if (value.size() > limit) value.resize(limit);
  return CString(std::move(value));
}

}  // namespace

CString GetPrivateProfileString(const CString& section, const CString& key, const CString& def,
                                int bufferChars, const CString& path) {
  if (bufferChars <= 0) return CString();
  std::optional<std::u16string> found;
  if (!path.IsEmpty()) found = ReadDocument(path).Find(section.view(), key.view());
  return ProfileValue(std::move(found), def, bufferChars);
}

PrivateProfileSnapshot::PrivateProfileSnapshot(const CString& path) {
  if (!path.IsEmpty()) doc_ = std::make_unique<IniDocument>(ReadDocument(path));
}

PrivateProfileSnapshot::~PrivateProfileSnapshot() = default;

CString PrivateProfileSnapshot::GetString(const CString& section, const CString& key,
                                          const CString& def, int bufferChars) const {
  if (bufferChars <= 0) return CString();
  std::optional<std::u16string> found;
  if (doc_) found = doc_->Find(section.view(), key.view());
  return ProfileValue(std::move(found), def, bufferChars);
}

uint32_t GetPrivateProfileInt(const CString& section, const CString& key, int def,
                              const CString& path) {
  // The Windows reader takes the value through a 30-character buffer.
  const CString text = GetPrivateProfileString(section, key, CString(), 30, path);
  if (text.IsEmpty()) return static_cast<uint32_t>(def);
  return ProfileTextToInt(text.GetString());
}

bool WritePrivateProfileString(const CString& section, const CString& key, const CString& value,
                               const CString& path) {
  if (path.IsEmpty()) return false;
  const std::string file = CStringToUtf8(path);
  const auto lock = IniFileLock(file);
  std::unique_lock<std::shared_mutex> guard(*lock);
  IniDocument doc = IniDocument::Parse(ReadAll(file));
  if (!doc.Set(section.view(), key.view(), value.view())) return false;
  return ReplaceFile(file, doc.Serialize());
}
