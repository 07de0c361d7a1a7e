// Text from outside reaches the log on many paths, and names the files a peer sends.
// Every path takes a small multiple of the time of a plain line of the same length,
// whatever the text holds (a recursive matcher once overflowed the stack on a long
// token line, and cutting a long name one character at a time took seconds).
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <string>

#include "core/file/FileName.h"
#include "core/log/Log.h"
#include "core/log/Logger.h"
#include "platform/base/SecretText.h"
#include "platform/base/TextConv.h"
#include "tests/core/log/LogFolderFixture.h"

namespace {

constexpr size_t kLength = 100000;

// `head` followed by letters up to kLength characters.
CString Padded(const std::string& head) {
  std::string text = head;
  text.resize(kLength, 'a');
  return Utf8ToCString(text);
}

struct PathCase {
  const char* name;
  // Hands the outside text to the path as the program does.
  std::function<void(const CString&)> path;
  const char* head;  // what the outside text starts with
  bool repeated = false;  // the head over and over instead of once
  const char* tail = "";  // what the outside text ends with
};

// `head` over and over up to kLength characters.
CString Repeated(const std::string& head) {
  std::string text;
  while (text.size() < kLength) text += head;
  text.resize(kLength);
  return Utf8ToCString(text);
}

// Each of the program's log lines that carries outside text, in its own format.
const PathCase kCases[] = {
    {"IqErrorDump", [](const CString& t) { LogText(u"Dump Error Iq:"), LogText(t); },
     "<iq type='error' id='m1'><error type='cancel'><text>token "},
    {"IqErrorDumpBase64", [](const CString& t) { LogText(t); }, "<iq type='error'><data>"},
    {"RefusedPingAddress",
     [](const CString& t) { LogPrint(u"Refused ping of %s from %s", t, CString(u"u@x/r")); },
     "http://127.0.0.1/"},
    {"AgentIqError", [](const CString& t) { LogText(u"Iq Error: " + t + u" <iq/>"); },
     "<iq type='error'><password>"},
    {"IqTimeOut", [](const CString& t) { LogPrint(u"Iq Time Out: %s", t); },
     "<iq><query password='"},
    {"FileRecord",
     [](const CString& t) {
       LogPrint(u"Id:%s XmppId:%s \n Name:%s Url:%s", CString(u"1"), CString(u"x"), t, t);
     },
     "http://h/f?token="},
    {"NoDownloadToken", [](const CString& t) { LogPrint(u"No Download Token: %s", t); },
     "http://h/a://b://c"},
    {"WebPageNotOpened", [](const CString& t) { LogPrint(u"web page not opened: %s", t); },
     "https:\\/\\/h\\/p?"},
    {"ScheduleRefused",
     [](const CString& t) { LogPrint(u"updateSchedule %s refused: %s", CString(u"1"), t); },
     "{\"accessToken\":\""},
    {"AvatarRefused", [](const CString& t) { LogPrint(u"Download Avatar refused: %s", t); },
     "<secret "},
    {"StanzaTrace", [](const CString& t) { (void)MaskSecretText(CStringToUtf8(t)); },
     "<message><body>pwd='"},
    {"FileName", [](const CString& t) { (void)SafeFileName(t); }, "name."},
    {"FileNameWithExtension", [](const CString& t) { (void)SafeFileName(t + u".docx"); }, ""},
    // Secrets over and over, each shape the masker looks ahead for.
    {"SecretElementsWithOpenComments", [](const CString& t) { LogText(t); }, "<password><!--",
     true},
    {"SecretElementsWithOpenCdata", [](const CString& t) { LogText(t); }, "<token><![CDATA[x",
     true},
    {"EmptySecretAttributes", [](const CString& t) { LogText(t); }, "token=\"\"", true},
    {"JsonKeysWithEscapes", [](const CString& t) { LogText(t); }, "\"pwd\":\"\\\"", true},
    {"MixedQuotes", [](const CString& t) { LogText(t); }, "password='\"secret=\"'", true},
    {"UrlsInUrls", [](const CString& t) { LogText(t); }, "http://h?token=a http:", true},
    {"FileNameOfEmoji", [](const CString& t) { (void)SafeFileName(t); }, "\xF0\x9F\x98\x80",
     true},
    // Each guard that keeps the masker's look-aheads from going over the same text again.
    {"UrlsWithoutQueries", [](const CString& t) { LogText(t); }, "x://", true},
    {"UrlsBeforeOneQuery", [](const CString& t) { LogText(t); }, "x://", true, "?q"},
    {"UrlsWithPasswords", [](const CString& t) { LogText(t); }, "x://u:p@", true},
    {"RequestLines", [](const CString& t) { LogText(t); }, "GET /a?", true},
    {"CredentialHeaders", [](const CString& t) { LogText(t); }, "Cookie: ", true},
    {"BareSecretValues", [](const CString& t) { LogText(t); }, "token=", true},
    {"SaslElements", [](const CString& t) { LogText(t); }, "<auth>", true},
    {"EscapedQuotes", [](const CString& t) { LogText(t); }, "{&quot;pwd&quot;:\\\"", true},
    {"EscapedUrls", [](const CString& t) { LogText(t); }, "&amp;x:\\/\\/", true},
};

class HostileLineTest : public ::testing::TestWithParam<PathCase> {};

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The least of a few runs, in seconds of this thread's processor time (the masking runs
// on the caller's thread): a busy machine's waits for a core do not count.
double Seconds(const std::function<void()>& run) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const double start = ThreadCpuSeconds();
    run();
    best = std::min(best, ThreadCpuSeconds() - start);
  }
  return best;
}

TEST_P(HostileLineTest, TakesAboutAsLongAsAPlainLineOfTheSameLength) {
  LogFolder log;
  const PathCase& c = GetParam();
  const CString plain = Padded("");
  CString hostile = c.repeated ? Repeated(c.head) : Padded(c.head);
  if (*c.tail) {
    std::string text = CStringToUtf8(hostile);
    const std::string tail = c.tail;
    // At the end of the part the masker looks at (it cuts longer text first).
    text.replace(32 * 1024 - 64 - tail.size(), tail.size(), tail);
    hostile = Utf8ToCString(text);
  }
  // The yardstick: the same length written through the log as a plain line.
  const double base = Seconds([&] { LogText(plain); });
  const double cost = Seconds([&] { c.path(hostile); });
  RecordProperty("ratio", std::to_string(cost / base));
  EXPECT_LT(cost, 20 * base) << c.name << ": " << cost << " s against " << base << " s";
  Logger::Instance().Flush();
  EXPECT_FALSE(log.Bytes().empty());
}

INSTANTIATE_TEST_SUITE_P(EveryPath, HostileLineTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
