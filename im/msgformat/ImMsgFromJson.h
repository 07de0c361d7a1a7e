#pragma once
// Reads the stored JSON form back into a message. Any thread.

#include "core/text/LocalDateTimes.h"
#include "platform/base/CString.h"
#include "session/records/ImMsg.h"

// 1 when the text parsed. Members present set their fields, absent ones leave
// them; members of an unexpected type are ignored. On a parse error the error
// is logged and the message is left untouched (0).
int ImMsgFromJson(const CString& text, ImMsg& msg);
// The same over a NUL-terminated text (a column read in place).
int ImMsgFromJson(const char16_t* text, ImMsg& msg);
// Into a message just constructed, which on 0 holds part of the text and is to be
// dropped; on 1 it holds what ImMsgFromJson would give. Saves a copy per message.
// timeRead, when given, says whether the text set the time; times, when given,
// converts it (a page's messages share one).
int ImMsgFromJsonFresh(const char16_t* text, ImMsg& fresh, bool* timeRead = nullptr,
                       LocalDateTimeBatch* times = nullptr);
// The same over the text's UTF-8 form as SQLite keeps it: -1 (the message fresh
// again) when the text is not of the usual shape, and the UTF-16 form is to be read.
int ImMsgFromJsonUtf8Fresh(const char* text, ImMsg& fresh, bool* timeRead = nullptr,
                           LocalDateTimeBatch* times = nullptr);
// ImMsgFromJson through the general parser alone, which the usual reading falls back
// to for text of an unusual shape (tests compare the two).
int ImMsgFromJsonGeneral(const char16_t* text, ImMsg& msg);
