/*
 * Checks how "host:port" text is parsed into an address, and how a semicolon-separated list of
 * such parts is loaded, appended to and walked.
 */
#include <gtest/gtest.h>

#include "cti/IpAddress.h"

TEST(IpAddress_Assign, TrimsHostAndPort) {
  const WY::IpAddress a("  10.0.0.1 :  5060  ");
  EXPECT_EQ(a.Ip(), "10.0.0.1");
  EXPECT_EQ(a.Port(), 5060);
  // Without a colon the host is not taken either and both parts read as defaults; the non-numeric
  // port below still keeps its host.
  const WY::IpAddress b("hostonly");
  EXPECT_EQ(b.Ip(), "0.0.0.0");
  EXPECT_EQ(b.Port(), 0);
  const WY::IpAddress c("h:notanumber");
  EXPECT_EQ(c.Ip(), "h");
  EXPECT_EQ(c.Port(), 0);
}

TEST(IpAddrList_Load, AppendsInOrderAndWalks) {
  WY::IpAddrList list("a:1; b:2;");
  EXPECT_EQ(list.Count(), 2u);
  list.LoadFromString("a:1;b:2");
  EXPECT_EQ(list.Count(), 4u);
  list.Clear();
  list.LoadFromString("a:1;;nohost;b:2");  // parts without a port are skipped
  ASSERT_EQ(list.Count(), 2u);
  WY::IpAddress out;
  EXPECT_FALSE(list.GetNext(out));  // no cursor yet
  list.First();
  EXPECT_TRUE(list.GetNext(out));
  EXPECT_EQ(out.Ip(), "a");
  EXPECT_TRUE(list.GetNext(out));
  EXPECT_EQ(out.Port(), 2);
  EXPECT_FALSE(list.GetNext(out));
}
