/*
 * Finds and replaces the host inside a URL and converts between local paths and file URLs.
 * GetUrlHost and ReplaceUrlHost both rely on FindHost, which gives the host as a span of the
 * original text, so a replacement touches nothing else.
 */
#include "core/util/UrlHelpers.h"

#include <string_view>

namespace {

struct HostSpan {
  std::size_t begin = 0;
  std::size_t length = 0;
};

// Where the host lies in the URL; length 0 when there is none.
HostSpan FindHost(std::u16string_view url) {
  std::size_t scheme = url.find(u"://");
  if (scheme == std::u16string_view::npos) return {};
  std::size_t begin = scheme + 3;
  std::size_t authorityEnd = url.find_first_of(u"/?#", begin);
  if (authorityEnd == std::u16string_view::npos) authorityEnd = url.size();
  std::u16string_view authority = url.substr(begin, authorityEnd - begin);
  std::size_t at = authority.rfind(u'@');
  if (at != std::u16string_view::npos) {
    begin += at + 1;
    authority.remove_prefix(at + 1);
  }
  std::size_t hostEnd;
  if (authority.starts_with(u'[')) {  // IPv6 literal keeps its colons
    hostEnd = authority.find(u']');
    hostEnd = hostEnd == std::u16string_view::npos ? authority.size() : hostEnd + 1;
  } else {
    hostEnd = authority.find(u':');
    if (hostEnd == std::u16string_view::npos) hostEnd = authority.size();
  }
  return {begin, hostEnd};
}

}  // namespace

CString GetUrlHost(const CString& url) {
  HostSpan host = FindHost(url.view());
  return CString(url.view().substr(host.begin, host.length));
}

void ReplaceUrlHost(CString& url, const CString& serverAddress) {
  HostSpan host = FindHost(url.view());
  // With length 0 the replace below would insert the address instead of replacing a host.
  if (host.length == 0) return;
  url.str().replace(host.begin, host.length, serverAddress.str());
}

CString PathToFileUrl(const CString& path) {
  CString url = path;
  url.Replace(u'\\', u'/');
  url.Replace(u" ", u"%20");
  url.Replace(u"#", u"%23");
  // An absolute path brings its own root slash.
  return (url.view().starts_with(u'/') ? CString(u"file://") : CString(u"file:///")) + url;
}

CString FileUrlToPath(const CString& url) {
  std::u16string_view rest = url.view();
  if (rest.starts_with(u"file:///")) {
    rest.remove_prefix(7);  // keep the root slash
  }
  CString path(rest);
  path.Replace(u"%20", u" ");
  path.Replace(u"%23", u"#");
  return path;
}
