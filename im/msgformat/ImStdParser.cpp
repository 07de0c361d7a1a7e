/*
 * Turns the stanza's first body element into one text item with a matching Warp layout; without a
 * body both lists stay as they were.
 */
#include "im/msgformat/ImStdParser.h"

#include "im/msgformat/StanzaRead.h"

int ImStdParser::Parse(ImMsg& msg, const TiXmlElement* message) {
  const TiXmlElement* body = message ? message->FirstChildElement("body") : nullptr;
  if (!body) return 0;
  msg.CItems.clear();
  msg.SItems.clear();
  msg.CItems.push_back(
      ImMsgItem{{kAttrId, u"1"}, {kAttrType, kItemText}, {kAttrText, ElementText(body)}});
  msg.SItems.push_back(
      ImMsgItem{{kAttrId, u"1"}, {kAttrType, kItemLayout}, {kAttrLayoutType, u"Warp"}});
  return 1;
}
