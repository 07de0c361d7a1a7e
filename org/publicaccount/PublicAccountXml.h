#pragma once
// Readers of the public-account service's elements. Stateless; any thread.

#include <tinyxml.h>

#include "org/publicaccount/PublicAccountRecords.h"

// A publicAccount element; with full false only the JID and modificationDate.
void ReadPublicAccount(const TiXmlElement* element, bool full, PublicAccountInfo& out);
// Every publicAccount child of a getPublicAccounts element, in order.
void ReadPublicAccounts(const TiXmlElement* list, bool full, std::vector<PublicAccountInfo>& out);
