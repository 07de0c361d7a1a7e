// The shared library exports namespace WY and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

TEST(Telvano_Exports, OnlyNamespaceWy) {
  const std::string command = std::string("nm -D --defined-only -C '") + TELVANO_LIBRARY + "'";
  FILE* nm = popen(command.c_str(), "r");
  ASSERT_NE(nm, nullptr);
  char line[4096];
  int wy = 0;
  std::string others;
  bool listenerTypeinfo = false, sessionVtable = false;
  while (fgets(line, sizeof(line), nm)) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    // "<address> <type> <name>"
    const auto second = s.find(' ', s.find(' ') + 1);
    const std::string name = second == std::string::npos ? s : s.substr(second + 1);
    listenerTypeinfo = listenerTypeinfo || name == "typeinfo for WY::VmtCtiListener";
    sessionVtable = sessionVtable || name == "vtable for WY::VmtCti";
    if (name.rfind("WY::", 0) == 0 || name.find(" for WY::") != std::string::npos) {
      ++wy;
      continue;
    }
    others += name + "\n";
  }
  ASSERT_EQ(pclose(nm), 0);
  EXPECT_GT(wy, 100);
  EXPECT_EQ(others, "");
  // A program derives its listener and agents from the library's classes.
  EXPECT_TRUE(listenerTypeinfo);
  EXPECT_TRUE(sessionVtable);
}
