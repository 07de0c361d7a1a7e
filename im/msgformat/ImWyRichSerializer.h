#pragma once
// Writes the rich item list (x of "wy:x:richMsg") for messages whose first item
// is a file shared within the conversation. Stateless; any thread.

#include "im/msgformat/ImSerializer.h"

class ImWyRichSerializer : public ImSerializer {
 public:
  // 0 unless the message has a file item and its first item is a Session file.
  int Serialize(const ImMsg& msg, CString& out) override;
};
