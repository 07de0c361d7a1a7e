#pragma once
// One member of an XPath node-set over a TinyXML tree. Plain value; no thread affinity.

#include <tinyxml.h>

struct XPathNode {
  enum Kind {
    kNode,       // a TinyXML node (element, text, comment, document ...)
    kAttribute,  // an attribute; `node` is its owner element
    kRoot,       // the made-up root above a context element that has no parent
  };

  Kind kind = kNode;
  const TiXmlNode* node = nullptr;
  const TiXmlAttribute* attribute = nullptr;

  static XPathNode Of(const TiXmlNode* n) { return {kNode, n, nullptr}; }
  static XPathNode OfAttribute(const TiXmlElement* owner, const TiXmlAttribute* a) {
    return {kAttribute, owner, a};
  }
  static XPathNode Root(const TiXmlNode* onlyChild) { return {kRoot, onlyChild, nullptr}; }

  const TiXmlElement* Element() const {
    return kind == kNode && node ? node->ToElement() : nullptr;
  }

  friend bool operator==(const XPathNode& a, const XPathNode& b) {
    return a.kind == b.kind && a.node == b.node && a.attribute == b.attribute;
  }
};
