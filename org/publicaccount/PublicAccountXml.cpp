/*
 * Turns the service's account elements into PublicAccountInfo records. The list reader calls the
 * single reader for each child, so pushes and answers are interpreted alike.
 */
#include "org/publicaccount/PublicAccountXml.h"

#include "core/text/LocalDateTimes.h"
#include "core/xml/XmlRead.h"

namespace {

CString Text(const TiXmlElement* e, const char* child) {
  CString out;
  GetChildText(e, child, out);
  return out;
}

// Appends one text per child and keeps an empty one for a child without text, so out has as many
// new entries as there are children.
void Texts(const TiXmlElement* e, const char* child, std::vector<CString>& out) {
  for (const TiXmlElement* c = e->FirstChildElement(child); c; c = c->NextSiblingElement(child)) {
    const char* t = c->GetText();
    out.push_back(t ? CString(t) : CString());
  }
}

// On by default: only the exact text "false" gives 0, while "False", "0" or a missing child gives
// 1.
int OnUnlessFalse(const TiXmlElement* e, const char* child) {
  return Text(e, child) == u"false" ? 0 : 1;
}

}  // namespace

void ReadPublicAccount(const TiXmlElement* element, bool full, PublicAccountInfo& out) {
  // Reset first, so nothing of an earlier record survives, even when the element is null.
  out = PublicAccountInfo();
  if (!element) return;
  const char* jid = element->Attribute("jid");
  out.Jid = jid ? CString(jid) : CString();
  out.ModificationDate = IsoTextToLocalDateTime(Text(element, "modificationDate"));
  // In the short form the remaining fields keep their defaults, which don't mean that the service
  // sent empty values.
  if (!full) return;
  out.Name = Text(element, "name");
  out.Icon = Text(element, "icon");
  out.Description = Text(element, "description");
  out.CreationDate = IsoTextToLocalDateTime(Text(element, "creationDate"));
  out.Type = Text(element, "type");
  out.IsInteractive = OnUnlessFalse(element, "isInteractive");
  out.IsPresenceEnabled = OnUnlessFalse(element, "isPresenceEnabled");
  Texts(element, "admin", out.Admins);
  Texts(element, "supportAssociate", out.SupportAssociates);
}

void ReadPublicAccounts(const TiXmlElement* list, bool full, std::vector<PublicAccountInfo>& out) {
  for (const TiXmlElement* a = list ? list->FirstChildElement("publicAccount") : nullptr; a;
       a = a->NextSiblingElement("publicAccount")) {
    PublicAccountInfo account;
    ReadPublicAccount(a, full, account);
    out.push_back(std::move(account));
  }
}
