#pragma once
// Writer of one message format. Stateless; any thread.

#include "platform/base/CString.h"
#include "session/records/ImMsg.h"

class ImSerializer {
 public:
  virtual ~ImSerializer() = default;
  // 1 when the message is of this writer's kind and `out` holds the complete
  // text; 0 otherwise (`out` is then unspecified).
  virtual int Serialize(const ImMsg& msg, CString& out) = 0;
};
