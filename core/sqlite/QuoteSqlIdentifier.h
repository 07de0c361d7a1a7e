#pragma once

#include <string>

// The name as an SQL identifier: in double quotes, inner double quotes
// doubled, so that a name taken from data (a session id naming a table)
// can never end the identifier and add SQL of its own.
std::u16string QuoteSqlIdentifier(const char16_t* name);
