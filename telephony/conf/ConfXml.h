#pragma once
// Payload texts of the conference requests and readers of the service's answers
// and pushes. Stateless; any thread.

#include <tinyxml.h>

#include "platform/base/CString.h"
#include "telephony/conf/ConfRecords.h"

// The createConference payload; the chairman's participator element comes first.
CString CreateConferencePayload(const ConfInfo& info);

void ReadCreateAnswer(const TiXmlElement* element, ConfCreateResult& out);
// element: the "attibutes" element.
void ReadAttributesAnswer(const TiXmlElement* element, ConfInfo& out);
void ReadListAnswer(const TiXmlElement* element, std::vector<ConfInfo>& out);
void ReadQueryAnswer(const TiXmlElement* element, ConfQueryResult& out);
void ReadControlAnswer(const TiXmlElement* element, ConfControlResult& out);

void ReadConferenceState(const TiXmlElement* element, ConfStateEvent& out);
void ReadConferenceMemberState(const TiXmlElement* element, ConfMemberStateEvent& out);

// Decimal text of the named child; 0 when absent.
int ChildInt(const TiXmlElement* element, const char* name);
