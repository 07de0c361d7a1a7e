// Tokenizer and recursive-descent parser for XPath 1.0 expressions.
#include <cstdlib>
#include <optional>

#include "platform/xpath/XPathAst.h"

namespace xpath_detail {
namespace {

// Operators share one kind and are told apart by their text, while "*" has two kinds because its
// meaning depends on what stands before it. kError occurs only as the sole token of a failed
// Tokenize.
enum class Tok {
  kEnd,
  kSlash,
  kDoubleSlash,
  kLBracket,
  kRBracket,
  kLParen,
  kRParen,
  kAt,
  kComma,
  kPipe,
  kDot,
  kDotDot,
  kColonColon,
  kStar,  // name test "*"
  kName,
  kLiteral,
  kNumber,
  kOperator,  // = != < <= > >= + - and or div mod, multiply "*"
  kError,
};

// text is set for names, operators, "*" and literals (without their quotes), number only for
// kNumber.
struct Token {
  Tok kind = Tok::kEnd;
  std::string text;
  double number = 0;
};

// Bytes from 0x80 up count as letters, so UTF-8 names pass through whole without being decoded.
bool IsNameStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}
// "-" and "." belong to names, so "a-b" is one name; a subtraction needs a space before the minus,
// as in "a -b".
bool IsNameChar(unsigned char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

Token ErrorToken() { return Token{Tok::kError, {}, 0}; }

// Returns the tokens closed by kEnd, or a single kError token as soon as something cannot be read,
// so that no part of a bad expression reaches the grammar.
std::vector<Token> Tokenize(std::string_view s) {
  std::vector<Token> out;
  // A preceding token that ends an operand makes "*" a multiplication and
  // "and", "or", "div", "mod" operators (XPath 1.0, 3.7).
  auto operandBefore = [&out]() {
    // Nothing before means no operand. In "* * 2" the first star is therefore a name test, and the
    // second, which follows that kStar, is a multiplication.
    if (out.empty()) return false;
    switch (out.back().kind) {
      case Tok::kAt:
      case Tok::kColonColon:
      case Tok::kLParen:
      case Tok::kLBracket:
      case Tok::kComma:
      case Tok::kOperator:
      case Tok::kSlash:
      case Tok::kDoubleSlash:
      case Tok::kPipe:
        return false;
      default:
        return true;
    }
  };
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    Token t;
    if (c == '/') {
      if (i + 1 < s.size() && s[i + 1] == '/') {
        t.kind = Tok::kDoubleSlash;
        i += 2;
      } else {
        t.kind = Tok::kSlash;
        ++i;
      }
    } else if (c == '[') {
      t.kind = Tok::kLBracket, ++i;
    } else if (c == ']') {
      t.kind = Tok::kRBracket, ++i;
    } else if (c == '(') {
      t.kind = Tok::kLParen, ++i;
    } else if (c == ')') {
      t.kind = Tok::kRParen, ++i;
    } else if (c == '@') {
      t.kind = Tok::kAt, ++i;
    } else if (c == ',') {
      t.kind = Tok::kComma, ++i;
    } else if (c == '|') {
      t.kind = Tok::kPipe, ++i;
    } else if (c == ':' && i + 1 < s.size() && s[i + 1] == ':') {
      t.kind = Tok::kColonColon, i += 2;
    } else if (c == '.' && i + 1 < s.size() && s[i + 1] == '.') {
      t.kind = Tok::kDotDot, i += 2;
    } else if (c == '.' && !(i + 1 < s.size() && IsDigit(s[i + 1]))) {
      // A dot before a digit, as in ".5", is left to the number branch below.
      t.kind = Tok::kDot, ++i;
    } else if (IsDigit(c) || c == '.') {
      // Digits may be missing on one side of the dot, so "3", "3." and ".5" all pass. There is no
      // sign or exponent: "-3" is an operator and a number, and "1e3" splits into 1 and the name
      // "e3", which the parser rejects.
      size_t start = i;
      while (i < s.size() && IsDigit(s[i])) ++i;
      if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && IsDigit(s[i])) ++i;
      }
      t.kind = Tok::kNumber;
      // The copy gives strtod the terminating null that a string_view does not promise.
      t.number = std::strtod(std::string(s.substr(start, i - start)).c_str(), nullptr);
    } else if (c == '\'' || c == '"') {
      // XPath 1.0 has no escapes: a literal runs to the next quote of its own kind, so text with
      // an apostrophe needs double quotes. A missing end quote fails the whole expression.
      size_t end = s.find(c, i + 1);
      if (end == std::string_view::npos) return {ErrorToken()};
      t.kind = Tok::kLiteral;
      t.text = std::string(s.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (c == '*') {
      t.kind = operandBefore() ? Tok::kOperator : Tok::kStar;
      t.text = "*";
      ++i;
    } else if (c == '=' || c == '+' || c == '-') {
      t.kind = Tok::kOperator, t.text = std::string(1, c), ++i;
    } else if (c == '!' || c == '<' || c == '>') {
      if (i + 1 < s.size() && s[i + 1] == '=') {
        t.text = std::string(1, c) + "=";
        i += 2;
      } else if (c == '!') {
        return {ErrorToken()};
      } else {
        t.text = std::string(1, c);
        ++i;
      }
      t.kind = Tok::kOperator;
    } else if (IsNameStart(static_cast<unsigned char>(c))) {
      // A single colon joins the name only when a name can start right after it, so "stream:error"
      // is one token while "child::a" stops before the "::".
      size_t start = i;
      while (i < s.size()) {
        unsigned char d = static_cast<unsigned char>(s[i]);
        if (IsNameChar(d)) {
          ++i;
        } else if (d == ':' && i + 1 < s.size() && s[i + 1] != ':' &&
                   IsNameStart(static_cast<unsigned char>(s[i + 1]))) {
          ++i;  // prefixed name such as stream:error
        } else {
          break;
        }
      }
      t.text = std::string(s.substr(start, i - start));
      bool isOperatorName = t.text == "and" || t.text == "or" || t.text == "div" || t.text == "mod";
      // In "div div 2" the first word has no operand before it and is an element name, and the
      // second is the operator.
      t.kind = isOperatorName && operandBefore() ? Tok::kOperator : Tok::kName;
    } else {
      return {ErrorToken()};
    }
    out.push_back(std::move(t));
  }
  // The parser relies on this last token: Peek falls back to it and Advance never moves past it.
  out.push_back(Token{Tok::kEnd, {}, 0});
  return out;
}

// An axis not listed here, such as "following", makes the step and with it the whole expression
// fail to parse.
std::optional<Axis> AxisByName(const std::string& n) {
  if (n == "child") return Axis::kChild;
  if (n == "attribute") return Axis::kAttribute;
  if (n == "self") return Axis::kSelf;
  if (n == "parent") return Axis::kParent;
  if (n == "descendant") return Axis::kDescendant;
  if (n == "descendant-or-self") return Axis::kDescendantOrSelf;
  if (n == "ancestor") return Axis::kAncestor;
  if (n == "ancestor-or-self") return Axis::kAncestorOrSelf;
  if (n == "following-sibling") return Axis::kFollowingSibling;
  if (n == "preceding-sibling") return Axis::kPrecedingSibling;
  return std::nullopt;
}

// These words are node tests only when "(" follows; otherwise "text" is an ordinary element name.
bool IsNodeTypeName(const std::string& n) { return n == "text" || n == "node" || n == "comment"; }

// Recursive descent with one method per precedence level, from ParseOr, the loosest, down to
// ParsePathExpr. A binary level reads an operand from the next tighter level, then loops while its
// own operators follow, which groups to the left: "8 - 3 - 2" becomes (8 - 3) - 2. A null result
// means a syntax error and is passed straight up, so the first error ends the parse. pos_ and
// depth_ are not reset, so one object serves one parse.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

