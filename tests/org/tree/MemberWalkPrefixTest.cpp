// The member walk after a bulk load is sorted by a copied start of each id, the rest
// read only where two starts are equal: ids that differ just before, at and past
// that start's end, ids that are another's start, with units 0 and wide units there,
// come out in plain code-unit order all the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "org/tree/Organization.h"

namespace {

OrgMember MemberWithId(const std::u16string& id) {
  OrgMember m;
  m.SetId(id);
  m.SetVersion(u"1");
  return m;
}

std::vector<std::u16string> PrefixEdgeIds() {
  std::vector<std::u16string> ids;
  const std::u16string stem = u"0123456789abcde";  // 15 units
  for (const std::u16string& start : {stem, std::u16string(u"138000000000000"), std::u16string(15, u'\u4e2d')}) {
    ids.push_back(start);
    for (char16_t last : {u'\0', u'0', u'9', u'z', u'\u00ff', u'\u0100', u'\u4e2d', u'\uffff'}) {
      ids.push_back(start + last);                  // 16 units
      ids.push_back(start + last + u'\0');          // 17, ending in 0
      ids.push_back(start + last + u'a');           // 17
      ids.push_back(start + last + last + u'\0');   // 18
      ids.push_back(start + last + u"tail-" + last); // longer
    }
    ids.push_back(start.substr(0, 14));
    ids.push_back(start.substr(0, 14) + u'\0');
  }
  ids.push_back(u"");
  ids.push_back(std::u16string(1, u'\0'));
  ids.push_back(std::u16string(16, u'\0'));
  ids.push_back(std::u16string(17, u'\0'));
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

TEST(MemberWalkPrefix, WalksInCodeUnitOrderAroundThePrefixEnd) {
  const std::vector<std::u16string> sorted = PrefixEdgeIds();
  for (unsigned seed : {1u, 2u, 3u}) {
    std::vector<std::u16string> shuffled = sorted;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(seed));
    Organization org;
    org.ReserveMembers(shuffled.size());
    for (const std::u16string& id : shuffled) ASSERT_TRUE(org.AddMember(MemberWithId(id)).second);
    org.SealMembers();
    std::vector<std::u16string> walked;
    for (const auto& [key, member] : org.Members()) walked.push_back(key.Id().str());
    EXPECT_EQ(walked, sorted) << "seed " << seed;
    for (const std::u16string& id : sorted) EXPECT_NE(org.GetMember(CString(id)), nullptr);
  }
}

}  // namespace
