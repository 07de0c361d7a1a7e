#pragma once
// Text forms of the IM protocol layer's requests and events, and the readers of the
// server's answers to them. Stateless; any thread (the protocol layer calls them on
// the UI thread).
//
// Every value that may come from outside (JIDs, message ids) is XML-escaped before it
// is pasted into the text.

#include <Poco/LocalDateTime.h>
#include <tinyxml.h>

#include <vector>

#include "platform/base/CString.h"

struct ArchiveQuery;

// The queryArchive payload. endIsOpen: an empty endTime (no end).
CString BuildQueryArchivePayload(const ArchiveQuery& query, bool endIsOpen);
// "<queryArchivesById>" + one messageId element per id + "</queryArchivesById>".
CString BuildQueryArchivesByIdPayload(const std::vector<CString>& ids);

// The "processed" event message to the message service "wymessage." + domain.
CString BuildProcessedStanza(const CString& domain, const CString& stanzaId,
                             const CString& fromFullJid, const std::vector<CString>& msgIds,
                             const std::vector<CString>& withs);
// Reads a processed element: its messageId and with attributes first, then the texts
// of its messageId and with children in document order.
void ReadProcessed(const TiXmlElement* processed, std::vector<CString>& msgIds,
                   std::vector<CString>& withs);

// The XEP-0013 discovery request with the given stanza id.
CString BuildOfflineRequest(int id);