  ExprPtr ParseAll() {
    if (t_.empty() || t_[0].kind == Tok::kError) return nullptr;
    ExprPtr e = ParseOr();
    // Tokens left after a complete expression, such as the ")" in "a)", make the whole text
    // invalid.
    if (!e || Peek().kind != Tok::kEnd) return nullptr;
    return e;
  }

 private:
  // Hostile or runaway nesting must not exhaust the stack.
  static constexpr int kMaxDepth = 64;

  // Looking past the end gives the last token, so callers can look ahead without checking the
  // length. t_ must not be empty, which ParseAll checks first.
  const Token& Peek(size_t ahead = 0) const {
    size_t i = pos_ + ahead;
    return i < t_.size() ? t_[i] : t_.back();
  }
  bool IsOp(const char* op, size_t ahead = 0) const {
    return Peek(ahead).kind == Tok::kOperator && Peek(ahead).text == op;
  }
  void Advance() {
    if (pos_ < t_.size() - 1) ++pos_;
  }
  bool Expect(Tok k) {
    if (Peek().kind != k) return false;
    Advance();
    return true;
  }

  // The operands keep their source order, on which subtraction, division and the comparisons
  // depend.
  static ExprPtr Binary(Expr::Kind k, ExprPtr a, ExprPtr b) {
    auto e = std::make_unique<Expr>();
    e->kind = k;
    e->args.push_back(std::move(a));
    e->args.push_back(std::move(b));
    return e;
  }

