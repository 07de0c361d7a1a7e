#pragma once
// The editor page's source cut down to its body and normalised into one flat run of
// text, self-closed pictures and "<br />" elements; counts of pictures and of the text
// length; and the message items built from it. Any thread (plain values).

#include "platform/base/CString.h"

class ImMsg;

class SourceVisitor {
 public:
  void Visit(const CString& source);
  // The normalised HTML, empty when nothing lies between the body's tag and its end.
  CString GetHtml() const;
  int CountTyped(const CString& kind) const;
  int TextLength() const;

 private:
  CString html_;
};

// Appends the Font and Layout style items and the content items of the normalised HTML.
void EditorHtmlToImMsg(const CString& html, ImMsg& message);
