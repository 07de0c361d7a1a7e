/*
 * Copies the addressing attributes and a few tag names of an XMPP stanza into a StanzaHeader, and
 * finds the payload inside a wyEvent child. Both parsers clear the header and then share
 * FillAddressing; they differ in where Child and Namespace come from. The two finders return
 * pointers into the caller's TinyXML tree, so these last only as long as that tree does.
 */
#include "session/proto/StanzaHeader.h"

#include "platform/base/TextConv.h"

namespace {

CString AttributeText(const TiXmlElement* e, const char* name) {
  const char* v = e->Attribute(name);
  return v ? Utf8ToCString(v) : CString();
}

void FillAddressing(const TiXmlElement* e, StanzaHeader& out) {
  out.Id = AttributeText(e, "id");
  out.From = AttributeText(e, "from");
  out.To = AttributeText(e, "to");
  out.Type = AttributeText(e, "type");
}

}  // namespace

void ParseStanzaHeader(const TiXmlElement* stanza, StanzaHeader& out) {
  // Cleared before the null check, so a reused header keeps nothing of the previous stanza.
  out = StanzaHeader();
  if (!stanza) return;
  FillAddressing(stanza, out);
  if (const TiXmlElement* first = stanza->FirstChildElement()) {
    out.Child = Utf8ToCString(first->ValueStr());
  }
  if (const TiXmlElement* event = stanza->FirstChildElement("wyEvent")) {
    out.Namespace = AttributeText(event, "xmlns");
  }
}

void ParseIqRequestHeader(const TiXmlElement* iq, const CString& componentText, StanzaHeader& out) {
  out = StanzaHeader();
  // Set ahead of the null check: without an element the header still carries the component's text.
  out.Child = componentText;
  if (!iq) return;
  FillAddressing(iq, out);
  if (const TiXmlElement* ext = iq->FirstChildElement("wyExtension")) {
    if (const TiXmlElement* first = ext->FirstChildElement()) {
      out.Namespace = Utf8ToCString(first->ValueStr());
    }
  }
}

const TiXmlElement* FindWyEventChild(const TiXmlElement* stanza, CString& tagName) {
  // Emptied first, so each early return leaves no stale tag.
  tagName.Empty();
  if (!stanza) return nullptr;
  const TiXmlElement* event = stanza->FirstChildElement("wyEvent");
  if (!event) return nullptr;
  const TiXmlElement* first = event->FirstChildElement();
  if (first) tagName = Utf8ToCString(first->ValueStr());
  return first;
}

const TiXmlElement* FindWyEventChildByName(const TiXmlElement* stanza, const char* tag) {
  if (!stanza || !tag) return nullptr;
  const TiXmlElement* event = stanza->FirstChildElement("wyEvent");
  return event ? event->FirstChildElement(tag) : nullptr;
}
