/*
 * Evaluates a parsed XPath expression against a TinyXML tree and offers the result as a string,
 * number, boolean, element or node list. The XPathProcessor constructor fetches the compiled
 * expression, runs it through an Evaluator and stores the value; the Compute methods later convert
 * what was stored. Inside the evaluator, Eval recurses over the expression, Call handles
 * functions, and EvalPath feeds a node list through EvalStep one step at a time, with predicates
 * calling back into Eval. Node lists leave each step in document order without duplicates, so
 * later code can treat the front entry as the first match. Failure is a sticky flag, not an
 * exception.
 */
#include "platform/xpath/XPathProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "platform/xpath/XPathAst.h"
#include "platform/xpath/XPathCache.h"
#include "platform/xpath/XPathValue.h"

namespace xpath_detail {
namespace {

// Must be false for the axes that CollectAxis lists nearest first, because EvalStep uses it to
// decide whether to turn the candidates back into document order.
bool IsForwardAxis(Axis a) {
  return a != Axis::kParent && a != Axis::kAncestor && a != Axis::kAncestorOrSelf &&
         a != Axis::kPrecedingSibling;
}

// State for one evaluation. The failure flag is never cleared, so each expression needs a fresh
// instance, and a returned value means something only while ok() is true.
class Evaluator {
 public:
  explicit Evaluator(const TiXmlNode* context) : context_(context) {}

  bool ok() const { return ok_; }

  // pos and size are what position() and last() report. They pass unchanged into operands and
  // function arguments; only ApplyPredicate sets new ones. After a failure each further call
  // returns an empty value at once, so callers may finish their own work and let ok() report the
  // error.
  Value Eval(const Expr& e, const XPathNode& node, size_t pos, size_t size) {
    if (!ok_) return {};
    switch (e.kind) {
      // The C++ operators short-circuit, so an error in the right operand goes unnoticed when the
      // left one decides: true() or count(1) is true, although count(1) alone fails.
      case Expr::kOr:
        return Value::Boolean(ToBoolean(Eval(*e.args[0], node, pos, size)) ||
                              ToBoolean(Eval(*e.args[1], node, pos, size)));
      case Expr::kAnd:
        return Value::Boolean(ToBoolean(Eval(*e.args[0], node, pos, size)) &&
                              ToBoolean(Eval(*e.args[1], node, pos, size)));
      case Expr::kEq:
      case Expr::kNe:
      case Expr::kLt:
      case Expr::kLe:
      case Expr::kGt:
      case Expr::kGe:
        return Value::Boolean(
            Compare(e.kind, Eval(*e.args[0], node, pos, size), Eval(*e.args[1], node, pos, size)));
      case Expr::kAdd:
      case Expr::kSub:
      case Expr::kMul:
      case Expr::kDiv:
      case Expr::kMod: {
        double a = ToNumber(Eval(*e.args[0], node, pos, size));
        double b = ToNumber(Eval(*e.args[1], node, pos, size));
        switch (e.kind) {
          case Expr::kAdd:
            return Value::Number(a + b);
          case Expr::kSub:
            return Value::Number(a - b);
          case Expr::kMul:
            return Value::Number(a * b);
          case Expr::kDiv:
            return Value::Number(a / b);
          default:
            // fmod keeps the sign of the left operand, so -5 mod 2 is -1.
            return Value::Number(std::fmod(a, b));
        }
      }
      case Expr::kNeg:
        return Value::Number(-ToNumber(Eval(*e.args[0], node, pos, size)));
      case Expr::kUnion: {
        Value a = Eval(*e.args[0], node, pos, size);
        Value b = Eval(*e.args[1], node, pos, size);
        if (a.type != Value::kNodes || b.type != Value::kNodes) return Fail();
        a.nodes.insert(a.nodes.end(), b.nodes.begin(), b.nodes.end());
        // The two lists may overlap or interleave, so appending alone would break document order
        // and leave duplicates.
        SortUnique(a.nodes);
        return a;
      }
      case Expr::kLiteral:
        return Value::String(e.text);
      case Expr::kNumber:
        return Value::Number(e.number);
      case Expr::kCall:
        return Call(e, node, pos, size);
      case Expr::kPath:
        return EvalPath(e, node, pos, size);
    }
    return Fail();
  }

