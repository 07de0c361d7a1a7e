#pragma once
// Reads the rich item list (x of "wy:x:richMsg"): texts, voice clips, pictures,
// session files and kinds it does not know, one item each. Stateless.

#include "im/msgformat/ImContentParser.h"

class ImWyRichParser : public ImContentParser {
 public:
  int Parse(ImMsg& msg, const TiXmlElement* message) override;
};
