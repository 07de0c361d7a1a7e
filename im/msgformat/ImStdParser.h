#pragma once
// The last reader of the chain: the stanza's plain <body> as one text item.
// Stateless.

#include "im/msgformat/ImContentParser.h"

class ImStdParser : public ImContentParser {
 public:
  int Parse(ImMsg& msg, const TiXmlElement* message) override;
};