 private:
  Value Fail() {
    ok_ = false;
    return {};
  }

  // The node "/" stands for.
  XPathNode RootNode() const {
    if (context_->Type() == TiXmlNode::TINYXML_DOCUMENT) return XPathNode::Of(context_);
    if (const TiXmlNode* p = context_->Parent()) return XPathNode::Of(p);
    return XPathNode::Root(context_);
  }

  // Attributes report their element as parent although ForEachChild never lists them as children.
  // The synthetic root exists only above a parentless context node; elsewhere the climb ends where
  // TinyXML has no parent. The ancestor axes and OrderKey both rely on this climb ending.
  std::optional<XPathNode> Parent(const XPathNode& n) const {
    switch (n.kind) {
      case XPathNode::kRoot:
        return std::nullopt;
      case XPathNode::kAttribute:
        return XPathNode::Of(n.node);
      case XPathNode::kNode:
        if (const TiXmlNode* p = n.node->Parent()) return XPathNode::Of(p);
        if (n.node == context_ && context_->Type() != TiXmlNode::TINYXML_DOCUMENT) {
          return XPathNode::Root(context_);
        }
        return std::nullopt;
    }
    return std::nullopt;
  }

  template <typename F>
  static void ForEachChild(const XPathNode& n, F&& f) {
    if (n.kind == XPathNode::kRoot) {
      f(XPathNode::Of(n.node));
      return;
    }
    if (n.kind != XPathNode::kNode) return;
    for (const TiXmlNode* c = n.node->FirstChild(); c; c = c->NextSibling()) f(XPathNode::Of(c));
  }

  // Lists the nodes below n in document order, without n itself. An explicit stack replaces
  // recursion, so deep trees do not use up the call stack.
  void AddDescendants(const XPathNode& n, std::vector<XPathNode>& out) const {
    std::vector<XPathNode> stack;
    // Reversing only the part just pushed leaves the first child on top. With children a and b the
    // stack ends in b, a; a is popped first, and its own children go above b and come out before
    // it.
    auto pushChildrenReversed = [&stack](const XPathNode& p) {
      size_t mark = stack.size();
      ForEachChild(p, [&stack](const XPathNode& c) { stack.push_back(c); });
      std::reverse(stack.begin() + static_cast<long>(mark), stack.end());
    };
    pushChildrenReversed(n);
    while (!stack.empty()) {
      XPathNode c = stack.back();
      stack.pop_back();
      out.push_back(c);
      pushChildrenReversed(c);
    }
  }

  // Candidates along the axis, nearest first for reverse axes.
  void CollectAxis(Axis axis, const XPathNode& n, std::vector<XPathNode>& out) const {
    switch (axis) {
      case Axis::kChild:
        ForEachChild(n, [&out](const XPathNode& c) { out.push_back(c); });
        break;
      case Axis::kAttribute:
        if (const TiXmlElement* el = n.Element()) {
          for (const TiXmlAttribute* a = el->FirstAttribute(); a; a = a->Next()) {
            out.push_back(XPathNode::OfAttribute(el, a));
          }
        }
        break;
      case Axis::kSelf:
        out.push_back(n);
        break;
      case Axis::kParent:
        if (auto p = Parent(n)) out.push_back(*p);
        break;
      case Axis::kDescendantOrSelf:
        out.push_back(n);
        // The or-self form is the plain axis with the node itself in front, which is first in
        // document order here and nearest first in the ancestor case below.
        [[fallthrough]];
      case Axis::kDescendant:
        AddDescendants(n, out);
        break;
      case Axis::kAncestorOrSelf:
        out.push_back(n);
        [[fallthrough]];
      case Axis::kAncestor:
        for (auto p = Parent(n); p; p = Parent(*p)) out.push_back(*p);
        break;
      case Axis::kFollowingSibling:
        // Attributes, the synthetic root and parentless nodes have no siblings.
        if (n.kind == XPathNode::kNode && n.node->Parent()) {
          for (const TiXmlNode* s = n.node->NextSibling(); s; s = s->NextSibling()) {
            out.push_back(XPathNode::Of(s));
          }
        }
        break;
      case Axis::kPrecedingSibling:
        if (n.kind == XPathNode::kNode && n.node->Parent()) {
          for (const TiXmlNode* s = n.node->PreviousSibling(); s; s = s->PreviousSibling()) {
            out.push_back(XPathNode::Of(s));
          }
        }
        break;
    }
  }

