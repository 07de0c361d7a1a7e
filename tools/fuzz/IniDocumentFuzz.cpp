// Any bytes parse; serialising gives them back; a key set reads back as set.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ini/IniDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  IniDocument doc = IniDocument::Parse(bytes);
  if (doc.Serialize() != bytes) std::abort();
  if (!doc.Set(u"Fuzz", u"Key", u"value")) std::abort();
  if (IniDocument::Parse(doc.Serialize()).Find(u"fuzz", u"key") != std::u16string(u"value"))
    std::abort();
  return 0;
}
