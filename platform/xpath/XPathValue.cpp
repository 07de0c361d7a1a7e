/*
 * Turns evaluated XPath results into text, numbers and truth values. Text is the hub: a node-set
 * reaches a number by way of the string-value of its first node and StringToNumber, so ToNumber
 * depends on ToString, and ToString on XPathStringValue. Failures are reported in the value
 * itself, as empty text or NaN.
 */
#include "platform/xpath/XPathValue.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/xpath/XPathProcessor.h"

namespace {

// Children are pushed last to first so that they pop in document order: for <a>x<b>y</b>z</a> the
// output is "xyz". Comments and declarations add nothing.
void AppendTextContent(const TiXmlNode* top, std::string& out) {
  // Explicit stack: documents from peers may nest deeply.
  std::vector<const TiXmlNode*> stack{top};
  while (!stack.empty()) {
    const TiXmlNode* n = stack.back();
    stack.pop_back();
    if (const TiXmlText* text = n->ToText()) {
      out += text->ValueStr();
      continue;
    }
    if (n->Type() != TiXmlNode::TINYXML_ELEMENT && n->Type() != TiXmlNode::TINYXML_DOCUMENT) {
      continue;
    }
    for (const TiXmlNode* c = n->LastChild(); c; c = c->PreviousSibling()) stack.push_back(c);
  }
}

}  // namespace

std::string XPathStringValue(const XPathNode& node) {
  switch (node.kind) {
    case XPathNode::kAttribute:
      return node.attribute ? node.attribute->ValueStr() : std::string();
    case XPathNode::kRoot:
    case XPathNode::kNode: {
      if (!node.node) return {};
      int type = node.node->Type();
      if (type == TiXmlNode::TINYXML_ELEMENT || type == TiXmlNode::TINYXML_DOCUMENT) {
        std::string out;
        AppendTextContent(node.node, out);
        return out;
      }
      // Text nodes and comments give their own text when selected directly, although a comment is
      // left out of its parent's text content.
      return node.node->ValueStr();
    }
  }
  return {};
}

namespace xpath_detail {

double StringToNumber(std::string_view s) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  std::string_view t = s.substr(b, e - b);
  if (t.empty()) return nan;
  size_t i = 0;
  bool negative = false;
  // The sign is set aside here and applied after the digits are parsed, so " -12.5 " gives -12.5.
  if (t[0] == '-') {
    negative = true;
    i = 1;
  }
  // XPath numbers: digits with an optional fraction; no sign "+", no exponent.
  size_t digits = 0;
  size_t j = i;
  while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j, ++digits;
  if (j < t.size() && t[j] == '.') {
    ++j;
    while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j, ++digits;
  }
  // No digit at all rejects "-" and "."; leftover characters reject "1e3" and "12px". Both "5."
  // and ".5" pass.
  if (digits == 0 || j != t.size()) return nan;
  double value = 0;
  auto r = std::from_chars(t.data() + i, t.data() + t.size(), value);
  if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) return nan;
  return negative ? -value : value;
}

std::string NumberToString(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  // Negative zero also compares equal to 0, so it prints without a sign.
  if (d == 0) return "0";
  char buf[512];
  // Fixed format without a precision gives the shortest digits that read back to the same double:
  // 5.0 becomes "5", 0.1 stays "0.1". Even the extremes of double need fewer than 330 characters.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (r.ec != std::errc()) return "NaN";
  return std::string(buf, r.ptr);
}

std::string ToString(const Value& v) {
  switch (v.type) {
    case Value::kNodes:
      // The front node is the right one only while the set is kept in document order.
      return v.nodes.empty() ? std::string() : XPathStringValue(v.nodes.front());
    case Value::kString:
      return v.str;
    case Value::kNumber:
      return NumberToString(v.num);
    case Value::kBoolean:
      return v.b ? "true" : "false";
  }
  return {};
}

double ToNumber(const Value& v) {
  switch (v.type) {
    case Value::kNumber:
      return v.num;
    case Value::kBoolean:
      return v.b ? 1 : 0;
    default:
      return StringToNumber(ToString(v));
  }
}

bool ToBoolean(const Value& v) {
  switch (v.type) {
    case Value::kNodes:
      return !v.nodes.empty();
    case Value::kString:
      return !v.str.empty();
    case Value::kNumber:
      // NaN differs from 0, so it needs its own test to come out false.
      return v.num != 0 && !std::isnan(v.num);
    case Value::kBoolean:
      return v.b;
  }
  return false;
}

}  // namespace xpath_detail