  // Name tests accept attributes only on the attribute axis and elements only on the others, so
  // self::id does not match an attribute called id, while self::node() does. The synthetic root
  // passes only node().
  static bool Matches(const Step& step, const XPathNode& n) {
    if (n.kind == XPathNode::kAttribute) {
      if (step.axis != Axis::kAttribute) return step.test == NodeTest::kNode;
      switch (step.test) {
        case NodeTest::kName:
          return step.name == n.attribute->NameTStr();
        case NodeTest::kAnyName:
        case NodeTest::kNode:
          return true;
        default:
          return false;
      }
    }
    if (n.kind == XPathNode::kRoot) return step.test == NodeTest::kNode;
    switch (step.test) {
      case NodeTest::kName:
        return n.node->Type() == TiXmlNode::TINYXML_ELEMENT && n.node->ValueStr() == step.name;
      case NodeTest::kAnyName:
        return n.node->Type() == TiXmlNode::TINYXML_ELEMENT;
      case NodeTest::kText:
        return n.node->Type() == TiXmlNode::TINYXML_TEXT;
      case NodeTest::kComment:
        return n.node->Type() == TiXmlNode::TINYXML_COMMENT;
      case NodeTest::kNode:
        return true;
    }
    return false;
  }

  // Keeps the nodes for which the predicate holds; positions follow the list order.
  void ApplyPredicate(const Expr& pred, std::vector<XPathNode>& nodes) {
    std::vector<XPathNode> kept;
    // Fixed before the loop, so that last() gives the same number for each node tested.
    const size_t size = nodes.size();
    for (size_t i = 0; i < size && ok_; ++i) {
      Value v = Eval(pred, nodes[i], i + 1, size);
      bool keep = v.type == Value::kNumber ? v.num == static_cast<double>(i + 1) : ToBoolean(v);
      if (keep) kept.push_back(nodes[i]);
    }
    nodes.swap(kept);
  }

  // `flat`: the input is in document order and no node of it lies inside
  // another; stepping down the child, attribute or self axis from such a set
  // keeps both properties, so the (costly) re-sorting is only needed otherwise.
  std::vector<XPathNode> EvalStep(const Step& step, const std::vector<XPathNode>& input,
                                  bool& flat) {
    std::vector<XPathNode> result;
    std::vector<XPathNode> candidates;
    for (const XPathNode& n : input) {
      candidates.clear();
      CollectAxis(step.axis, n, candidates);
      // The node test has to run before the predicates, because positions count only matching
      // nodes. Each predicate in turn renumbers the survivors of the one before.
      std::erase_if(candidates, [&step](const XPathNode& c) { return !Matches(step, c); });
      // Predicates run separately for each input node: child::a[1] over two parents yields the
      // first a of each, not one node in total.
      for (const ExprPtr& pred : step.predicates) {
        ApplyPredicate(*pred, candidates);
        if (!ok_) return {};
      }
      // Has to follow the predicates, which need nearest-first positions: ancestor::*[1] is the
      // closest ancestor element.
      if (!IsForwardAxis(step.axis)) std::reverse(candidates.begin(), candidates.end());
      result.insert(result.end(), candidates.begin(), candidates.end());
    }
    const bool keepsFlat =
        step.axis == Axis::kChild || step.axis == Axis::kAttribute || step.axis == Axis::kSelf;
    // A single input already gives ordered, distinct nodes. With several, two siblings stepping to
    // their parent yield it twice, and nested inputs interleave: from a and its child b, the child
    // axis lists b, c and then d inside b, though d comes before c in the document.
    if (input.size() > 1 && !(flat && keepsFlat)) SortUnique(result);
    // Computed after the sort, which may shrink the result to one node. Sorting alone does not
    // make a list flat, since a sorted list can still hold a node and its descendant.
    flat = result.size() <= 1 || (flat && keepsFlat);
    return result;
  }

