#pragma once
// Readers of the organisation service's answer payloads (the element under the
// answer's wyExtension). Texts are UTF-8 in the document and UTF-16 here; a missing
// attribute or child gives an empty text. Stateless; any thread.

#include <tinyxml.h>

#include <vector>

#include "org/proto/OrgProtoRecords.h"

// A `department` element: id, name, parentId, orgVersion, memberCount (leading
// decimal number, 0 without one), memberVisible (1 only for exactly "true").
void ReadDepartment(const TiXmlElement* element, Department& out);
// One Department per `department` child, in order (appended).
void ReadDepartmentChildren(const TiXmlElement* element, std::vector<Department>& out);
// A tenant element (createTenement, getTenement): without an `id` child the tenant
// is not Valid and nothing else is read.
void ReadTenement(const TiXmlElement* payload, OrgTenementResult& out);
void ReadDepartmentUsers(const TiXmlElement* payload, OrgDepartmentUsersResult& out);
// One member per `user` child: Id = jid, Version = modification, Kind 0 for the
// digest version "1" (else 1), the card from its first `vCard` child.
void ReadVCards(const TiXmlElement* payload, OrgVCardsResult& out);
// The photo of the last `user` child that has a PHOTO child.
void ReadHeadImg(const TiXmlElement* payload, OrgHeadImgResult& out);
void ReadChatAvailability(const TiXmlElement* payload, ChatAvailabilityResult& out);

// The payload element of a getVCard answer found without XPath (the parse runs on
// a task thread): /iq/wyExtension/getVCard when the iq is of type "result".
const TiXmlElement* FindVCardPayload(const TiXmlElement* iq);
