#pragma once
// Parsed expressions, kept per thread: the program evaluates the same few dozen
// expressions over and over, so each is parsed once per thread.

#include <memory>
#include <string_view>

#include "platform/xpath/XPathAst.h"

namespace xpath_detail {

// The parsed expression, or null when it does not parse.
std::shared_ptr<const Expr> CompiledXPath(std::string_view expression);

}  // namespace xpath_detail
