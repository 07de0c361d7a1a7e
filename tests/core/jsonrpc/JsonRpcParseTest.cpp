/*
 * Checks the text side of the JSON-RPC client without any network: building request bodies,
 * escaping strings and reading answers. Requests are compared character by character, including
 * tabs. Answers go through two readers, one that sorts the result into a code, a number and
 * members, and one that hands the result back as JSON text.
 */
#include <gtest/gtest.h>

#include "core/jsonrpc/CJsonRpc.h"
#include "core/jsonrpc/HttpPost.h"
#include "platform/base/TextConv.h"

namespace {

std::string U8(const CString& s) { return CStringToUtf8(s); }

TEST(JsonRpcBody, Call_FormatsMembersAndEmptyParams) {
  // The id is written as a string, and empty parameters still give an empty params object.
  EXPECT_EQ(U8(CJsonRpc::BuildCallBody(u"a.b", 1, {})),
            "{\t\t\t\"jsonrpc\":\"2.0\" ,\t\t\t\"method\":\"a.b\" ,\t\t\t\"id\":\"1\",\t\t\t"
            "\"params\":{}\t\t\t}");
  EXPECT_EQ(U8(CJsonRpc::BuildCallBody(u"m", 12, {{u"k", u"v"}, {u"n", u"x\"y"}})),
            "{\t\t\t\"jsonrpc\":\"2.0\" ,\t\t\t\"method\":\"m\" ,\t\t\t\"id\":\"12\",\t\t\t"
            "\"params\":{\"k\":\"v\",\"n\":\"x\\\"y\"}\t\t\t}");
}

TEST(JsonRpcBody, Raw_WithAndWithoutParams) {
  // Unlike in BuildCallBody, params is left out when empty. Otherwise the text is inserted as it
  // stands, so the caller must pass valid JSON.
  EXPECT_EQ(U8(CJsonRpc::BuildRawBody(u"m", 3, u"")),
            "{\t\t   \"jsonrpc\":\"2.0\" ,\t\t   \"method\":\"m\" ,\t\t   \"id\":\"3\" \t\t   }");
  EXPECT_EQ(U8(CJsonRpc::BuildRawBody(u"m", 3, u"[1]")),
            "{\t\t   \"jsonrpc\":\"2.0\" ,\t\t   \"method\":\"m\" ,\t\t   \"id\":\"3\" ,\"params\":[1]\t\t   }");
}

TEST(JsonEscape, EscapesEveryControlCharacter) {
  const struct {
    std::u16string in;
    const char* out;
  } cases[] = {
      {u"a\"b", "a\\\"b"},     {u"a\\b", "a\\\\b"},     {u"a/b", "a\\/b"},
      {u"l\nr\rt\t", "l\\nr\\rt\\t"}, {u"\b\f", "\\b\\f"}, {std::u16string(u"x\x01y"), "x\\u0001y"},
      {u"中文", "中文"},
  };
  for (const auto& c : cases) EXPECT_EQ(U8(JsonEscape(CString(c.in))), c.out);
}

TEST(JsonRpcAnswer, Call_ResultKinds) {
  struct Case {
    const char* answer;
    int code;
    int value;
    std::vector<std::pair<std::string, std::string>> members;
    const char* text;
  };
  // Whole numbers, booleans and null succeed; a string, fraction or array as the result gives -1.
  // In an object, members come out sorted by name, fractions and nested objects are dropped, and
  // an array keeps only its strings, each followed by "#@!". A number too big for int wraps:
  // 4000000000 - 4294967296 = -294967296. An error other than null wins over a result.
  const Case cases[] = {
      {R"({"result":7})", 0, 7, {}, ""},
      {R"({"result":true})", 0, 1, {}, ""},
      {R"({"result":false})", 0, 0, {}, ""},
      {R"({"result":"s"})", -1, 0, {}, ""},
      {R"({"result":1.5})", -1, 0, {}, ""},
      {R"({"result":[1]})", -1, 0, {}, ""},
      {R"({"result":null})", 0, 0, {}, ""},
      {R"({"result":{"c":null,"b":1.5,"a":["x",2,"y"]}})", 0, 0, {{"a", "x#@!y#@!"}, {"c", ""}}, ""},
      {R"({"result":{"n":13812345678,"t":1700000000123,"s":"中","f":false,"o":{}}})", 0, 0,
       {{"f", "false"}, {"n", "13812345678"}, {"s", "中"}, {"t", "1700000000123"}}, ""},
      {R"({"result":4000000000})", 0, -294967296, {}, ""},
      {R"({"error":{"code":-32601,"message":"no such method"},"result":1})", -1, -32601, {},
       "no such method"},
      {R"({"error":null,"result":2})", 0, 2, {}, ""},
      {"not json", -1, 0, {}, ""},
      {"[1,2]", -1, 0, {}, ""},
  };
  for (const auto& c : cases) {
    JsonRpcResult r;
    CJsonRpc::ParseCallAnswer(c.answer, r);
    EXPECT_EQ(r.Code, c.code) << c.answer;
    EXPECT_EQ(r.Value, c.value) << c.answer;
    EXPECT_EQ(U8(r.Text), c.text) << c.answer;
    std::vector<std::pair<std::string, std::string>> members;
    for (const auto& [n, v] : r.Members) members.emplace_back(U8(n), U8(v));
    // Comparing the vectors checks the order of the members as well as their content.
    EXPECT_EQ(members, c.members) << c.answer;
  }
}

TEST(JsonRpcAnswer, Raw_WritesResultAsCompactJson) {
  JsonRpcRawResult r;
  CJsonRpc::ParseRawAnswer(R"({"result": {"a": [1, "x"]}})", r);
  EXPECT_EQ(r.Code, 0);
  // The spaces of the answer are gone because the value is written anew and not cut out of the
  // input.
  EXPECT_EQ(U8(r.Text), R"({"a":[1,"x"]})");
  JsonRpcRawResult e;
  CJsonRpc::ParseRawAnswer(R"({"error":{"code":1,"message":"m"}})", e);
  EXPECT_EQ(e.Code, -1);
  // The raw form reports only the failure; the error's message is not passed on in Text.
  EXPECT_TRUE(e.Text.IsEmpty());
}

// Comments around the result are not part of its text, which reads back as JSON.
TEST(JsonRpcAnswer, Raw_LeavesCommentsOut) {
  const std::pair<const char*, const char*> cases[] = {
      {"{\"result\":1//c\n}", "1"},
      {"{\"result\":/*a*/{\"k\":2/*b*/}//c\n}", R"({"k":2})"},
      {"{\"result\":[1,//x\n2]}", "[1,2]"},
  };
  for (const auto& [answer, text] : cases) {
    JsonRpcRawResult r;
    CJsonRpc::ParseRawAnswer(answer, r);
    EXPECT_EQ(r.Code, 0) << answer;
    EXPECT_EQ(U8(r.Text), text) << answer;
    JsonRpcRawResult again;
    // Feeds the text back in as a result. A line comment left in it would swallow the closing
    // brace and make this second parse fail.
    CJsonRpc::ParseRawAnswer("{\"result\":" + U8(r.Text) + "}", again);
    EXPECT_EQ(again.Code, 0) << answer;
    EXPECT_EQ(U8(again.Text), text) << answer;
  }
}

}  // namespace
