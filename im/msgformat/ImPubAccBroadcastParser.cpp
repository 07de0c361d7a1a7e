/*
 * Turns a text pushMessage inside a wyEvent into one text item and one "Warp" layout item.
 */
#include "im/msgformat/ImPubAccBroadcastParser.h"

#include "im/msgformat/StanzaRead.h"
#include "session/proto/ProtocolConstants.h"

int ImPubAccBroadcastParser::Parse(ImMsg& msg, const TiXmlElement* message) {
  const TiXmlElement* event = FindChildInNamespace(message, "wyEvent", kNsPublic);
  const TiXmlElement* push = event ? event->FirstChildElement("pushMessage") : nullptr;
  if (!push) return 0;
  // Cleared before the type check: a push of another type returns 0 with both lists empty, a
  // missing one leaves msg as it was.
  msg.CItems.clear();
  msg.SItems.clear();
  if (AttrText(push, "type") != u"text") return 0;
  msg.CItems.push_back(
      ImMsgItem{{kAttrId, u"1"}, {kAttrType, kItemText}, {kAttrText, ChildText(push, "content")}});
  msg.SItems.push_back(
      ImMsgItem{{kAttrId, u"1"}, {kAttrType, kItemLayout}, {kAttrLayoutType, u"Warp"}});
  return 1;
}
