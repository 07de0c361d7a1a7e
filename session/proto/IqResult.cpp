/*
 * Turns an answer's XML into an IqResult and finds payload elements in it. ParseIqResult fills the
 * caller's document and FillIqResult reads from it, so Root points into that document and must not
 * be used once it is cleared or destroyed.
 */
#include "session/proto/IqResult.h"

#include "platform/base/TextConv.h"
#include "platform/xpath/XPathProcessor.h"

bool ParseIqResult(const std::string& xml, TiXmlDocument& doc, IqResult& out) {
  doc.Clear();
  doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
  return FillIqResult(xml, doc, out);
}

bool FillIqResult(const std::string& xml, TiXmlDocument& doc, IqResult& out) {
  out = IqResult();
  out.Xml = xml;
  TiXmlElement* root = doc.Error() ? nullptr : doc.RootElement();
  if (!root) return false;
  auto text = [root](const char* name) {
    const char* v = root->Attribute(name);
    return v ? Utf8ToCString(v) : CString();
  };
  out.Type = text("type");
  out.Id = text("id");
  out.From = text("from");
  out.To = text("to");
  out.Root = root;
  out.Code = out.Type == u"result" ? 0 : -1;
  return true;
}

TiXmlElement* SelectIqExtensionChild(const IqResult& result, const char* path, int& code) {
  code = -1;
  if (result.Type != u"result" || !result.Root) return nullptr;
  std::string expression = "/iq/wyExtension";
  // The path "/externalLinkCMS" gives "/iq/wyExtension/externalLinkCMS"; a null path selects
  // wyExtension itself.
  if (path) expression += path;
  TiXmlElement* found = XPathElement(result.Root, expression);
  if (found) code = 0;
  return found;
}
