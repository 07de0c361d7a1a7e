// A month's answer of 90 000 schedules (some 14 MB, as the development server writes
// it), taken in as the client does: made sound, cut to the ceiling of schedules,
// parsed, and the kept ones read. Beside it in the same run: the raw baseline, one
// read of every byte of the answer (SanitizeXmlText alone, which every stanza gets),
// and the whole answer parsed and read as it was before the cut. Median of the runs.
#include <tinyxml.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/xml/XmlRead.h"
#include "im/schedule/IProto_Schedule.h"
#include "im/schedule/ScheduleXml.h"
#include "platform/base/XmlText.h"
#include "session/proto/IqResult.h"

namespace {

constexpr int kSchedules = 90000;

std::string MonthAnswer() {
  std::string xml =
      "<iq type='result' id='7' from='wyschedule.example.test' to='bob@example.test/uc'>"
      "<wyExtension xmlns='http://zalvo.invalid/ruv/schedule'><queryMonth>";
  for (int i = 1; i <= kSchedules; ++i) {
    char head[200];
    std::snprintf(head, sizeof head,
                  "<schedule id='%012d' creator='alice@example.test' time='%d' remindType='0' "
                  "remindBefore='0'>",
                  i, 1775000000 + i);
    xml += head;
    xml += "<content>周会 &amp; review</content><receiver jid='bob@example.test'/></schedule>";
  }
  return xml + "</queryMonth></wyExtension></iq>";
}

// Reads the kept schedules as the protocol does; how many.
size_t ReadKept(const std::string& xml) {
  TiXmlDocument doc;
  IqResult result;
  ParseIqResult(xml, doc, result);
  int code = -1;
  const TiXmlElement* list = SelectIqExtensionChild(result, "/queryMonth", code);
  size_t kept = 0;
  for (const TiXmlElement* e = list ? list->FirstChildElement("schedule") : nullptr;
       e && kept < IProto_Schedule::kMaxMonthItems; e = e->NextSiblingElement("schedule")) {
    ScheduleItem item;
    if (ReadScheduleElement(e, item)) ++kept;
  }
  return kept;
}

template <class F>
double Median(int runs, F&& f) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main() {
  const std::string answer = MonthAnswer();
  size_t kept = 0, dropped = 0, whole = 0;
  const double raw = Median(9, [&] { whole += SanitizeXmlText(answer).size(); });
  const double cut = Median(9, [&] {
    const std::string made = SanitizeXmlText(answer);
    kept = ReadKept(KeepFirstXmlElements(made, 4, "schedule", IProto_Schedule::kMaxMonthItems,
                                         &dropped));
  });
  size_t keptWhole = 0;
  const double full = Median(3, [&] { keptWhole = ReadKept(SanitizeXmlText(answer)); });
  if (kept != IProto_Schedule::kMaxMonthItems || keptWhole != kept ||
      dropped != kSchedules - kept || whole == 0) {
    std::fprintf(stderr, "wrong result: kept %zu (whole %zu), dropped %zu\n", kept, keptWhole,
                 dropped);
    return 1;
  }
  std::printf("month answer of %d schedules, %.1f MB; %zu kept\n", kSchedules,
              answer.size() / 1e6, kept);
  std::printf("  cut to the ceiling, parsed, read : %8.1f ms\n", cut);
  std::printf("  baseline: one pass over the text : %8.1f ms  (ratio %.1fx)\n", raw,
              raw > 0 ? cut / raw : 0.0);
  std::printf("  before: the whole answer parsed  : %8.1f ms  (%.1fx the cut)\n", full,
              cut > 0 ? full / cut : 0.0);
  return 0;
}
