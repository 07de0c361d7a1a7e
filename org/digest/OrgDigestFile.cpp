#include "org/digest/OrgDigestFile.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base/SignalStack.h"
#include "platform/base/TextConv.h"

const char16_t* OrgDigestStatusText(OrgDigestStatus status) {
  switch (status) {
    case OrgDigestStatus::kOk:
      return u"ok";
    case OrgDigestStatus::kMissing:
      return u"missing";
    case OrgDigestStatus::kCorrupt:
      return u"corrupt";
    case OrgDigestStatus::kUnreadable:
      return u"unreadable";
    case OrgDigestStatus::kEmpty:
      return u"empty";
    case OrgDigestStatus::kCancelled:
      return u"cancelled";
  }
  return u"unknown";
}

CString OrgFolderPath(const CString& folder, const char16_t* name) {
  CString path = folder;
  if (!path.IsEmpty() && path[path.GetLength() - 1] != u'/') path += u'/';
  return path + name;
}

namespace {

// Inflates gzip data whole into out; false unless the data is one whole gzip stream of
// at most kOrgDigestMaxBytes (out never grows past one byte more).
bool Inflate(const std::string& gz, std::string& out) {
  out.clear();
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  // A digest inflates to a few times its size.
  constexpr size_t kRoom = kOrgDigestMaxBytes + 1;
  out.resize(std::min(std::max<size_t>(gz.size() * 4, 64 * 1024), kRoom));
  size_t used = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (used == out.size()) {
      if (used == kRoom) break;  // past the bound: no whole digest
      out.resize(std::min(out.size() * 2, kRoom));
    }
    z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    z.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - used, 1u << 30));
    const uInt before = z.avail_out;
    rc = inflate(&z, Z_NO_FLUSH);
    used += before - z.avail_out;
    // No input left and no room asked for: the data was cut off.
    if (rc == Z_BUF_ERROR || (rc == Z_OK && z.avail_in == 0 && z.avail_out > 0)) break;
  }
  inflateEnd(&z);
  out.resize(std::min(used, kOrgDigestMaxBytes));
  return rc == Z_STREAM_END && used <= kOrgDigestMaxBytes;
}

// Utf8ToCString of the text written from o on (no sequence gives more UTF-16 units than
// it has bytes); returns the end of what was written. ASCII (most of a digest: ids,
// numbers, pinyin, commas) is copied straight; each run of other bytes is converted
// as it stands, which gives the same text since every run ends where an ASCII byte
// begins.
char16_t* Utf8Into(std::string_view in, char16_t* o) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  for (size_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      *o++ = p[i++];
      continue;
    }
    size_t end = i;
    while (end < n && p[end] >= 0x80) ++end;
    const CString part = Utf8ToCString(in.substr(i, end - i));
    o = std::copy(part.view().begin(), part.view().end(), o);
    i = end;
  }
  return o;
}

// Texts below this many bytes are converted on the calling thread alone.
constexpr size_t kSplitBytes = 1 << 20;
constexpr unsigned kMaxConvertThreads = 4;

// Utf8ToCString of the whole text, in pieces on a few threads: each piece starts at
// an ASCII byte, so no sequence is cut, and its text is written where its bytes
// start (it is no longer), then moved down behind the piece before it.
CString Utf8Text(std::string_view in) {
  std::u16string out;
  out.resize(in.size());
  const size_t n = in.size();
  const unsigned pieces =
      n < kSplitBytes ? 1u
                      : std::min(kMaxConvertThreads, std::max(1u, std::thread::hardware_concurrency()));
  std::vector<size_t> starts{0};
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  for (unsigned k = 1; k < pieces; ++k) {
    size_t at = std::max(starts.back(), n / pieces * k);
    while (at < n && p[at] >= 0x80) ++at;
    starts.push_back(at);
  }
  starts.push_back(n);
  std::vector<size_t> lengths(pieces, 0);
  auto convert = [&](unsigned k) {
    char16_t* begin = out.data() + starts[k];
    lengths[k] = static_cast<size_t>(
        Utf8Into(in.substr(starts[k], starts[k + 1] - starts[k]), begin) - begin);
  };
  std::vector<std::thread> helpers;
  for (unsigned k = 1; k < pieces; ++k) {
    helpers.emplace_back([&convert, k] {
      GiveThreadSignalStack();
      convert(k);
    });
  }
  convert(0);
  for (std::thread& helper : helpers) helper.join();
  size_t used = lengths[0];
  for (unsigned k = 1; k < pieces; ++k) {
    std::memmove(out.data() + used, out.data() + starts[k], lengths[k] * sizeof(char16_t));
    used += lengths[k];
  }
  out.resize(used);
  return CString(std::move(out));
}

}  // namespace

OrgDigestStatus ReadOrgDigestBytes(const CString& folder, std::string& bytes) {
  bytes.clear();
  const CString gzPath = OrgFolderPath(folder, kOrgDigestGzName);
  const CString csvPath = OrgFolderPath(folder, kOrgDigestCsvName);
  std::error_code error;
  if (folder.IsEmpty() ||
      !std::filesystem::is_regular_file(std::filesystem::path(CStringToUtf8(gzPath)), error)) {
    return OrgDigestStatus::kMissing;
  }
  // Inflated in memory and written out from there: the text is not read back.
  std::string gz;
  {
    std::ifstream in(std::filesystem::path(CStringToUtf8(gzPath)), std::ios::binary | std::ios::ate);
    if (!in) return OrgDigestStatus::kMissing;
    const std::streamoff size = in.tellg();
    // Compressed larger than the bound: it cannot inflate to a digest within it.
    if (size < 0 || static_cast<uint64_t>(size) > kOrgDigestMaxBytes) return OrgDigestStatus::kCorrupt;
    gz.resize(static_cast<size_t>(size));
    in.seekg(0);
    if (size > 0 && !in.read(gz.data(), size)) return OrgDigestStatus::kCorrupt;
  }
  if (!Inflate(gz, bytes)) {
    bytes.clear();
    return OrgDigestStatus::kCorrupt;
  }
  gz = std::string();
  std::ofstream out(std::filesystem::path(CStringToUtf8(csvPath)), std::ios::binary | std::ios::trunc);
  if (!out || !out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
    bytes.clear();
    return OrgDigestStatus::kUnreadable;
  }
  out.close();
  if (out.fail()) {
    bytes.clear();
    return OrgDigestStatus::kUnreadable;
  }
  return bytes.empty() ? OrgDigestStatus::kEmpty : OrgDigestStatus::kOk;
}

OrgDigestStatus ReadOrgDigestFile(const CString& folder, CString& text) {
  text.Empty();
  std::string bytes;
  const OrgDigestStatus status = ReadOrgDigestBytes(folder, bytes);
  if (status == OrgDigestStatus::kOk) text = Utf8Text(bytes);
  return status;
}
