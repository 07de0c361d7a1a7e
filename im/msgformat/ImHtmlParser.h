#pragma once
// Reads the XHTML body: the escaped DIV fragment inside the <body> of the
// "/ruv/wyim" wyEvent. Keeps one XML document that it clears and reuses for
// each fragment, so an object is used by one thread at a time (the UI thread).

#include <tinyxml.h>

#include "im/msgformat/ImContentParser.h"

class ImHtmlParser : public ImContentParser {
 public:
  int Parse(ImMsg& msg, const TiXmlElement* message) override;

  // Fills the message's items from a fragment's root element. Emoticon pictures
  // become their text forms through the emoticon catalogue.
  static void ReadFragment(ImMsg& msg, const TiXmlElement* root);

 private:
  TiXmlDocument fragment_;
};
