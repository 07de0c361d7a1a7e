#include "core/archive/ZipFolder.h"

#include <Poco/Exception.h>
#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/base/TextConv.h"

namespace fs = std::filesystem;

namespace {

// Every file under folder, depth first, in directory order.
void CollectFiles(const fs::path& folder, std::vector<fs::path>& files) {
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.is_directory()) {
      CollectFiles(entry.path(), files);
    } else {
      files.push_back(entry.path());
    }
  }
}

}  // namespace

bool ZipFolder(const CString& folder, const CString& zipPath) {
  const fs::path root = CStringToUtf8(folder);
  const fs::path archive = CStringToUtf8(zipPath);
  std::vector<fs::path> files;
  try {
    CollectFiles(root, files);
  } catch (const fs::filesystem_error&) {
    return false;
  }

  std::error_code error;
  const fs::path archiveFull = fs::weakly_canonical(archive, error);
  std::ofstream out(archive, std::ios::binary | std::ios::trunc);
  if (!out) return false;

  Poco::Zip::Compress zip(out, true);
  bool complete = true;
  try {
    for (const fs::path& file : files) {
      // An older archive of the same name must not be packed into the new one.
      if (!archiveFull.empty() && fs::weakly_canonical(file, error) == archiveFull) continue;
      const std::string entry = file.lexically_relative(root).generic_string();
      zip.addFile(Poco::Path(file.string()), Poco::Path(entry, Poco::Path::PATH_UNIX),
                  Poco::Zip::ZipCommon::CM_DEFLATE, Poco::Zip::ZipCommon::CL_MAXIMUM);
    }
  } catch (const Poco::Exception&) {
    complete = false;
  } catch (const std::exception&) {
    complete = false;
  }
  try {
    zip.close();  // the central directory, also for what was packed before a failure
  } catch (const Poco::Exception&) {
    complete = false;
  }
  out.close();
  return complete && !out.fail();
}
