#pragma once
// Reads the voice node (x of "non-textmessage-temp:x:non-textmessage"): a
// picture, a voice clip or a file by its mimeType. Stateless.

#include "im/msgformat/ImContentParser.h"

class ImXNodeParser : public ImContentParser {
 public:
  int Parse(ImMsg& msg, const TiXmlElement* message) override;
};
