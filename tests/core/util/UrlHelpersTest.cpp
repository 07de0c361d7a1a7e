#include <gtest/gtest.h>

#include "core/util/UrlHelpers.h"
#include "platform/base/TextConv.h"

TEST(GetUrlHost, TableOfUrls) {
  struct Case {
    const char16_t* url;
    const char* host;
  };
  const Case cases[] = {
      {u"http://10.0.0.5:9090/plugins/x", "10.0.0.5"},
      {u"http://files.example.com/a/b.png", "files.example.com"},
      {u"http://files.example.com", "files.example.com"},
      {u"http://h?x=1:2", "h"},
      {u"http://h/p:8080/q", "h"},
      {u"http://user:secret@h.example:81/", "h.example"},
      {u"http://[::1]:8080/a", "[::1]"},
      {u"http://:9090/a", ""},
      {u"http:///a", ""},
      {u"files.example.com:9090/a", ""},
      {u"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CStringToUtf8(GetUrlHost(c.url)), c.host) << CStringToUtf8(c.url);
}

TEST(ReplaceUrlHost, ReplacesHostOnly) {
  struct Case {
    const char16_t* url;
    const char* replaced;
  };
  const Case cases[] = {
      // The same text in the path and query stays.
      {u"http://old:9090/old/file?host=old", "http://srv:9090/old/file?host=old"},
      {u"http://1.2.3.4:9090/dl/1.2.3.4.png", "http://srv:9090/dl/1.2.3.4.png"},
      // Without an explicit port the host is replaced too.
      {u"http://old/webdav/logs/", "http://srv/webdav/logs/"},
      {u"https://old", "https://srv"},
      {u"http://u@old:1/x", "http://u@srv:1/x"},
      {u"no-scheme/old", "no-scheme/old"},
      {u"http://:9090/x", "http://:9090/x"},
  };
  for (const Case& c : cases) {
    CString url = c.url;
    ReplaceUrlHost(url, u"srv");
    EXPECT_EQ(CStringToUtf8(url), c.replaced) << CStringToUtf8(c.url);
  }
}

TEST(FileUrl, TableOfPaths) {
  struct Case {
    const char16_t* path;
    const char* url;
  };
  const Case cases[] = {
      {u"/home/u/My Files/#1 report.html", "file:///home/u/My%20Files/%231%20report.html"},
      {u"/tmp/a.html", "file:///tmp/a.html"},
      {u"/\u6587\u4ef6/a b", "file:///\xe6\x96\x87\xe4\xbb\xb6/a%20b"},
  };
  for (const Case& c : cases) {
    CString url = PathToFileUrl(c.path);
    EXPECT_EQ(CStringToUtf8(url), c.url);
    EXPECT_EQ(CStringToUtf8(FileUrlToPath(url)), CStringToUtf8(c.path));
  }
  EXPECT_EQ(CStringToUtf8(FileUrlToPath(u"/a%20b%23")), "/a b#");
  EXPECT_EQ(CStringToUtf8(PathToFileUrl(u"C:\\My Docs\\a.html")), "file:///C:/My%20Docs/a.html");
}
