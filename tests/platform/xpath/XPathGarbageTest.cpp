// Expressions assembled from random pieces must evaluate or be refused, never
// crash or hang (deterministic seed).
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <random>
#include <string>

#include "platform/xpath/XPathProcessor.h"

namespace {

TEST(XPathProcessor, RandomPieces_NeverCrash) {
  // The pieces are joined without separators, so neighbours can fuse into new tokens: "1" then
  // "2.5" reads as 12.5, and "a" then "b" as the name ab. The lone quote and the half-open calls
  // give unterminated strings and unbalanced brackets.
  const char* pieces[] = {"/",          "//",     "a",      "b",      "@id",    "@*",    "*",
                          "[",          "]",      "(",      ")",      "'x'",    "\"y\"", "1",
                          "2.5",        ".",      "..",     "|",      "=",      "!=",    "<",
                          ">=",         "+",      "-",      " and ",  " or ",   " div ", "mod",
                          ",",          "count(", "last()", "text()", "node()", "::",    "child",
                          "ancestor::", "name(",  "'",      "!",      "$v"};
  TiXmlDocument doc;
  doc.Parse("<r><a id='1'><b id='2'>t</b><b/></a><a id='3'/></r>", nullptr, TIXML_ENCODING_UTF8);
  std::mt19937 rng(20240611);
  // Both ends of this distribution are inclusive, so the upper bound is the last index, not the
  // size.
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> length(1, 12);
  int valid = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string expression;
    for (int n = length(rng); n > 0; --n) expression += pieces[pick(rng)];
    XPathProcessor p(doc.RootElement(), expression);
    p.ComputeString();
    p.ComputeNumber();
    valid += p.IsValid();
  }
  // Without this check the test would also pass if every expression were refused and nothing
  // evaluated.
  EXPECT_GT(valid, 0);
}

}  // namespace
