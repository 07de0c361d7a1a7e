#pragma once
// Writes a lone voice clip as the voice node (x of
// "non-textmessage-temp:x:non-textmessage"). Stateless; any thread.

#include "im/msgformat/ImSerializer.h"

class ImXNodeSerializer : public ImSerializer {
 public:
  // 0 unless the message holds exactly one content item, a Voice item.
  int Serialize(const ImMsg& msg, CString& out) override;
};
