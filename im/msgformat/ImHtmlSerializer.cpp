#include "im/msgformat/ImHtmlSerializer.h"

#include "core/xml/XmlWrite.h"
#include "im/msgformat/MessageEnvelope.h"
#include "im/msgformat/StanzaRead.h"
#include "session/proto/ProtocolConstants.h"

namespace {

CString DivStartTag(const ImMsg& msg) {
  const ImMsgItem* font = nullptr;
  for (const ImMsgItem& item : msg.SItems) {
    if (GetItemValue(kAttrType, item) == kItemFont) font = &item;
  }
  if (!font) return u"<DIV>";
  CString tag = u"<DIV style=' ";
  for (const auto& [name, value] : *font) {
    if (name == kAttrId || name == kAttrType || name == u"Target") continue;
    // Names and values come from the sender's font settings: escaped, so that
    // an apostrophe cannot end the attribute.
    tag.AppendFormat(u"%s: %s;", XmlEscape(name), XmlEscape(value));
  }
  tag += u"'>";
  return tag;
}

CString ImageElement(const ImMsgItem& item) {
  CString img = u"<IMG";
  for (const auto& [name, value] : item) {
    CString escaped = XmlEscape(value);
    if (name == kAttrUrl) {
      img.AppendFormat(u" src='%s'", escaped);
    } else if (name == kAttrId) {
      img.AppendFormat(u" id='%s'", escaped);
    } else if (name == kAttrName) {
      img.AppendFormat(u" name='%s'", escaped);
    } else if (name == kAttrLocalPath || name == kAttrType || name == kAttrText) {
      // local facts and the placeholder text stay here
    } else if (IsXmlName(name) && name != u"src" && name != u"id" && name != u"name") {
      // A name that is not an XML name, or that repeats one written above,
      // would make the whole fragment unreadable.
      img.AppendFormat(u" %s='%s'", name, escaped);
    }
  }
  img += u" />";
  return img;
}

}  // namespace

CString ImHtmlSerializer::BuildFragment(const ImMsg& msg) {
  CString fragment = DivStartTag(msg);
  for (const ImMsgItem& item : msg.CItems) {
    if (GetItemValue(kAttrType, item) == kItemImage) {
      fragment += ImageElement(item);
    } else {
      CString text = XmlEscape(GetItemValue(kAttrText, item));
      text.Replace(u"\r\n", u"<BR/>");
      text.Replace(u"\n", u"<BR/>");
      fragment += text;
    }
  }
  fragment += u"</DIV>";
  return fragment;
}

int ImHtmlSerializer::Serialize(const ImMsg& msg, CString& out) {
  CString event;
  event.Format(u"<wyEvent xmlns='%s'><body>", XmlEscape(kNsWyIm));
  event += XmlEscape(BuildFragment(msg));
  event += u"</body></wyEvent>";
  out = AssembleStanza(msg, event);
  return 1;
}
