#pragma once
// Reads a public account's text broadcast (pushMessage in a "/ruv/public"
// wyEvent). Other broadcast kinds are left to the plain reader. Stateless.

#include "im/msgformat/ImContentParser.h"

class ImPubAccBroadcastParser : public ImContentParser {
 public:
  int Parse(ImMsg& msg, const TiXmlElement* message) override;
};
