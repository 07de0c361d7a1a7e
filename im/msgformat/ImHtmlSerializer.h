#pragma once
// Writes a message as the XHTML body: a DIV fragment with BR and IMG elements,
// escaped into the <body> of a wyEvent of the "/ruv/wyim" namespace, beside the
// plain <body>. Takes every message. Stateless; any thread.

#include "im/msgformat/ImSerializer.h"

class ImHtmlSerializer : public ImSerializer {
 public:
  int Serialize(const ImMsg& msg, CString& out) override;

  // The DIV fragment alone, before it is escaped into the event.
  static CString BuildFragment(const ImMsg& msg);
};