  // Parentheses, predicates and call arguments all come back through here, so counting here bounds
  // their nesting. The outermost expression uses one level: 63 nested parentheses pass and 64
  // fail. The error returns leave depth_ raised, which does not matter because a null ends the
  // parse.
  ExprPtr ParseOr() {
    if (++depth_ > kMaxDepth) return nullptr;
    ExprPtr left = ParseAnd();
    while (left && IsOp("or")) {
      Advance();
      ExprPtr right = ParseAnd();
      if (!right) return nullptr;
      left = Binary(Expr::kOr, std::move(left), std::move(right));
    }
    --depth_;
    return left;
  }

  // Binds tighter than "or": "a or b and c" becomes or(a, and(b, c)).
  ExprPtr ParseAnd() {
    ExprPtr left = ParseEquality();
    while (left && IsOp("and")) {
      Advance();
      ExprPtr right = ParseEquality();
      if (!right) return nullptr;
      left = Binary(Expr::kAnd, std::move(left), std::move(right));
    }
    return left;
  }

  ExprPtr ParseEquality() {
    ExprPtr left = ParseRelational();
    while (left && (IsOp("=") || IsOp("!="))) {
      // The kind has to be read before Advance, since IsOp looks at the current token.
      Expr::Kind k = IsOp("=") ? Expr::kEq : Expr::kNe;
      Advance();
      ExprPtr right = ParseRelational();
      if (!right) return nullptr;
      left = Binary(k, std::move(left), std::move(right));
    }
    return left;
  }

  ExprPtr ParseRelational() {
    ExprPtr left = ParseAdditive();
    while (left && (IsOp("<") || IsOp("<=") || IsOp(">") || IsOp(">="))) {
      Expr::Kind k = IsOp("<")    ? Expr::kLt
                     : IsOp("<=") ? Expr::kLe
                     : IsOp(">")  ? Expr::kGt
                                  : Expr::kGe;
      Advance();
      ExprPtr right = ParseAdditive();
      if (!right) return nullptr;
      left = Binary(k, std::move(left), std::move(right));
    }
    return left;
  }

  ExprPtr ParseAdditive() {
    ExprPtr left = ParseMultiplicative();
    while (left && (IsOp("+") || IsOp("-"))) {
      Expr::Kind k = IsOp("+") ? Expr::kAdd : Expr::kSub;
      Advance();
      ExprPtr right = ParseMultiplicative();
      if (!right) return nullptr;
      left = Binary(k, std::move(left), std::move(right));
    }
    return left;
  }

  // Returns a finished product to ParseAdditive, so "1 + 2 * 3" becomes add(1, mul(2, 3)).
  ExprPtr ParseMultiplicative() {
    ExprPtr left = ParseUnary();
    while (left && (IsOp("*") || IsOp("div") || IsOp("mod"))) {
      Expr::Kind k = IsOp("*") ? Expr::kMul : IsOp("div") ? Expr::kDiv : Expr::kMod;
      Advance();
      ExprPtr right = ParseUnary();
      if (!right) return nullptr;
      left = Binary(k, std::move(left), std::move(right));
    }
    return left;
  }

