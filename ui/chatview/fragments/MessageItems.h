#pragma once
// The items of the messages a chat sends: the style items of the editor's text, a
// picture and a voice clip. The chat builds its messages with these, and so does the
// headless program. Any thread (plain values).

#include "platform/base/CString.h"
#include "session/records/ImMsgItem.h"

class ImMsg;

// The Font item (one attribute per property of the editor body's style text,
// "name: value; ...") and the Layout item "Warp", appended to the message's style items.
void AddEditorStyleItems(const CString& style, ImMsg& message);

// A picture: its id, file name and local file; the text a plain reader shows is "[图片]".
ImMsgItem PictureItem(const CString& id, const CString& name, const CString& localPath);

// A recorded voice clip (an AMR file) of lengthMs milliseconds, under a new id; the text
// a plain reader shows is "[语音]".
ImMsgItem VoiceItem(const CString& amrPath, int lengthMs);
