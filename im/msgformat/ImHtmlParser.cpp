/*
 * Turns the escaped markup in a stanza's body into the items of a message. Parse finds the
 * fragment, replaces characters XML forbids and checks its depth and attribute counts before
 * TinyXML builds a tree, then passes the root to ReadFragment. There ReadNodes lists the children,
 * FoldLineBreaks moves breaks into the texts, and MergeFirstTextPair joins one pair, which works
 * only after folding has removed the breaks between texts. Each return of 0 comes before the
 * message is changed, so another reader can still take the stanza.
 */
#include "im/msgformat/ImHtmlParser.h"

#include <vector>

#include "core/log/Log.h"
#include "im/msgformat/StanzaRead.h"
#include "platform/base/TextConv.h"
#include "session/proto/ProtocolConstants.h"
#include "core/smiley/SmileyCatalogue.h"

namespace {

constexpr int kMaxFragmentDepth = 64;
// The fragment we write has a few attributes to a tag.
constexpr int kMaxFragmentAttributes = 64;

CString Decimal(size_t n) { return CString::Formatted(u"%d", static_cast<int>(n)); }

ImMsgItem TextItem(const CString& id, const CString& text) {
  return ImMsgItem{{kAttrId, id}, {kAttrType, kItemText}, {kAttrText, text}};
}

// The text form of an emoticon picture's file name.
CString EmoticonText(const CString& fileName) {
  // Only the last extension is cut: "a.b.gif" becomes "a.b" before the catalogue replaces its
  // keys.
  int dot = fileName.ReverseFind(u'.');
  CString text = dot >= 0 ? fileName.Left(dot) : fileName;
  ReplaceSmileyKeys(text);
  ReplaceEmojiKeys(text);
  return text;
}

std::vector<ImMsgItem> ReadNodes(const TiXmlElement* root) {
  std::vector<ImMsgItem> items;
  // Counts every child, skipped ones included, so a generated id is the node's position: a text, a
  // BR and another text get 0, 1 and 2.
  size_t n = 0;
  for (const TiXmlNode* node = root->FirstChild(); node; node = node->NextSibling(), ++n) {
    if (const TiXmlText* text = node->ToText()) {
      items.push_back(TextItem(Decimal(n), Utf8ToCString(text->ValueStr())));
      continue;
    }
    const TiXmlElement* e = node->ToElement();
    if (!e) continue;
    // Tag names are matched in upper case only. Other elements are skipped together with the text
    // inside them.
    if (e->ValueStr() == "IMG") {
      CString id = AttrText(e, "id");
      // The id attribute tells the two uses of IMG apart: a picture carries one, an emoticon does
      // not and becomes text.
      if (!id.IsEmpty()) {
        items.push_back(ImMsgItem{{kAttrId, id},
                                  {kAttrType, kItemImage},
                                  {kAttrText, u"[图片]"},
                                  {kAttrName, AttrText(e, "name")},
                                  {kAttrUrl, AttrText(e, "src")},
                                  {kAttrWidth, AttrText(e, "width")},
                                  {kAttrHeight, AttrText(e, "height")},
                                  {kAttrIsHighQuality, AttrText(e, "isHighQuality")}});
      } else {
        items.push_back(TextItem(Decimal(n), EmoticonText(AttrText(e, "name"))));
      }
    } else if (e->ValueStr() == "BR") {
      items.push_back(ImMsgItem{{kAttrId, Decimal(n)}, {kAttrType, kItemBr}});
    }
  }
  return items;
}

// Line breaks become "\n" at the front of the next text.
std::vector<ImMsgItem> FoldLineBreaks(std::vector<ImMsgItem> items) {
  std::vector<ImMsgItem> out;
  // Breaks seen since the last item that was kept. "a", BR, BR, "b" gives "a" and "\n\nb".
  CString pending;
  for (size_t k = 0; k < items.size(); ++k) {
    ImMsgItem& item = items[k];
    const CString& type = GetItemValue(kAttrType, item);
    if (type == kItemBr) {
      pending += u"\n";
      continue;
    }
    if (type == kItemText) {
      item[kAttrText] = pending + GetItemValue(kAttrText, item);
      pending.Empty();
    } else if (!pending.IsEmpty()) {
      // A picture cannot carry the breaks, so they become a text item before it, as they do after
      // the last item.
      out.push_back(TextItem(Decimal(k), pending));
      pending.Empty();
    }
    out.push_back(std::move(item));
  }
  if (!pending.IsEmpty()) out.push_back(TextItem(Decimal(items.size()), pending));
  return out;
}

// Only the first pair of neighbouring texts is joined.
void MergeFirstTextPair(std::vector<ImMsgItem>& items) {
  // The joined item keeps the first one's id: texts "a", "b", "c" end as "ab" and "c". Writing i +
  // 1 < size() also covers an empty list, where size() - 1 would wrap round.
  for (size_t i = 0; i + 1 < items.size(); ++i) {
    if (GetItemValue(kAttrType, items[i]) == kItemText &&
        GetItemValue(kAttrType, items[i + 1]) == kItemText) {
      items[i][kAttrText] =
          GetItemValue(kAttrText, items[i]) + GetItemValue(kAttrText, items[i + 1]);
      items.erase(items.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return;
    }
  }
}

ImMsgItem FontItem(const TiXmlElement* root, size_t id) {
  ImMsgItem font;
  CString style = AttrText(root, "style");
  std::vector<CString> tokens;
  int pos = 0;
  for (CString token = style.Tokenize(u":;", pos); pos >= 0; token = style.Tokenize(u":;", pos)) {
    tokens.push_back(token);
  }
  // Tokens alternate between name and value: "font: Arial;size: 12;" yields font with Arial and
  // size with 12. Trimming removes the space after the colon, and a name without a value gets an
  // empty one.
  for (size_t i = 0; i < tokens.size(); i += 2) {
    CString name = tokens[i];
    name.Trim(u' ');
    if (name.IsEmpty()) continue;
    CString value = i + 1 < tokens.size() ? tokens[i + 1] : CString();
    value.Trim(u' ');
    font[name] = value;
  }
  // Set last: a style property cannot take the item's id or type.
  font[kAttrId] = Decimal(id);
  font[kAttrType] = kItemFont;
  return font;
}

}  // namespace

void ImHtmlParser::ReadFragment(ImMsg& msg, const TiXmlElement* root) {
  std::vector<ImMsgItem> items = FoldLineBreaks(ReadNodes(root));
  MergeFirstTextPair(items);
  msg.CItems = std::move(items);
  // The two style items are numbered on from the content: with 3 items the font gets id 3 and the
  // layout id 4.
  size_t m = msg.CItems.size();
  msg.SItems.clear();
  msg.SItems.push_back(FontItem(root, m));
  msg.SItems.push_back(
      ImMsgItem{{kAttrId, Decimal(m + 1)}, {kAttrType, kItemLayout}, {kAttrLayoutType, u"Warp"}});
}

int ImHtmlParser::Parse(ImMsg& msg, const TiXmlElement* message) {
  const TiXmlElement* event = FindChildInNamespace(message, "wyEvent", kNsWyIm);
  const TiXmlElement* body = event ? event->FirstChildElement("body") : nullptr;
  if (!body) return 0;
  const TiXmlNode* first = body->FirstChild();
  // The fragment is escaped, so it arrives as one text node; a body that starts with a real
  // element is not this format.
  if (!first || !first->ToText()) return 0;
  // TinyXML reads past the end of a text that ends inside a UTF-8 sequence, and stops
  // a text at a NUL: hand it the fragment with what XML does not allow replaced.
  std::string text = SanitizeXmlText(first->ValueStr());
  // The fragment we write nests two deep; a deeper one would only exhaust the stack.
  if (XmlNestsDeeperThan(text.c_str(), kMaxFragmentDepth)) {
    LogPrint(u"Dropped the XHTML body of message %s: nested deeper than %d levels", msg.Id,
             kMaxFragmentDepth);
    return 0;
  }
  if (XmlTagHasMoreAttributesThan(text.c_str(), kMaxFragmentAttributes)) {
    LogPrint(u"Dropped the XHTML body of message %s: a tag with more than %d attributes", msg.Id,
             kMaxFragmentAttributes);
    return 0;
  }
  // Clear drops the previous fragment's nodes but not its error state, which ClearError resets.
  fragment_.Clear();
  fragment_.ClearError();
  fragment_.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
  const TiXmlElement* root = fragment_.RootElement();
  // TinyXML can leave a partial tree behind an error, so a root alone does not prove that the
  // fragment was read whole.
  if (fragment_.Error() || !root) return 0;
  ReadFragment(msg, root);
  return 1;
}
