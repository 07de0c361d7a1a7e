/*
 * Small helpers for the protocol code: splitting lists, naming media files, correcting the clock
 * and checking who sent a stanza. The two-argument MakeMediaTempPath and GetServerNow read the
 * signed-in session's records, while the others work from their arguments alone.
 */
#include "session/proto/ProtoHelpers.h"

#include "session/records/JidParts.h"

#include "core/text/Guid.h"
#include "session/records/ImMsgItem.h"
#include "session/records/SessionRecords.h"

namespace {

void SplitComma(const CString& text, std::vector<CString>& out) {
  int start = 0;
  while (start <= text.GetLength()) {
    int at = text.Find(u',', start);
    int end = at < 0 ? text.GetLength() : at;
    // For "a,,b" the second comma is found at start 2, so end equals start and nothing is added;
    // the result is "a" and "b".
    if (end > start) out.push_back(text.Mid(start, end - start));
    if (at < 0) break;
    start = at + 1;
  }
}

}  // namespace

void SplitCommaLists(const CString& a, const CString& b, std::vector<CString>& listA,
                     std::vector<CString>& listB) {
  listA.clear();
  listB.clear();
  SplitComma(a, listA);
  SplitComma(b, listB);
}

CString BoolToText(int flag) { return flag ? u"true" : u"false"; }

CString GetImageMimeType(const CString& fileName) {
  // Cutting the folders off first keeps a dot in a folder name from passing as the extension.
  // Without a slash ReverseFind gives -1, so Mid starts at 0 and keeps the whole name.
  CString name = fileName.Mid(fileName.ReverseFind(u'/') + 1);
  int dot = name.ReverseFind(u'.');
  if (dot < 0) return u"application/octet-stream";
  return CString(u"image/") + name.Mid(dot + 1);
}

CString MakeMediaTempPath(const CString& itemType, const CString& fileName) {
  // Tested before the login record is read and a GUID is made; the longer overload repeats the
  // test for its direct callers.
  if (itemType != kItemImage && itemType != kItemVoice) return {};
  return MakeMediaTempPath(itemType, fileName, CurrentLoginInfo().UserDir, NewGuidString());
}

CString MakeMediaTempPath(const CString& itemType, const CString& fileName, const CString& userDir,
                          const CString& guid) {
  const char16_t* folder = nullptr;
  if (itemType == kItemImage) {
    folder = u"temp/Imgtemp/";
  } else if (itemType == kItemVoice) {
    folder = u"temp/Voicetemp/";
  } else {
    return {};
  }
  int dot = fileName.ReverseFind(u'.');
  CString extension = dot < 0 ? CString() : fileName.Mid(dot + 1);
  // The name comes from the sender: only letters and digits of it reach the path.
  CString safe;
  // The limit of 16 counts kept characters, not scanned ones, so an extension "p/n-g" still
  // becomes "png".
  for (int i = 0; i < extension.GetLength() && safe.GetLength() < 16; ++i) {
    const char16_t c = extension[i];
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
      safe += CString(c);
  }
  return userDir + folder + guid + u"." + safe;
}

Poco::LocalDateTime GetServerNow() {
  Poco::LocalDateTime now;
  // A positive offset moves local time forward: +5 s turns 10:00:02 into 10:00:07.
  now += CurrentServerInfo().ServerTimeOffset;
  return now;
}

bool IsFromOwnService(const CString& from, const CString& domain, const char16_t* service,
                      bool allowDomain) {
  // Without this test an empty domain could equal an empty sender when allowDomain is set.
  if (domain.IsEmpty()) return false;
  const CString bare = BareJidOf(from);
  if (allowDomain && bare.CompareNoCase(domain) == 0) return true;
  // The whole bare JID is compared, ignoring case, so a sender that merely begins with the
  // service's address does not match.
  return bare.CompareNoCase(CString(service) + u"." + domain) == 0;
}
