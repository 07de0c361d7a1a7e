#pragma once
// XPath 1.0 over TinyXML nodes, with TinyXPath's meaning of an absolute path:
// evaluated from a context node, a leading "/" stands for the context's parent
// (so "/iq/wyExtension" from an <iq> element, or "/removeChatRoom/operator/@jid"
// from a <removeChatRoom> element deep inside a stanza, both start at the
// context itself). A context element without a parent gets a made-up root
// holding only that element. A document as context is its own root.
//
// Stateless apart from the result it holds; any thread may use its own instance.
// Names match literally (TinyXML knows no namespaces: "stream:error" is a name).

#include <string>
#include <string_view>
#include <vector>

#include "platform/xpath/XPathNode.h"

class XPathProcessor {
 public:
  enum ResultType { kInvalid, kNodeSet, kString, kNumber, kBoolean };

  // Parses and evaluates at once. An expression that does not parse, or a null
  // context, gives an invalid result (empty text, NaN, false, no nodes).
  XPathProcessor(const TiXmlNode* context, std::string_view expression);

  ResultType Type() const { return type_; }
  bool IsValid() const { return type_ != kInvalid; }

  // XPath string(): a node-set gives the string-value of its first node in
  // document order (an attribute its value, an element its text content).
  std::string ComputeString() const;
  // XPath number(): NaN for text that is not a number.
  double ComputeNumber() const;
  bool ComputeBoolean() const;

  // The node-set in document order; empty for other result types.
  const std::vector<XPathNode>& Nodes() const { return nodes_; }
  // The first node of the set that is an element, or null.
  TiXmlElement* FirstElement() const;

 private:
  ResultType type_ = kInvalid;
  std::vector<XPathNode> nodes_;
  std::string string_;
  double number_ = 0;
  bool boolean_ = false;
};

// Text of the expression (UTF-8, as stored in the document); empty when the
// context is null, the expression is invalid or nothing matches.
std::string XPathString(const TiXmlNode* context, std::string_view expression);
// Number value of the expression; NaN when it has none.
double XPathNumber(const TiXmlNode* context, std::string_view expression);
// Number value truncated toward zero; 0 for NaN, clamped to the int range.
int XPathInt(const TiXmlNode* context, std::string_view expression);
// First element the expression selects, or null.
TiXmlElement* XPathElement(const TiXmlNode* context, std::string_view expression);
// Every node the expression selects, in document order.
std::vector<XPathNode> XPathSelect(const TiXmlNode* context, std::string_view expression);

// XPath string-value of one node (text content of elements, value of attributes).
std::string XPathStringValue(const XPathNode& node);
