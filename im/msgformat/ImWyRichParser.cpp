#include "im/msgformat/ImWyRichParser.h"

#include <cstring>

#include "im/msgformat/StanzaRead.h"
#include "platform/base/TextConv.h"
#include "session/proto/ProtocolConstants.h"

namespace {

struct ChildMap {
  const char* element;
  const char16_t* attribute;
};

// Child elements of each kind and the attribute each fills.
constexpr ChildMap kTextChildren[] = {{"id", kAttrId}, {"content", kAttrText}};
constexpr ChildMap kVoiceChildren[] = {{"id", kAttrId},
                                       {"length", kAttrVoiceLength},
                                       {"size", kAttrSize},
                                       {"downloadURL", kAttrUrl},
                                       {"digest", kAttrDigest}};
constexpr ChildMap kImageChildren[] = {
    {"id", kAttrId},           {"name", kAttrName},     {"size", kAttrSize},
    {"downloadURL", kAttrUrl}, {"digest", kAttrDigest}, {"isHighQuality", kAttrIsHighQuality}};
constexpr ChildMap kFileChildren[] = {{"id", kAttrId},
                                      {"name", kAttrName},
                                      {"size", kAttrSize},
                                      {"downloadURL", kAttrUrl},
                                      {"digest", kAttrDigest}};
constexpr ChildMap kOtherChildren[] = {{"id", kAttrId}, {"text", kAttrText}};

// The names of the attributes this program gives an item itself (where its file lies
// on this computer, how its transfer stands, ...). An element of the sender's that is
// not one of its kind's children is kept under its own name, but never under one of
// these: a sender would otherwise point the item at a file of the receiver's.
constexpr const char16_t* kOwnAttributes[] = {
    kAttrId,    kAttrType,        kAttrText,     kAttrName,          kAttrUrl,
    kAttrLocalPath, kAttrSize,    kAttrDigest,   kAttrState,         kAttrIsAvailable,
    kAttrFileType,  kAttrVoiceLength, kAttrIsHighQuality, kAttrWidth, kAttrHeight,
    kAttrLayoutType};

bool IsOwnAttribute(const CString& name) {
  for (const char16_t* own : kOwnAttributes) {
    if (name.CompareNoCase(own) == 0) return true;
  }
  return false;
}

template <size_t N>
void ReadChildren(const TiXmlElement* entry, const ChildMap (&map)[N], ImMsgItem& item) {
  for (const TiXmlElement* c = entry->FirstChildElement(); c; c = c->NextSiblingElement()) {
    const char* name = c->Value();
    CString value = ElementText(c);
    const char16_t* attribute = nullptr;
    for (const ChildMap& m : map) {
      if (std::strcmp(m.element, name) == 0) attribute = m.attribute;
    }
    // The first element of a name counts, as a named look-up would find it.
    CString key = attribute ? CString(attribute) : Utf8ToCString(name);
    if (!attribute && IsOwnAttribute(key)) continue;
    if (item.count(key)) continue;
    item[key] = value;
  }
}

ImMsgItem ReadEntry(const TiXmlElement* entry) {
  CString type = AttrText(entry, "type");
  ImMsgItem item;
  if (type == u"text") {
    ReadChildren(entry, kTextChildren, item);
    item[kAttrType] = kItemText;
  } else if (type == u"voice") {
    ReadChildren(entry, kVoiceChildren, item);
    item[kAttrType] = kItemVoice;
    item[kAttrText] = u"[语音]";
  } else if (type == u"image") {
    ReadChildren(entry, kImageChildren, item);
    item[kAttrType] = kItemImage;
    item[kAttrText] = u"[图片]";
  } else if (type == u"sessionFile") {
    ReadChildren(entry, kFileChildren, item);
    // Copied first: adding "Text" may move the other values.
    item[kAttrText] = CString(GetItemValue(kAttrName, item));
    item[kAttrType] = kItemFile;
    item[kAttrFileType] = kFileTypeSession;
  } else {
    ReadChildren(entry, kOtherChildren, item);
    item[kAttrType] = type;
  }
  return item;
}

}  // namespace

int ImWyRichParser::Parse(ImMsg& msg, const TiXmlElement* message) {
  const TiXmlElement* x = message ? message->FirstChildElement("x") : nullptr;
  if (!x || AttrText(x, "xmlns") != kNsRichMsg) return 0;
  msg.CItems.clear();
  int index = 0;
  for (const TiXmlElement* entry = x->FirstChildElement("item"); entry;
       entry = entry->NextSiblingElement("item"), ++index) {
    ImMsgItem item = ReadEntry(entry);
    if (GetItemValue(kAttrId, item).IsEmpty()) item[kAttrId] = CString::Formatted(u"%d", index);
    msg.CItems.push_back(std::move(item));
  }
  return 1;
}
