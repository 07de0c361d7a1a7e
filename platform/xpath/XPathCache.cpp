#include "platform/xpath/XPathCache.h"

#include <string>
#include <unordered_map>

namespace xpath_detail {
namespace {

struct TransparentHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
};

// Expressions are the program's own; the bound only guards against a caller
// that builds expressions from data.
constexpr size_t kMaxEntries = 512;

}  // namespace

std::shared_ptr<const Expr> CompiledXPath(std::string_view expression) {
  thread_local std::unordered_map<std::string, std::shared_ptr<const Expr>, TransparentHash,
                                  std::equal_to<>>
      cache;
  if (auto it = cache.find(expression); it != cache.end()) return it->second;
  std::shared_ptr<const Expr> parsed = ParseXPath(expression);
  if (cache.size() >= kMaxEntries) cache.clear();
  cache.emplace(std::string(expression), parsed);
  return parsed;
}

}  // namespace xpath_detail
