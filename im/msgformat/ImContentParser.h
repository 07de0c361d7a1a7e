#pragma once
// Reader of one message body format. Runs on the thread that received the
// stanza (the UI thread); a reader object is used by one thread at a time.

#include <tinyxml.h>

#include "session/records/ImMsg.h"

class ImContentParser {
 public:
  virtual ~ImContentParser() = default;
  // 1 when the stanza carries this reader's body and the items were filled;
  // 0 leaves the stanza to the next reader.
  virtual int Parse(ImMsg& msg, const TiXmlElement* message) = 0;
};
