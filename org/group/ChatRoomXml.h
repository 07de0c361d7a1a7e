#pragma once
// Texts of the chat-room IQs and readers of the service's room elements and
// pushes. Stateless; any thread (the pinyin module, when given, must be
// initialised).

#include <tinyxml.h>

#include <vector>

#include "org/group/ChatRoomRecords.h"
#include "platform/base/CString.h"

class IHz2Py;

// Payloads placed inside the IQ envelope; every pasted value is escaped.
CString CreateChatRoomPayload(const CString& subject, const CString& description,
                              const std::vector<CString>& invite, bool applyAdmin);
CString UpdateChatRoomPayload(const ChatRoomUpdate& update);
CString ExitChatRoomPayload(const CString& roomJid);
CString DelChatRoomPayload(const CString& roomJid);
CString ApplyAdminPayload(const CString& roomJid);
CString GiveUpAdminPayload(const CString& roomJid);
CString GetByIdPayload(const std::vector<RoomTimestamp>& rooms);

// A chatRoom element: 1 and the full record when it lists its users; 0 for a bare
// element (only Id is read, CreateDate is 0). pinyin may be null (no readings).
int ParseChatRoomElement(const TiXmlElement* room, GroupInfo& out, IHz2Py* pinyin);

// Reads a getById element into the result (Rooms, Unchanged; Missing = what was
// asked for and not mentioned). Code is left alone.
void ReadGetById(const TiXmlElement* getById, const std::vector<CString>& requested,
                 ChatRoomQueryResult& out, IHz2Py* pinyin);

// Push elements (the first child of wyEvent).
void ReadCreatePush(const TiXmlElement* push, CString& op, GroupInfo& room, IHz2Py* pinyin);
void ReadUpdatePush(const TiXmlElement* push, ChatRoomUpdateEvent& out);
void ReadRemovePush(const TiXmlElement* push, CString& op, CString& roomJid);
void ReadRoomEventPush(const TiXmlElement* push, ChatRoomEvent& out);
void ReadAdminPush(const TiXmlElement* push, ChatRoomAdminEvent& out);