  // Starts from a filter expression, the root or the current node, in that order of precedence,
  // then replaces the list with the result of each step.
  Value EvalPath(const Expr& e, const XPathNode& node, size_t pos, size_t size) {
    std::vector<XPathNode> current;
    bool flat = true;
    if (e.filter) {
      Value v = Eval(*e.filter, node, pos, size);
      if (v.type != Value::kNodes) return Fail();
      current = std::move(v.nodes);
      // A node-set from another expression is ordered but may contain nested nodes, so only a list
      // of at most one node is known to be flat.
      flat = current.size() <= 1;
      // Here positions run over the whole set, so (a|b)[1] gives one node at most, unlike a
      // predicate on a step.
      for (const ExprPtr& pred : e.filterPredicates) ApplyPredicate(*pred, current);
    } else if (e.absolute) {
      current.push_back(RootNode());
    } else {
      current.push_back(node);
    }
    for (const Step& step : e.steps) {
      // No step can find anything from an empty list. After a failure the list is worthless, and
      // the constructor drops the value because ok() is false.
      if (current.empty() || !ok_) break;
      current = EvalStep(step, current, flat);
    }
    return Value::Nodes(std::move(current));
  }

  // Position key: child indices from the top of the tree; attributes sort after
  // their element and before its children.
  std::vector<long> OrderKey(const XPathNode& n) const {
    std::vector<long> key;
    XPathNode cur = n;
    if (cur.kind == XPathNode::kAttribute) {
      long index = 0;
      for (const TiXmlAttribute* a = cur.node->ToElement()->FirstAttribute();
           a && a != cur.attribute; a = a->Next()) {
        ++index;
      }
      key.push_back(index);
      key.push_back(-1);
      cur = XPathNode::Of(cur.node);
    }
    while (auto p = Parent(cur)) {
      long index = 0;
      // Under the synthetic root there is a single child, so its index stays 0.
      if (p->kind == XPathNode::kNode) {
        for (const TiXmlNode* s = cur.node->PreviousSibling(); s; s = s->PreviousSibling()) ++index;
      }
      key.push_back(index);
      cur = *p;
    }
    std::reverse(key.begin(), key.end());
    return key;
  }

  // Keys are computed once per node up front, since each one walks up the tree and along siblings.
  // Vectors compare lexicographically with a prefix first, which puts ancestors before
  // descendants. Equal nodes have equal keys and end up adjacent, so checking the last kept node
  // is enough to drop duplicates.
  void SortUnique(std::vector<XPathNode>& nodes) const {
    if (nodes.size() < 2) return;
    std::vector<std::pair<std::vector<long>, XPathNode>> keyed;
    keyed.reserve(nodes.size());
    for (const XPathNode& n : nodes) keyed.emplace_back(OrderKey(n), n);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    nodes.clear();
    for (auto& [key, n] : keyed) {
      if (nodes.empty() || !(nodes.back() == n)) nodes.push_back(n);
    }
  }

  // For equality, a boolean on either side forces a boolean comparison, then a number forces a
  // numeric one, and only what remains is compared as text. The other operators convert both sides
  // to numbers, so "10" > "9" is true. With NaN, only != holds.
  static bool CompareScalars(Expr::Kind op, const Value& a, const Value& b) {
    if (op == Expr::kEq || op == Expr::kNe) {
      bool equal;
      if (a.type == Value::kBoolean || b.type == Value::kBoolean) {
        equal = ToBoolean(a) == ToBoolean(b);
      } else if (a.type == Value::kNumber || b.type == Value::kNumber) {
        equal = ToNumber(a) == ToNumber(b);
      } else {
        equal = ToString(a) == ToString(b);
      }
      return op == Expr::kEq ? equal : !equal;
    }
    double x = ToNumber(a), y = ToNumber(b);
    switch (op) {
      case Expr::kLt:
        return x < y;
      case Expr::kLe:
        return x <= y;
      case Expr::kGt:
        return x > y;
      default:
        return x >= y;
    }
  }

