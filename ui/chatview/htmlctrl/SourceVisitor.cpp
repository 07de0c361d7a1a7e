/*
 * Turns the editor page's source into message items in two stages. Visit cuts out the body, closes
 * its picture and break tags and flattens the div lines into html_, which the getter and both
 * counts read, so it has to run before them. EditorHtmlToImMsg takes such normalised HTML,
 * rewrites it as XML for TinyXML and walks the parsed tree into text and picture items, joining
 * neighbouring texts.
 */
#include "ui/chatview/htmlctrl/SourceVisitor.h"

#include <tinyxml.h>

#include <vector>

#include "core/smiley/SmileyCatalogue.h"
#include "core/util/UrlHelpers.h"
#include "platform/base/TextConv.h"
#include "session/records/ImMsg.h"
#include "ui/chatview/fragments/MessageHtml.h"
#include "ui/chatview/fragments/MessageItems.h"

namespace {
constexpr char16_t kMarker[] = u"endofbody=\"true\">";

int FindLast(const CString& text, const char16_t* what) {
  const size_t at = text.view().rfind(what);
  return at == std::u16string_view::npos ? -1 : static_cast<int>(at);
}
}  // namespace

void SourceVisitor::Visit(const CString& source) {
  // Emptied first, so a source without a complete body leaves an empty result instead of the
  // previous one.
  html_.Empty();
  const int start = source.Find(u"<body");
  const int end = FindLast(source, u"</body>");
  if (start < 0 || end < 0 || end < start) return;
  // The 7 is the length of the closing body tag, which stays part of the cut.
  CString html = source.Mid(start, end + 7 - start);
  for (const char16_t* tag : {u"<IMG", u"<img", u"<BR", u"<br"}) {
    int at = html.Find(tag);
    while (at >= 0) {
      const int close = html.Find(u'>', at);
      if (close < 0) break;
      // An XML parser needs these tags closed: "<br>" becomes "<br />", and a tag already ending
      // in a slash is left alone. The search resumes one character past the tag's start, so it
      // moves on to the next tag.
      if (html[close - 1] != u'/') html.Insert(close, u" /");
      at = html.Find(tag, at + 1);
    }
  }
  // An editor holding just one blank line counts as empty. Removing that line here leaves the
  // closing tag right behind the opening one, which GetHtml reports as no content.
  html.Replace(u"endofbody=\"true\"><div><br /></div></body>", u"endofbody=\"true\"></body>");
  html.Replace(u"endofbody=\"true\"><br /></body>", u"endofbody=\"true\"></body>");
  const int marker = html.Find(kMarker);
  const int bodyEnd = html.Find(u"</body>");
  // Without the marker attribute the lines are not flattened; the body is kept with its tags
  // closed and its divs in place.
  if (marker < 0 || bodyEnd < 0 || bodyEnd < marker) {
    html_ = html;
    return;
  }
  const int contentStart = marker + static_cast<int>(std::char_traits<char16_t>::length(kMarker));
  const CString content = html.Mid(contentStart, bodyEnd - contentStart);
  std::vector<CString> lines;
  int pos = 0;
  while (pos < content.GetLength()) {
    CString line;
    // Each turn takes either one div's inside or the loose text up to the next div. An unclosed
    // div takes the rest, and the position grows every time, so the loop ends.
    if (content.view().substr(pos).starts_with(u"<div>")) {
      pos += 5;
      const int close = content.Find(u"</div>", pos);
      if (close < 0) {
        line = content.Mid(pos);
        pos = content.GetLength();
      } else {
        line = content.Mid(pos, close - pos);
        pos = close + 6;
      }
    } else {
      const int next = content.Find(u"<div>", pos);
      if (next < 0) {
        line = content.Mid(pos);
        pos = content.GetLength();
      } else {
        line = content.Mid(pos, next - pos);
        pos = next;
      }
    }
    if (!line.IsEmpty()) lines.push_back(line);
  }
  CString rebuilt = html.Left(contentStart);
  for (size_t i = 0; i < lines.size(); ++i) {
    // A break goes between lines unless the previous line is itself a break. The lines "one",
    // "two", "<br />", "three" become "one<br />two<br /><br />three", which keeps the blank line
    // without doubling it.
    if (i > 0 && lines[i - 1] != u"<br />") rebuilt += u"<br />";
    rebuilt += lines[i];
  }
  rebuilt += u"</body>";
  html_ = rebuilt;
}

CString SourceVisitor::GetHtml() const {
  const int a = html_.Find(u'>');
  const int b = FindLast(html_, u"</body>");
  // With nothing between the tags the closing one starts right after the bracket, so b - a is 1; a
  // single character of content makes it 2.
  if (a < 0 || b < 0 || b - a < 2) return CString();
  return html_;
}

int SourceVisitor::CountTyped(const CString& kind) const {
  const CString html = GetHtml();
  const CString pattern = u"type=\"" + kind + u"\"";
  int count = 0;
  int from = 0;
  for (;;) {
    const int img = html.Find(u"img", from);
    if (img < 0) break;
    const int at = html.Find(pattern, img);
    if (at < 0) break;
    ++count;
    from = at;
    // A match at `from` would be found again from the same place: step past it.
    from = at + 1;
  }
  return count;
}

