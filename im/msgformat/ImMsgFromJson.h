#pragma once
// Reads the stored JSON form back into a message. Any thread.

#include "platform/base/CString.h"
#include "session/records/ImMsg.h"

// 1 when the text parsed. Members present set their fields, absent ones leave
// them; members of an unexpected type are ignored. On a parse error the error
// is logged and the message is left untouched (0).
int ImMsgFromJson(const CString& text, ImMsg& msg);
