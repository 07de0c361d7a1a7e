#pragma once
// The name generator for every INSTANTIATE_TEST_SUITE_P. Without one a case is named
// by its index, and CTest's discovery then names it by the printed parameter, which
// for a struct is its memory bytes. A case's `name` field, when it has one, names it;
// a number or a bool names itself; anything else is "Case<index>".

#include <gtest/gtest.h>

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

struct CaseName {
  template <class T>
  std::string operator()(const ::testing::TestParamInfo<T>& info) const {
    const std::string index = std::to_string(info.index);
    if constexpr (requires { std::string_view(info.param.name); }) {
      const std::string name = Clean(std::string_view(info.param.name));
      return name.empty() ? "Case" + index : name;
    } else if constexpr (std::is_same_v<T, bool>) {
      return info.param ? "True" : "False";
    } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
      const auto n = static_cast<long long>(info.param);
      return n < 0 ? "Minus" + std::to_string(-n) : "N" + std::to_string(n);
    } else {
      return "Case" + index;
    }
  }

  // Letters, digits and "_" only (what gtest allows), blanks and other marks as "_".
  static std::string Clean(std::string_view text) {
    std::string out;
    for (char c : text) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      if (ok) {
        out += c;
      } else if (!out.empty() && out.back() != '_') {
        out += '_';
      }
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out;
  }
};
