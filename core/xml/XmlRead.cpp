/*
 * Reads values out of TinyXML elements and measures or trims XML while it is still plain text. The
 * element readers set an empty result first or return 0, so each early return is a valid "nothing
 * found". The text scanners build no tree: they go from one "<" to the next and keep counters.
 * XmlNestsDeeperThan and XmlTagHasMoreAttributesThan share TagEnd, which keeps a ">" inside a
 * quoted value from ending the tag.
 */
#include "core/xml/XmlRead.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/base/TextConv.h"
#include "platform/base/XmlText.h"
#include "platform/xpath/XPathProcessor.h"

void XPathText(const TiXmlElement* element, CString& out, const char* expression) {
  out.Empty();
  if (!element || !expression) return;
  out = Utf8ToCString(XPathString(element, expression));
}

void GetChildText(const TiXmlElement* element, const char* child, CString& out) {
  out.Empty();
  if (!element || !child) return;
  const TiXmlElement* c = element->FirstChildElement(child);
  if (!c) return;
  const TiXmlNode* first = c->FirstChild();
  if (!first || !first->ToText()) return;
  out = Utf8ToCString(first->ValueStr());
}

void FindChildAttribute(const TiXmlElement* element, const char* attribute, const char* child,
                        CString& out) {
  out.Empty();
  if (!element || !attribute || !child) return;
  for (const TiXmlElement* c = element->FirstChildElement(child); c;
       c = c->NextSiblingElement(child)) {
    const char* value = c->Attribute(attribute);
    // An empty value does not end the search; a later sibling may still supply one.
    if (value && *value) {
      out = Utf8ToCString(value);
      return;
    }
  }
}

int GetParticipatorAttrInt(const TiXmlElement* element, const char* attribute) {
  if (!element || !attribute) return 0;
  for (const TiXmlElement* c = element->FirstChildElement("participator"); c;
       c = c->NextSiblingElement("participator")) {
    // Presence is enough here, unlike in FindChildAttribute: an empty attribute gives 0 and the
    // later participators are not looked at.
    if (const char* value = c->Attribute(attribute)) return AtoiText(value);
  }
  return 0;
}

int AtoiText(const char* text) {
  if (!text) return 0;
  errno = 0;
  long v = std::strtol(text, nullptr, 10);
  // strtol itself saturates at the range of long; these two tests matter where long is wider than
  // int.
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

namespace {

// The '>' that ends the tag starting at p, outside quoted attribute values, or the
// text's terminating NUL. values (when given) counts the quoted values passed; the scan
// stops once there are more than stopAt.
const char* TagEnd(const char* p, int* values = nullptr, int stopAt = INT_MAX) {
  char quote = 0;
  const char* q = p + 1;
  for (; *q; ++q) {
    if (quote) {
      // Only the quote character that opened the value closes it, so the other kind and any ">"
      // are plain text until then.
      if (*q == quote) quote = 0;
    } else if (*q == '\'' || *q == '"') {
      quote = *q;
      if (values && ++*values > stopAt) break;
    } else if (*q == '>') {
      break;
    }
  }
  return q;
}

}  // namespace

bool XmlNestsDeeperThan(const char* text, int limit) {
  int depth = 0;
  for (const char* p = text; p && *p; ++p) {
    if (*p != '<') continue;
    if (p[1] == '/') {
      if (depth > 0) --depth;
      continue;
    }
    if (p[1] == '!' || p[1] == '?' || p[1] == '\0') continue;
    const char* q = TagEnd(p);
    bool selfClosing = *q == '>' && q[-1] == '/';
    // With limit 2, the third start tag open at once returns true without reading the rest.
    if (!selfClosing && ++depth > limit) return true;
    // q stands on the terminating NUL, and the loop's ++p would step past it.
    if (!*q) return false;
    p = q;
  }
  return false;
}

bool XmlTagHasMoreAttributesThan(const char* text, int limit) {
  for (const char* p = text; p && *p; ++p) {
    if (*p != '<' || p[1] == '/' || p[1] == '!' || p[1] == '?') continue;
    int values = 0;
    const char* q = TagEnd(p, &values, limit);
    // This test comes first because TagEnd stops on a quote once the limit is passed, so q may not
    // be the end of the tag.
    if (values > limit) return true;
    if (!*q) return false;
    p = q;
  }
  return false;
}

std::string KeepFirstXmlElements(const std::string& text, int level, const char* name, size_t keep,
                                 size_t* dropped) {
  const size_t nameLength = std::strlen(name);
  size_t kept = 0, left = 0;
  std::string out;
  size_t copied = 0;     // text before this is in out (or left out)
  int depth = 0;         // open elements
  int skipFrom = 0;      // while leaving one out: the depth it started at, else 0
  const size_t n = text.size();
  for (size_t p = text.find('<'); p != std::string::npos && p < n; p = text.find('<', p)) {
    const auto skipPast = [&](const char* end) {
      const size_t e = text.find(end, p);
      return e == std::string::npos ? n : e + std::strlen(end);
    };
    if (text.compare(p, 4, "<!--") == 0) {
      p = skipPast("-->");
      continue;
    }
    if (text.compare(p, 9, "<![CDATA[") == 0) {
      p = skipPast("]]>");
      continue;
    }
    if (p + 1 < n && (text[p + 1] == '?' || text[p + 1] == '!')) {
      p = skipPast(">");
      continue;
    }
    const bool endTag = p + 1 < n && text[p + 1] == '/';
    const size_t q = FindTagEnd(std::string_view(text).substr(0, n), p);
    // An unfinished tag ends the scan; the text from copied on is then handled after the loop.
    if (q == std::string_view::npos) break;
    const size_t tagStart = p;
    p = q + 1;
    if (endTag) {
      if (depth > 0) --depth;
      // The depth falls below skipFrom only at the left-out element's own end tag. With skipFrom
      // 2, a child raises the depth to 3 and its end tag brings it back to 2, so the skipping goes
      // on.
      if (skipFrom && depth < skipFrom) {
        skipFrom = 0;
        copied = p;  // the left-out element ends here
      }
      continue;
    }
    const bool selfClosing = text[q - 1] == '/';
    if (!skipFrom && depth + 1 == level) {
      const size_t nameEnd = tagStart + 1 + nameLength;
      // The character after the name must end it, so "item" does not match "<items>". As nameEnd
      // is at most q, reading it stays inside the text.
      const bool named = nameEnd <= q && text.compare(tagStart + 1, nameLength, name) == 0 &&
                         (text[nameEnd] == ' ' || text[nameEnd] == '\t' || text[nameEnd] == '\r' ||
                          text[nameEnd] == '\n' || text[nameEnd] == '/' || text[nameEnd] == '>');
      // kept stops at keep: with keep 2, the third match sees 2 >= 2, is counted in left, and kept
      // goes back to 2.
      if (named && kept++ >= keep) {
        --kept;
        ++left;
        out.append(text, copied, tagStart - copied);
        copied = p;
        // A self-closing element is already left out whole by moving copied past its tag; any
        // other is skipped up to its end tag.
        if (!selfClosing) skipFrom = depth + 1;
      }
    }
    if (!selfClosing) ++depth;
  }
  if (dropped) *dropped = left;
  if (left == 0) return text;
  // If a left-out element was never closed, everything after its start tag stays out.
  if (!skipFrom) out.append(text, copied, std::string::npos);
  return out;
}
