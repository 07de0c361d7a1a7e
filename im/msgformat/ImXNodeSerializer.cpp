/*
 * Writes the counterpart of the voice branch in ImXNodeParser: the fixed mimeType 2 makes that
 * reader choose voice, and the other four elements carry the values it reads back.
 */
#include "im/msgformat/ImXNodeSerializer.h"

#include "core/xml/XmlWrite.h"
#include "im/msgformat/MessageEnvelope.h"

int ImXNodeSerializer::Serialize(const ImMsg& msg, CString& out) {
  // The size is tested first because front() on an empty list is undefined.
  if (msg.CItems.size() != 1 || GetItemValue(kAttrType, msg.CItems.front()) != kItemVoice) {
    return 0;
  }
  const ImMsgItem& item = msg.CItems.front();
  CString element;
  element.Format(
      u"\t\t\t\t  <x xmlns='non-textmessage-temp:x:non-textmessage'>\t\t\t\t  <id>%s</id>\t\t\t\t "
      u" <name>%s</name>\t\t\t\t  <mimeType>2</mimeType>\t\t\t\t  <addr>%s</addr>\t\t\t\t  "
      u"<voiceLength>%s</voiceLength>\t\t\t\t  </x>",
      XmlEscape(GetItemValue(kAttrId, item)), XmlEscape(GetItemValue(kAttrName, item)),
      XmlEscape(GetItemValue(kAttrUrl, item)), XmlEscape(GetItemValue(kAttrVoiceLength, item)));
  out = AssembleStanza(msg, element);
  return 1;
}
