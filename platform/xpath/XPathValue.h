/*
 * A tagged record: each factory sets the type and the one member that goes with it, and the
 * conversions read only that member, leaving the others at their defaults.
 */
#pragma once
// Value of an XPath sub-expression during evaluation, and the conversions of XPath 1.0.

#include <string>
#include <string_view>
#include <vector>

#include "platform/xpath/XPathNode.h"

namespace xpath_detail {

// A default-constructed value is an empty node-set, which converts to empty text, NaN and false.
struct Value {
  enum Type { kNodes, kString, kNumber, kBoolean } type = kNodes;
  std::vector<XPathNode> nodes;
  std::string str;
  double num = 0;
  bool b = false;

  static Value Nodes(std::vector<XPathNode> n) {
    Value v;
    v.type = kNodes;
    v.nodes = std::move(n);
    return v;
  }
  static Value String(std::string s) {
    Value v;
    v.type = kString;
    v.str = std::move(s);
    return v;
  }
  static Value Number(double d) {
    Value v;
    v.type = kNumber;
    v.num = d;
    return v;
  }
  static Value Boolean(bool b) {
    Value v;
    v.type = kBoolean;
    v.b = b;
    return v;
  }
};

double StringToNumber(std::string_view s);
std::string NumberToString(double d);
std::string ToString(const Value& v);
double ToNumber(const Value& v);
bool ToBoolean(const Value& v);

}  // namespace xpath_detail