  ExprPtr ParseUnary() {
    if (IsOp("-")) {
      // A run of minus signs recurses here without passing through ParseOr, so it has to count its
      // own depth.
      if (++depth_ > kMaxDepth) return nullptr;
      Advance();
      // The operand may itself be a union, which binds tighter than the minus: "-a|b" negates the
      // whole of a|b.
      ExprPtr operand = ParseUnary();
      --depth_;
      if (!operand) return nullptr;
      auto e = std::make_unique<Expr>();
      e->kind = Expr::kNeg;
      e->args.push_back(std::move(operand));
      return e;
    }
    return ParseUnion();
  }

  ExprPtr ParseUnion() {
    ExprPtr left = ParsePathExpr();
    while (left && Peek().kind == Tok::kPipe) {
      Advance();
      ExprPtr right = ParsePathExpr();
      if (!right) return nullptr;
      left = Binary(Expr::kUnion, std::move(left), std::move(right));
    }
    return left;
  }

  // Tells "count(a)", a call that can start a path, from "text()", which is a step although it
  // looks like a call.
  bool StartsFilterExpr() const {
    const Token& t = Peek();
    if (t.kind == Tok::kLiteral || t.kind == Tok::kNumber || t.kind == Tok::kLParen) return true;
    return t.kind == Tok::kName && Peek(1).kind == Tok::kLParen && !IsNodeTypeName(t.text);
  }

  // Must list every token ParseStep can begin with: for one left out, a "/" before it would be
  // taken as the bare root.
  bool StartsStep() const {
    switch (Peek().kind) {
      case Tok::kName:
      case Tok::kStar:
      case Tok::kAt:
      case Tok::kDot:
      case Tok::kDotDot:
        return true;
      default:
        return false;
    }
  }

  // A path takes one of three forms: a primary expression with optional predicates and steps, an
  // absolute path, or steps relative to the context node. The first is tested before the others
  // because a function name would also pass as the start of a step.
  ExprPtr ParsePathExpr() {
    auto path = std::make_unique<Expr>();
    path->kind = Expr::kPath;
    if (StartsFilterExpr()) {
      path->filter = ParsePrimary();
      if (!path->filter) return nullptr;
      while (Peek().kind == Tok::kLBracket) {
        ExprPtr p = ParsePredicate();
        if (!p) return nullptr;
        path->filterPredicates.push_back(std::move(p));
      }
      if (Peek().kind != Tok::kSlash && Peek().kind != Tok::kDoubleSlash) {
        // A plain primary needs no path around it, so "1 + 2" gets two kNumber operands. "(a)[1]"
        // keeps the path node, which holds the predicate.
        if (path->filterPredicates.empty()) return std::move(path->filter);
        return path;
      }
      if (!ParseRelativeSteps(*path, /*leadingSeparator=*/true)) return nullptr;
      return path;
    }
    if (Peek().kind == Tok::kSlash) {
      path->absolute = true;
      Advance();
      if (!StartsStep()) return path;  // "/" alone selects the root
      if (!ParseRelativeSteps(*path, false)) return nullptr;
      return path;
    }
    if (Peek().kind == Tok::kDoubleSlash) {
      path->absolute = true;
      // The "//" has not been consumed, so that the loop in ParseRelativeSteps turns it into a
      // step of its own.
      if (!ParseRelativeSteps(*path, true)) return nullptr;
      return path;
    }
    if (!ParseRelativeSteps(*path, false)) return nullptr;
    return path;
  }

  // Steps separated by "/" or "//"; with leadingSeparator the first step is
  // preceded by one of them.
  bool ParseRelativeSteps(Expr& path, bool leadingSeparator) {
    bool needSeparator = leadingSeparator;
    while (true) {
      if (needSeparator) {
        if (Peek().kind == Tok::kDoubleSlash) {
          // "//" stands for "/descendant-or-self::node()/", so "a//b" becomes three steps: child
          // a, this one, and child b.
          Step any;
          any.axis = Axis::kDescendantOrSelf;
          any.test = NodeTest::kNode;
          path.steps.push_back(std::move(any));
        } else if (Peek().kind != Tok::kSlash) {
          return true;
        }
        Advance();
      }
      // Once a separator is read a step must follow, so "a/" fails, while a path that just stops
      // before a separator has already returned above.
      std::optional<Step> step = ParseStep();
      if (!step) return false;
      path.steps.push_back(std::move(*step));
      needSeparator = true;
    }
  }

