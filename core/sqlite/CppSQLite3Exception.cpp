/*
 * Turns a result code and an optional detail into the exception's message. For code 5 and detail
 * "x" the text is "SQLITE_BUSY[5]: x"; a null detail leaves the part after the colon empty.
 */
#include "core/sqlite/CppSQLite3Exception.h"

#include <iterator>

namespace {

// The position in the table is the result code, so the order is fixed and no entry may be left
// out: index 5 must stay SQLITE_BUSY.
const char16_t* const kPrimaryCodeNames[] = {
    u"SQLITE_OK",       u"SQLITE_ERROR",     u"SQLITE_INTERNAL", u"SQLITE_PERM",
    u"SQLITE_ABORT",    u"SQLITE_BUSY",      u"SQLITE_LOCKED",   u"SQLITE_NOMEM",
    u"SQLITE_READONLY", u"SQLITE_INTERRUPT", u"SQLITE_IOERR",    u"SQLITE_CORRUPT",
    u"SQLITE_NOTFOUND", u"SQLITE_FULL",      u"SQLITE_CANTOPEN", u"SQLITE_PROTOCOL",
    u"SQLITE_EMPTY",    u"SQLITE_SCHEMA",    u"SQLITE_TOOBIG",   u"SQLITE_CONSTRAINT",
    u"SQLITE_MISMATCH", u"SQLITE_MISUSE",    u"SQLITE_NOLFS",    u"SQLITE_AUTH",
    u"SQLITE_FORMAT",   u"SQLITE_RANGE",
};

}  // namespace

CppSQLite3Exception::CppSQLite3Exception(int code, const char16_t* detail) : code_(code) {
  message_ = errorCodeAsString(code);
  message_ += u'[';
  for (char c : std::to_string(code)) message_ += static_cast<char16_t>(c);
  message_ += u"]: ";
  if (detail) message_ += detail;
}

const char16_t* CppSQLite3Exception::errorCodeAsString(int code) {
  // An extended code such as 2067 lies outside the table and reads as UNKNOWN_ERROR; its number
  // still shows in the message.
  if (code >= 0 && code < static_cast<int>(std::size(kPrimaryCodeNames))) {
    return kPrimaryCodeNames[code];
  }
  switch (code) {
    case 100:
      return u"SQLITE_ROW";
    case 101:
      return u"SQLITE_DONE";
    case CPPSQLITE_ERROR:
      return u"CPPSQLITE_ERROR";
    default:
      return u"UNKNOWN_ERROR";
  }
}