  // Apart from the boolean case, a node-set matches if any of its nodes does. Nodes with the texts
  // 1 and 2 therefore satisfy both = 1 and != 1, and an empty set satisfies no operator, not even
  // !=.
  static bool Compare(Expr::Kind op, const Value& a, const Value& b) {
    const bool aNodes = a.type == Value::kNodes, bNodes = b.type == Value::kNodes;
    if (!aNodes && !bNodes) return CompareScalars(op, a, b);
    // A node-set against a boolean compares the set's own truth value.
    if ((aNodes && b.type == Value::kBoolean) || (bNodes && a.type == Value::kBoolean)) {
      return CompareScalars(op, Value::Boolean(ToBoolean(a)), Value::Boolean(ToBoolean(b)));
    }
    if (aNodes && bNodes) {
      for (const XPathNode& x : a.nodes) {
        Value sx = Value::String(XPathStringValue(x));
        for (const XPathNode& y : b.nodes) {
          if (CompareScalars(op, sx, Value::String(XPathStringValue(y)))) return true;
        }
      }
      return false;
    }
    if (aNodes) {
      for (const XPathNode& x : a.nodes) {
        if (CompareScalars(op, Value::String(XPathStringValue(x)), b)) return true;
      }
      return false;
    }
    for (const XPathNode& y : b.nodes) {
      // The scalar stays on the left, so the operator needs no mirroring when the node-set is the
      // right operand.
      if (CompareScalars(op, a, Value::String(XPathStringValue(y)))) return true;
    }
    return false;
  }

  static std::string NameOf(const XPathNode& n) {
    if (n.kind == XPathNode::kAttribute) return n.attribute->NameTStr();
    if (n.kind == XPathNode::kNode && n.node->Type() == TiXmlNode::TINYXML_ELEMENT) {
      return n.node->ValueStr();
    }
    return {};
  }

