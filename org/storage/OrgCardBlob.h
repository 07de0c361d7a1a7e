#pragma once
// The compact stored form of a member card in "Org.db": the values the card XML
// carries (Contact::WriteVCard), in the XML's order, as UTF-8 with their lengths,
// without the XML around them. A digest member's card shrinks from some 900 bytes of
// UTF-16 XML to under 100, and loading it needs no XML parse.
//
// Both ways back are exact: the text is the very XML that WriteVCard writes, and the
// record is what ReadVCard reads from that XML. That holds only for values that the
// XML reader gives back unchanged, so a card with any other value (control
// characters, surrogates, white space at an end or doubled, an extension name that
// is no plain XML name) has no compact form and is stored as XML text.
//
// Plain functions; any thread.

#include <string>
#include <string_view>

#include "org/records/Contact.h"

// The first byte of every compact card: the form's version.
inline constexpr unsigned char kOrgCardBlobVersion = 1;

// The compact form of the card, replacing out; false (out unspecified) when the card
// has none.
bool EncodeOrgCardBlob(const Contact& card, std::string& out);

// Fills a fresh record as ReadVCard would from the card's XML: every field but Kind,
// Id and Version. False for bytes that are no compact card (the record is then left
// as a failed XML parse leaves it: unchanged).
bool DecodeOrgCardBlob(std::string_view blob, Contact& out);
// The same with the id and version the record gets (its texts are built once).
bool DecodeOrgCardBlob(std::string_view blob, Contact& out, std::u16string_view id,
                       std::u16string_view version);

// The card's XML text, exactly as WriteVCard wrote it; false (text emptied) for
// bytes that are no compact card.
bool OrgCardBlobToText(std::string_view blob, CString& text);
