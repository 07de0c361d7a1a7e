/*
 * Turns one x element into a single content item and a layout item that suits its kind. A 0 lets
 * the caller's reader chain try the next format, which happens for another namespace and for a
 * missing mimeType.
 */
#include "im/msgformat/ImXNodeParser.h"

#include "im/msgformat/StanzaRead.h"

namespace {
constexpr char16_t kNsXNode[] = u"non-textmessage-temp:x:non-textmessage";
}

int ImXNodeParser::Parse(ImMsg& msg, const TiXmlElement* message) {
  const TiXmlElement* x = message ? message->FirstChildElement("x") : nullptr;
  if (!x || AttrText(x, "xmlns") != kNsXNode) return 0;
  msg.CItems.clear();
  CString id = ChildText(x, "id");
  CString mimeType = ChildText(x, "mimeType");
  if (id.IsEmpty()) id = u"1";
  if (mimeType.IsEmpty()) return 0;

  ImMsgItem item{{kAttrId, id}};
  CString name = ChildText(x, "name");
  CString addr = ChildText(x, "addr");
  // Any value other than 1 or 2 is taken as a file, so a mimeType of 7 gives a file item whose
  // Text is its name.
  if (mimeType == u"1") {
    item[kAttrType] = kItemImage;
    item[kAttrText] = u"[图片]";
    item[kAttrName] = name;
    item[kAttrUrl] = addr;
  } else if (mimeType == u"2") {
    item[kAttrType] = kItemVoice;
    item[kAttrText] = u"[语音]";
    item[kAttrName] = name;
    item[kAttrUrl] = addr;
    item[kAttrVoiceLength] = ChildText(x, "voiceLength");
  } else {
    item[kAttrType] = kItemFile;
    item[kAttrText] = name;
    item[kAttrName] = name;
    item[kAttrUrl] = addr;
    item[kAttrSize] = ChildText(x, "size");
    item[kAttrDigest] = ChildText(x, "digest");
  }
  msg.CItems.push_back(std::move(item));

  // The layout follows the item just stored: voice and file have their own, and a picture falls
  // through to Warp.
  const CString& first = GetItemValue(kAttrType, msg.CItems.front());
  const char16_t* layout = first == kItemVoice  ? u"Special-Voice"
                           : first == kItemFile ? u"Special-File"
                                                : u"Warp";
  msg.SItems.clear();
  // The id is the content count, which is 1 here even when the content item came with an id such
  // as 5.
  msg.SItems.push_back(
      ImMsgItem{{kAttrId, CString::Formatted(u"%d", static_cast<int>(msg.CItems.size()))},
                {kAttrType, kItemLayout},
                {kAttrLayoutType, layout}});
  return 1;
}