  // Dispatches on name and argument count together, so a known function with the wrong count falls
  // through to the final Fail(). Arguments are evaluated lazily by the lambdas, in the caller's
  // context.
  Value Call(const Expr& e, const XPathNode& node, size_t pos, size_t size) {
    const std::string& f = e.text;
    const size_t argc = e.args.size();
    auto arg = [&](size_t i) { return Eval(*e.args[i], node, pos, size); };
    auto argString = [&](size_t i) { return ToString(arg(i)); };
    auto contextString = [&]() { return argc == 0 ? XPathStringValue(node) : argString(0); };
    // An empty result has two meanings: an empty node-set, which is valid, or an argument of
    // another type, which also clears ok_. Callers have to check ok_ to tell them apart.
    auto nodeArg = [&]() -> std::optional<XPathNode> {
      if (argc == 0) return node;
      Value v = arg(0);
      if (v.type != Value::kNodes) {
        ok_ = false;
        return std::nullopt;
      }
      if (v.nodes.empty()) return std::nullopt;
      return v.nodes.front();
    };

    if (f == "last" && argc == 0) return Value::Number(static_cast<double>(size));
    if (f == "position" && argc == 0) return Value::Number(static_cast<double>(pos));
    if (f == "count" && argc == 1) {
      Value v = arg(0);
      if (v.type != Value::kNodes) return Fail();
      return Value::Number(static_cast<double>(v.nodes.size()));
    }
    if (f == "string" && argc <= 1) return Value::String(contextString());
    if (f == "number" && argc <= 1) {
      return argc == 0 ? Value::Number(StringToNumber(XPathStringValue(node)))
                       : Value::Number(ToNumber(arg(0)));
    }
    if (f == "boolean" && argc == 1) return Value::Boolean(ToBoolean(arg(0)));
    if (f == "not" && argc == 1) return Value::Boolean(!ToBoolean(arg(0)));
    if (f == "true" && argc == 0) return Value::Boolean(true);
    if (f == "false" && argc == 0) return Value::Boolean(false);
    if (f == "concat" && argc >= 2) {
      std::string out;
      for (size_t i = 0; i < argc; ++i) out += argString(i);
      return Value::String(std::move(out));
    }
    if (f == "contains" && argc == 2) {
      return Value::Boolean(argString(0).find(argString(1)) != std::string::npos);
    }
    if (f == "starts-with" && argc == 2) {
      return Value::Boolean(argString(0).starts_with(argString(1)));
    }
    // Splits at the first occurrence: for "a=b=c" and "=", the results are "a" and "b=c". Without
    // a match both functions return an empty string.
    if ((f == "substring-before" || f == "substring-after") && argc == 2) {
      std::string s = argString(0), t = argString(1);
      size_t at = s.find(t);
      if (at == std::string::npos) return Value::String({});
      return Value::String(f == "substring-before" ? s.substr(0, at) : s.substr(at + t.size()));
    }
    if (f == "string-length" && argc <= 1) {
      std::string s = contextString();
      size_t chars = 0;  // characters, not UTF-8 bytes
      // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so the pair C3 A9
      // counts once.
      for (unsigned char c : s) chars += (c & 0xC0) != 0x80;
      return Value::Number(static_cast<double>(chars));
    }
    if (f == "normalize-space" && argc <= 1) {
      std::string out;
      bool pendingSpace = false;
      for (char c : contextString()) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
          // A space is only remembered here and written when another character follows. Leading
          // blanks are dropped because out is still empty, trailing ones are never written, and a
          // run becomes one space.
          pendingSpace = !out.empty();
        } else {
          if (pendingSpace) out += ' ';
          pendingSpace = false;
          out += c;
        }
      }
      return Value::String(std::move(out));
    }
    if ((f == "name" || f == "local-name") && argc <= 1) {
      std::optional<XPathNode> n = nodeArg();
      if (!ok_) return {};
      std::string name = n ? NameOf(*n) : std::string();
      if (f == "local-name") {
        // Cuts through the first colon, so x:item becomes item; a name without a prefix stays
        // whole.
        size_t colon = name.find(':');
        if (colon != std::string::npos) name.erase(0, colon + 1);
      }
      return Value::String(std::move(name));
    }
    if (f == "sum" && argc == 1) {
      Value v = arg(0);
      if (v.type != Value::kNodes) return Fail();
      double total = 0;
      for (const XPathNode& n : v.nodes) total += StringToNumber(XPathStringValue(n));
      return Value::Number(total);
    }
    if ((f == "floor" || f == "ceiling" || f == "round") && argc == 1) {
      double d = ToNumber(arg(0));
      if (f == "floor") return Value::Number(std::floor(d));
      if (f == "ceiling") return Value::Number(std::ceil(d));
      // Ties go towards positive infinity: 2.5 gives 3 and -2.5 gives -2. std::round would give -3
      // for the latter.
      return Value::Number(std::isnan(d) || std::isinf(d) ? d : std::floor(d + 0.5));
    }
    return Fail();  // unknown function or wrong argument count
  }

  // Stays the same while paths move to other nodes; RootNode and Parent use it to place the top of
  // the tree.
  const TiXmlNode* context_;
  // Cleared by Fail() and by the argument check in Call.
  bool ok_ = true;
};

}  // namespace
}  // namespace xpath_detail

