#pragma once
// The stored form of a message: one compact JSON object (header fields, then
// the content and layout items) written as UTF-16 text. The message store owns
// one. Stateless; any thread.

#include "im/msgformat/ImSerializer.h"

class ImJsonSerializer : public ImSerializer {
 public:
  // Always 1.
  int Serialize(const ImMsg& msg, CString& out) override;
};
