#pragma once
// Parsed form of an XPath 1.0 expression (the subset the program uses, and a little more).
// Immutable once built; may be shared between threads.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace xpath_detail {

enum class Axis {
  kChild,
  kAttribute,
  kSelf,
  kParent,
  kDescendant,
  kDescendantOrSelf,
  kAncestor,
  kAncestorOrSelf,
  kFollowingSibling,
  kPrecedingSibling,
};

enum class NodeTest { kName, kAnyName, kText, kNode, kComment };

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Step {
  Axis axis = Axis::kChild;
  NodeTest test = NodeTest::kName;
  std::string name;
  std::vector<ExprPtr> predicates;
};

struct Expr {
  enum Kind {
    kOr,
    kAnd,
    kEq,
    kNe,
    kLt,
    kLe,
    kGt,
    kGe,
    kAdd,
    kSub,
    kMul,
    kDiv,
    kMod,
    kNeg,
    kUnion,
    kLiteral,
    kNumber,
    kCall,
    kPath,
  };

  Kind kind = kLiteral;
  std::vector<ExprPtr> args;  // operands, or the arguments of a call
  std::string text;           // literal value or function name
  double number = 0;

  // kPath: [filter predicates*] or ['/'] followed by steps.
  bool absolute = false;
  ExprPtr filter;  // primary expression the path starts from, if any
  std::vector<ExprPtr> filterPredicates;
  std::vector<Step> steps;
};

// Parses a whole expression; null when it is not well-formed.
ExprPtr ParseXPath(std::string_view expression);

}  // namespace xpath_detail
