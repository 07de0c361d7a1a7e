// Fuzz target: the stored JSON form of a message (UTF-8 input, read as the
// store's UTF-16 text). Whatever reads must write and read back unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
  CString text = Utf8ToCString(std::string_view(reinterpret_cast<const char*>(data), size));
  ImMsg msg;
  if (!ImMsgFromJson(text, msg)) return 0;
  CString json;
  ImJsonSerializer().Serialize(msg, json);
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
