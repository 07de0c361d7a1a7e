/*
 * Feeds raw iq answers through ParseIqResult and then CProto_Call::ParsePrivacyConfig, and
 * compares three fields of the resulting PrivacyConfig with a table.
 */
#include <gtest/gtest.h>
#include <tinyxml.h>

#include "session/proto/IqResult.h"
#include "telephony/call/CProto_Call.h"
#include "tests/support/CaseName.h"

namespace {

struct AnswerCase {
  const char* xml;
  int code;
  bool limited;
  int minutes;
};

class PrivacyConfigAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(PrivacyConfigAnswers, Parse_ReadsTheAllowance) {
  TiXmlDocument doc;
  IqResult result;
  ParseIqResult(GetParam().xml, doc, result);
  PrivacyConfig out;
  CProto_Call::ParsePrivacyConfig(result, out);
  EXPECT_EQ(out.code, GetParam().code);
  EXPECT_EQ(out.isExtCallLimitEnabled, GetParam().limited);
  EXPECT_EQ(out.availableMinute, GetParam().minutes);
}

// The first answer gives code 0, the limit on and 42 minutes. The second has no availableMinute
// element: the minutes read as 0 and the code stays 0, so a missing allowance does not count as a
// failure. An iq of type error gives code -1, with the limit off and no minutes.
INSTANTIATE_TEST_SUITE_P(
    Answers, PrivacyConfigAnswers,
    ::testing::Values(
        AnswerCase{
            "<iq type='result'><wyExtension xmlns='x'><getPrivacyConfig><isExtCallLimitEnabled>true"
            "</isExtCallLimitEnabled><availableMinute>42</availableMinute></getPrivacyConfig>"
            "</wyExtension></iq>",
            0, true, 42},
        AnswerCase{"<iq type='result'><wyExtension "
                   "xmlns='x'><getPrivacyConfig><isExtCallLimitEnabled>false"
                   "</isExtCallLimitEnabled></getPrivacyConfig></wyExtension></iq>",
                   0, false, 0},
        AnswerCase{"<iq type='error'><error type='cancel'><item-not-found/></error></iq>", -1,
                   false, 0},
        AnswerCase{"", -1, false, 0}),
    CaseName());

}  // namespace
