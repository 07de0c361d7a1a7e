#pragma once
// Which session ids may name a conversation table. Any thread.
//
// Session ids come from stanzas, that is from peers; a table is only ever
// named by one that has the form of a conversation: a bare JID (node "@"
// domain), or a public account's bare JID, "~" and a bare JID. So no peer can
// name "LocalInfo" or one of SQLite's own tables.

#include "platform/base/CString.h"

bool IsBareJidText(const CString& text);
bool IsSessionTableName(const CString& sessionId);
