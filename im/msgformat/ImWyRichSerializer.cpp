/*
 * Claims a message by its first content item, writes one item element per file into a single x
 * element and hands that to AssembleStanza, which adds the envelope and the plain body.
 */
#include "im/msgformat/ImWyRichSerializer.h"

#include "core/xml/XmlWrite.h"
#include "im/msgformat/MessageEnvelope.h"
#include "session/proto/ProtocolConstants.h"

int ImWyRichSerializer::Serialize(const ImMsg& msg, CString& out) {
  if (msg.CItems.empty() || !msg.HasFileItem() ||
      GetItemValue(kAttrFileType, msg.CItems.front()) != kFileTypeSession) {
    return 0;
  }
  CString element;
  element.Format(u"<x xmlns='%s'>", kNsRichMsg);
  for (const ImMsgItem& item : msg.CItems) {
    // An item passes on either mark, so a MsgFile item is written whatever its file type. Items
    // skipped here still reach the receiver through their Text in the plain body.
    if (GetItemValue(kAttrType, item) != kItemMsgFile &&
        GetItemValue(kAttrFileType, item) != kFileTypeSession) {
      continue;
    }
    element.AppendFormat(
        u"<item type='sessionFile'>\t\t\t\t<id>%s</id>\t\t\t\t<name>%s</name>\t\t\t\t<size>%s</"
        u"size>\t\t\t\t<downloadURL>%s</downloadURL>\t\t\t\t<digest>%s</digest>\t\t\t\t</item>",
        XmlEscape(GetItemValue(kAttrId, item)), XmlEscape(GetItemValue(kAttrName, item)),
        XmlEscape(GetItemValue(kAttrSize, item)), XmlEscape(GetItemValue(kAttrUrl, item)),
        XmlEscape(GetItemValue(kAttrDigest, item)));
  }
  element += u"</x>";
  out = AssembleStanza(msg, element);
  return 1;
}
