// Fuzz target: a service stanza through the chat-room and public-account readers
// (room records, getById answers, the seven room pushes, public-account records).
// Besides not crashing: a room read as a full record lists exactly its user
// elements, and getById sorts every requested room into exactly one list.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "im/msgformat/StanzaRead.h"
#include "org/group/ChatRoomXml.h"
#include "org/publicaccount/PublicAccountXml.h"
#include "tools/fuzz/FuzzScratch.h"

namespace {

constexpr int kMaxStanzaDepth = 256;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzScratchSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzScratchTrimLog();
  std::string text =
      CStringToUtf8(Utf8ToCString(std::string_view(reinterpret_cast<const char*>(data), size)));
  if (XmlNestsDeeperThan(text.c_str(), kMaxStanzaDepth)) return 0;
  TiXmlDocument doc;
  doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
  const TiXmlElement* root = doc.RootElement();
  if (!root) return 0;

  // Every element of the stanza is offered to every reader.
  for (const TiXmlNode* n = root; n; n = n->NextSibling()) {
    const TiXmlElement* e = n->ToElement();
    if (!e) continue;
    for (const TiXmlElement* c = e; c; c = c->NextSiblingElement()) {
      GroupInfo room;
      if (ParseChatRoomElement(c, room, nullptr)) {
        size_t users = 0;
        for (const TiXmlElement* u = c->FirstChildElement("users")->FirstChildElement("user"); u;
             u = u->NextSiblingElement("user")) {
          ++users;
        }
        Check(users == room.Members.size(), "one member per user element");
      }
      ChatRoomQueryResult result;
      const std::vector<CString> asked = {u"a@riduzezezozo.t", u"b@riduzezezozo.t"};
      ReadGetById(c, asked, result, nullptr);
      for (const CString& jid : asked) {
        const bool missing = std::count(result.Missing.begin(), result.Missing.end(), jid) > 0;
        bool mentioned = false;
        for (const GroupInfo& r : result.Rooms) mentioned |= r.Id == jid;
        for (const CString& u : result.Unchanged) mentioned |= u == jid;
        Check(missing != mentioned, "a requested room is missing or mentioned");
      }
      CString op, roomJid;
      ReadCreatePush(c, op, room, nullptr);
      ChatRoomUpdateEvent update;
      ReadUpdatePush(c, update);
      ReadRemovePush(c, op, roomJid);
      ChatRoomEvent event;
      ReadRoomEventPush(c, event);
      ChatRoomAdminEvent admin;
      ReadAdminPush(c, admin);
      std::vector<PublicAccountInfo> accounts;
      ReadPublicAccounts(c, true, accounts);
      PublicAccountInfo account;
      ReadPublicAccount(c, true, account);
      for (const TiXmlElement* d = c->FirstChildElement(); d; d = d->NextSiblingElement()) {
        ParseChatRoomElement(d, room, nullptr);
        ReadPublicAccount(d, false, account);
      }
    }
  }
  return 0;
}