// A null context, an expression without a compiled form and a failed evaluation all return before
// type_ is assigned. The expression is evaluated as the only node of its context, so top-level
// position() and last() are both 1. The stored nodes refer to the caller's tree, which has to
// outlive them.
XPathProcessor::XPathProcessor(const TiXmlNode* context, std::string_view expression) {
  using namespace xpath_detail;
  if (!context) return;
  // Holding the shared pointer keeps the expression tree alive while it is being evaluated.
  std::shared_ptr<const Expr> expr = CompiledXPath(expression);
  if (!expr) return;
  Evaluator evaluator(context);
  Value v = evaluator.Eval(*expr, XPathNode::Of(context), 1, 1);
  if (!evaluator.ok()) return;
  switch (v.type) {
    case Value::kNodes:
      type_ = kNodeSet;
      nodes_ = std::move(v.nodes);
      break;
    case Value::kString:
      type_ = kString;
      string_ = std::move(v.str);
      break;
    case Value::kNumber:
      type_ = kNumber;
      number_ = v.num;
      break;
    case Value::kBoolean:
      type_ = kBoolean;
      boolean_ = v.b;
      break;
  }
}

// A node-set yields the text of its first node in document order. An empty set and kInvalid both
// give an empty string, so the result alone does not tell them apart.
std::string XPathProcessor::ComputeString() const {
  switch (type_) {
    case kNodeSet:
      return nodes_.empty() ? std::string() : XPathStringValue(nodes_.front());
    case kString:
      return string_;
    case kNumber:
      return xpath_detail::NumberToString(number_);
    case kBoolean:
      return boolean_ ? "true" : "false";
    case kInvalid:
      break;
  }
  return {};
}

double XPathProcessor::ComputeNumber() const {
  switch (type_) {
    case kNumber:
      return number_;
    case kBoolean:
      return boolean_ ? 1 : 0;
    case kInvalid:
      return std::numeric_limits<double>::quiet_NaN();
    // Node-sets and strings both go through their text form, so a node-set counts as the number in
    // its first node.
    default:
      return xpath_detail::StringToNumber(ComputeString());
  }
}

// Strings are judged by length, not content, so "false" and "0" are both true.
bool XPathProcessor::ComputeBoolean() const {
  switch (type_) {
    case kNodeSet:
      return !nodes_.empty();
    case kString:
      return !string_.empty();
    case kNumber:
      return number_ != 0 && !std::isnan(number_);
    case kBoolean:
      return boolean_;
    case kInvalid:
      break;
  }
  return false;
}

// Skips entries that provide no element. Results of other types hold no nodes and give nullptr.
TiXmlElement* XPathProcessor::FirstElement() const {
  for (const XPathNode& n : nodes_) {
    if (const TiXmlElement* el = n.Element()) {
      // The caller owns the tree it gave us; handing back a mutable element
      // lets it edit what it found (as TinyXML's own look-ups do).
      return const_cast<TiXmlElement*>(el);
    }
  }
  return nullptr;
}

std::string XPathString(const TiXmlNode* context, std::string_view expression) {
  return XPathProcessor(context, expression).ComputeString();
}

double XPathNumber(const TiXmlNode* context, std::string_view expression) {
  return XPathProcessor(context, expression).ComputeNumber();
}

// Truncates towards zero, so 2.9 gives 2 and -2.9 gives -2. NaN becomes 0 and values beyond the
// int range are clamped first, because converting them directly is undefined behaviour.
int XPathInt(const TiXmlNode* context, std::string_view expression) {
  double d = XPathNumber(context, expression);
  if (std::isnan(d)) return 0;
  if (d >= static_cast<double>(std::numeric_limits<int>::max())) {
    return std::numeric_limits<int>::max();
  }
  if (d <= static_cast<double>(std::numeric_limits<int>::min())) {
    return std::numeric_limits<int>::min();
  }
  return static_cast<int>(d);
}

TiXmlElement* XPathElement(const TiXmlNode* context, std::string_view expression) {
  return XPathProcessor(context, expression).FirstElement();
}

// The vector is returned by value and survives the temporary processor, but its nodes still refer
// to the caller's tree. Expressions that do not produce a node-set give an empty list.
std::vector<XPathNode> XPathSelect(const TiXmlNode* context, std::string_view expression) {
  return XPathProcessor(context, expression).Nodes();
}