// Pictures count as nothing, a break and each listed entity as one character. "a&lt;b<br />"
// becomes "axb" plus a newline, so the length is 4. Lower-casing first lets one spelling of each
// tag be enough.
int SourceVisitor::TextLength() const {
  CString html = GetHtml();
  html.MakeLower();
  const int a = html.Find(u'>');
  const int b = html.Find(u"</body>");
  if (a < 0 || b < 0 || a >= b) return 0;
  CString text = html.Mid(a + 1, b - a - 1);
  for (;;) {
    const int img = text.Find(u"<img");
    if (img < 0) break;
    const int close = text.Find(u"/>", img);
    if (close < 0) break;
    text.Delete(img, close + 2 - img);
  }
  text.Replace(u"<br />", u"\n");
  for (const char16_t* entity : {u"&lt;", u"&gt;", u"&quot;", u"&nbsp;"}) text.Replace(entity, u"x");
  text.Replace(u"nbsp;", u"x");
  return text.GetLength();
}

namespace {

CString AttrOf(const TiXmlElement* e, const char* name) {
  const char* v = e->Attribute(name);
  return v ? Utf8ToCString(v) : CString();
}

// The joined text goes into the later item, whose other attributes survive, and the earlier one is
// erased. The index stays put after that, so "a", "\n", "b" collapse into one item.
void MergeTexts(std::vector<ImMsgItem>& items) {
  for (size_t i = 1; i < items.size();) {
    if (GetItemValue(kAttrType, items[i - 1]) == kItemText &&
        GetItemValue(kAttrType, items[i]) == kItemText) {
      items[i][kAttrText] = GetItemValue(kAttrText, items[i - 1]) + GetItemValue(kAttrText, items[i]);
      items.erase(items.begin() + static_cast<long>(i - 1));
    } else {
      ++i;
    }
  }
}

// The editor's HTML as XML that keeps every character of its text: TinyXML knows no
// "&nbsp;" (it dropped the "&") and trims and folds white space, so the non-breaking
// space and every white-space character between tags become character references.
std::string EditorHtmlToXml(const CString& html) {
  CString xml;
  char16_t quote = 0;
  bool inTag = false;
  const std::u16string_view v = html.view();
  for (size_t i = 0; i < v.size(); ++i) {
    const char16_t c = v[i];
    if (inTag) {
      // Quotes are tracked so that a ">" inside an attribute value does not end the tag.
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == u'"' || c == u'\'') {
        quote = c;
      } else if (c == u'>') {
        inTag = false;
      }
      if (c == u'&' && v.substr(i).starts_with(u"&nbsp;")) {
        xml += u"&#160;";
        // Five here plus the loop's own step skip the six characters of the entity.
        i += 5;
        continue;
      }
      xml += c;
      continue;
    }
    if (c == u'<') {
      inTag = true;
      xml += c;
    } else if (c == u'&' && v.substr(i).starts_with(u"&nbsp;")) {
      xml += u"&#160;";
      i += 5;
    } else if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r') {
      xml += CString::Formatted(u"&#%d;", static_cast<int>(c));
    } else {
      xml += c;
    }
  }
  return CStringToUtf8(xml);
}

// Text as the user typed it: the editor keeps runs of spaces as non-breaking ones.
CString TypedText(const char* value) {
  CString text = Utf8ToCString(value);
  text.Replace(u"\u00A0", u" ");
  return text;
}

// Walks the children in document order and recurses into other elements with the same list, so
// nested text lands in sequence. The number restarts at 0 for each element and also counts
// children that get no Id from it.
void BuildContentItems(const TiXmlElement* element, std::vector<ImMsgItem>& items) {
  int number = 0;
  for (const TiXmlNode* child = element->FirstChild(); child; child = child->NextSibling(), ++number) {
    if (const TiXmlText* text = child->ToText()) {
      ImMsgItem item;
      item[kAttrId] = CString::Formatted(u"%d", number);
      item[kAttrType] = kItemText;
      item[kAttrText] = TypedText(text->Value());
      items.push_back(item);
    } else if (const TiXmlElement* e = child->ToElement()) {
      CString name = Utf8ToCString(e->Value());
      name.MakeUpper();
      if (name == u"IMG") {
        const CString id = AttrOf(e, "id");
        ImMsgItem item;
        // A picture with an id becomes a picture item holding its local path. One without an id is
        // a smiley: its name loses the extension, "a.b.png" giving "a.b", and the result of the
        // key replacements goes in as text.
        if (!id.IsEmpty()) {
          item = PictureItem(id, AttrOf(e, "name"), FileUrlToPath(AttrOf(e, "src")));
        } else {
          CString key = AttrOf(e, "name");
          const int dot = key.ReverseFind(u'.');
          if (dot >= 0) key = key.Left(dot);
          ReplaceSmileyKeys(key);
          ReplaceEmojiKeys(key);
          item[kAttrType] = kItemText;
          item[kAttrText] = key;
        }
        items.push_back(item);
      } else if (name == u"BR") {
        ImMsgItem item;
        item[kAttrType] = kItemText;
        item[kAttrText] = u"\n";
        items.push_back(item);
      } else {
        BuildContentItems(e, items);
      }
    }
  }
  // Runs at each level over the whole list, so text on both sides of a nested element's edge is
  // joined too.
  MergeTexts(items);
}

}  // namespace

void EditorHtmlToImMsg(const CString& html, ImMsg& message) {
  TiXmlDocument doc;
  doc.Parse(EditorHtmlToXml(html).c_str(), nullptr, TIXML_ENCODING_UTF8);
  const TiXmlElement* root = doc.FirstChildElement();
  // HTML without any element leaves the message untouched.
  if (!root) return;
  AddEditorStyleItems(AttrOf(root, "style"), message);
  BuildContentItems(root, message.CItems);
}
