// Fuzz target: the stored JSON form of a message (UTF-8 input, read as the
// store's UTF-16 text). Whatever reads must write and read back unchanged, and the
// quicker readings (UTF-16, and UTF-8 when they take the text) must give what the
// general parser gives.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "im/msgformat/ImJsonSerializer.h"
#include "im/msgformat/ImMsgFromJson.h"
#include "tools/fuzz/FuzzScratch.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzScratchSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzScratchTrimLog();
  const std::string utf8(reinterpret_cast<const char*>(data), size);
  CString text = Utf8ToCString(utf8);
  ImMsg msg;
  ImMsg general(msg.DateTime);  // the same time where the text gives none
  const int read = ImMsgFromJson(text, msg);
  if (read != ImMsgFromJsonGeneral(text.GetString(), general)) {
    std::fprintf(stderr, "quick reading accepts differently\n");
    std::abort();
  }
  ImMsg fresh(general.DateTime);
  const int fromUtf8 = ImMsgFromJsonUtf8Fresh(utf8.c_str(), fresh);
  if (fromUtf8 == 1 && !read) {
    std::fprintf(stderr, "UTF-8 reading accepts what the general parser refuses\n");
    std::abort();
  }
  if (!read) return 0;
  CString json;
  ImJsonSerializer().Serialize(msg, json);
  CString generalJson;
  ImJsonSerializer().Serialize(general, generalJson);
  if (json != generalJson) {
    std::fprintf(stderr, "quick reading differs from the general parser\n");
    std::abort();
  }
  if (fromUtf8 == 1) {
    CString utf8Json;
    ImJsonSerializer().Serialize(fresh, utf8Json);
    if (utf8Json != json) {
      std::fprintf(stderr, "UTF-8 reading differs from the general parser\n");
      std::abort();
    }
  }
  ImMsg back;
  if (ImMsgFromJson(json, back) != 1) {
    std::fprintf(stderr, "written form does not read\n");
    std::abort();
  }
  CString again;
  ImJsonSerializer().Serialize(back, again);
  if (again != json) {
    std::fprintf(stderr, "written form changes on a second round\n");
    std::abort();
  }
  return 0;
}
