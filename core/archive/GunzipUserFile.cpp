/*
 * Inflates a gzip file block by block into a target file; the user-folder variant only builds both
 * full paths and passes them on.
 */
#include "core/archive/GunzipUserFile.h"

#include <Poco/Exception.h>
#include <Poco/InflatingStream.h>

#include <filesystem>
#include <fstream>

#include "core/app/ProcessGlobals.h"
#include "platform/base/TextConv.h"

namespace {

constexpr std::size_t kBlockSize = 8192;

}  // namespace

bool GunzipFile(const CString& sourcePath, const CString& targetPath) {
  const std::filesystem::path source = CStringToUtf8(sourcePath);
  std::error_code error;
  if (!std::filesystem::is_regular_file(source, error)) return false;
  try {
    std::ifstream in(source, std::ios::binary);
    if (!in) return false;
    // From here on a failure leaves the target truncated or partly written.
    std::ofstream out(std::filesystem::path(CStringToUtf8(targetPath)),
                      std::ios::binary | std::ios::trunc);
    if (!out) return false;
    Poco::InflatingInputStream inflater(in, Poco::InflatingStreamBuf::STREAM_GZIP);
    char block[kBlockSize];
    // The last read comes up short and fails, yet its bytes count: 10000 inflated bytes arrive as
    // 8192 and then 1808.
    while (inflater.read(block, sizeof block) || inflater.gcount() > 0) {
      out.write(block, inflater.gcount());
    }
    // The inflater reports corrupt or cut-off data as a bad stream.
    if (inflater.bad()) return false;
    // Closing flushes the buffer, so a write error that shows only then still gives false.
    out.close();
    return !out.fail();
  } catch (const Poco::Exception&) {
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

bool GunzipUserFile(const CString& sourceName, const CString& targetName) {
  const CString folder = CurrentUserFolder();
  return GunzipFile(folder + u"/" + sourceName, folder + u"/" + targetName);
}