  // "." and ".." are complete steps and return before the predicate loop. The bracket in ".[1]" is
  // therefore left over, and ParseAll rejects the expression.
  std::optional<Step> ParseStep() {
    Step step;
    if (Peek().kind == Tok::kDot) {
      Advance();
      step.axis = Axis::kSelf;
      step.test = NodeTest::kNode;
      return step;
    }
    if (Peek().kind == Tok::kDotDot) {
      Advance();
      step.axis = Axis::kParent;
      step.test = NodeTest::kNode;
      return step;
    }
    if (Peek().kind == Tok::kAt) {
      Advance();
      // Only the axis is settled here; the name test below completes the step, so "@*" is any
      // attribute.
      step.axis = Axis::kAttribute;
    } else if (Peek().kind == Tok::kName && Peek(1).kind == Tok::kColonColon) {
      std::optional<Axis> axis = AxisByName(Peek().text);
      if (!axis) return std::nullopt;
      step.axis = *axis;
      Advance();
      Advance();
    }
    if (Peek().kind == Tok::kStar) {
      step.test = NodeTest::kAnyName;
      Advance();
    } else if (Peek().kind == Tok::kName) {
      std::string name = Peek().text;
      if (IsNodeTypeName(name) && Peek(1).kind == Tok::kLParen) {
        Advance();
        Advance();
        if (!Expect(Tok::kRParen)) return std::nullopt;
        step.test = name == "text"   ? NodeTest::kText
                    : name == "node" ? NodeTest::kNode
                                     : NodeTest::kComment;
      } else {
        step.test = NodeTest::kName;
        step.name = std::move(name);
        Advance();
      }
    } else {
      return std::nullopt;
    }
    // Source order matters, since each predicate filters what the one before it left: "a[2][@x]"
    // and "a[@x][2]" select different nodes.
    while (Peek().kind == Tok::kLBracket) {
      ExprPtr p = ParsePredicate();
      if (!p) return std::nullopt;
      step.predicates.push_back(std::move(p));
    }
    return step;
  }

  ExprPtr ParsePredicate() {
    if (!Expect(Tok::kLBracket)) return nullptr;
    ExprPtr e = ParseOr();
    if (!e || !Expect(Tok::kRBracket)) return nullptr;
    return e;
  }

  ExprPtr ParsePrimary() {
    // Stays valid across Advance, which moves pos_ and leaves t_ unchanged.
    const Token& t = Peek();
    auto e = std::make_unique<Expr>();
    switch (t.kind) {
      case Tok::kLiteral:
        e->kind = Expr::kLiteral;
        e->text = t.text;
        Advance();
        return e;
      case Tok::kNumber:
        e->kind = Expr::kNumber;
        e->number = t.number;
        Advance();
        return e;
      case Tok::kLParen: {
        Advance();
        // Parentheses leave no node of their own; the shape of the tree keeps the grouping, as "(1
        // + 2) * 3" becomes mul(add(1, 2), 3).
        ExprPtr inner = ParseOr();
        if (!inner || !Expect(Tok::kRParen)) return nullptr;
        return inner;
      }
      case Tok::kName: {
        // Neither the function's name nor its number of arguments is checked here, so an unknown
        // function still parses.
        e->kind = Expr::kCall;
        e->text = t.text;
        Advance();
        if (!Expect(Tok::kLParen)) return nullptr;
        // An empty argument list is allowed, but each comma needs an argument after it: "f(1,)"
        // fails because ParseOr finds no operand at the ")".
        if (Peek().kind != Tok::kRParen) {
          while (true) {
            ExprPtr arg = ParseOr();
            if (!arg) return nullptr;
            e->args.push_back(std::move(arg));
            if (Peek().kind != Tok::kComma) break;
            Advance();
          }
        }
        if (!Expect(Tok::kRParen)) return nullptr;
        return e;
      }
      default:
        return nullptr;
    }
  }

  std::vector<Token> t_;
  size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

// An empty or blank expression gives null, because its only token is kEnd, which cannot start a
// step.
ExprPtr ParseXPath(std::string_view expression) { return Parser(Tokenize(expression)).ParseAll(); }

}  // namespace xpath_detail
