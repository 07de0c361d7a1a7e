/*
 * Wraps room payloads in IQ requests and routes what comes back. Plain commands drop their answer,
 * creation reports its answer through OnCreateChatRoomAnswer, and getById parks the caller's
 * callback in requests_ under a request id until the answer or a failed send fires it. Incoming
 * stanzas enter at OnStanza, which filters them, parses the accepted push and fires one signal for
 * it. Init has to run first, since nothing is sent or received without client_.
 */
#include "org/group/CProto_Group.h"

#include <cassert>

#include <tinyxml.h>

#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "core/pinyin/IHz2Py.h"
#include "org/group/ChatRoomXml.h"
#include "platform/base/TextConv.h"
#include "session/proto/IqFormats.h"
#include "session/proto/IqResult.h"
#include "session/proto/ProtoHelpers.h"
#include "session/proto/ProtocolConstants.h"
#include "session/proto/StanzaHeader.h"
#include "session/usersession/IData_UserSession.h"
#include "session/xmpp/IRuvClient.h"

// The methods below cope with a null client_ or session_: Domain is then empty, plain commands do
// nothing, and createChatRoom and getById report a failure.
void CProto_Group::Init() {
  client_ = GetModule<IRuvClient>();
  session_ = GetModule<IData_UserSession>();
  pinyin_ = GetModule<IHz2Py>();
  if (client_) client_->OnMsg.Connect(MakeDelegate(this, &CProto_Group::OnStanza));
}

CString CProto_Group::Domain() const {
  return session_ ? session_->GetLoginInfo().Domain : CString();
}

void CProto_Group::SendCommand(const CString& payload) {
  if (!client_) return;
  NextRequestId();  // every request takes its own id, answered or not
  const CString xml = FormatIqRequest(kIqSet, kServiceChatRoom, Domain(), kNsChatRoom, payload);
  // The context carries 0 because the answer is matched to nothing: OnCommandAnswer has an empty
  // body.
  client_->SendIq(xml, ResultDelegate(this, &CProto_Group::OnCommandAnswer), new AsyContext(0),
                  timeoutMs_);
}

void CProto_Group::createChatRoom(const CString& subject, const CString& description,
                                  const std::vector<CString>& invite, bool applyAdmin) {
  NextRequestId();  // every request takes its own id, answered or not
  const CString xml =
      FormatIqRequest(kIqSet, kServiceChatRoom, Domain(), kNsChatRoom,
                      CreateChatRoomPayload(subject, description, invite, applyAdmin));
  // If the request cannot be sent, the signal fires with -1 before this method returns, so
  // listeners must be connected and ready before the call.
  if (!client_ || !client_->SendIq(xml, ResultDelegate(this, &CProto_Group::OnCreateAnswer),
                                   new AsyContext(0), timeoutMs_))
    OnCreateChatRoomAnswer.Fire(-1, CString());
}

void CProto_Group::OnCreateAnswer(AsyContext*, const IqResult* answer) {
  if (!answer || !answer->Root) {
    OnCreateChatRoomAnswer.Fire(-1, CString());
    return;
  }
  if (answer->Type == u"result") {
    OnCreateChatRoomAnswer.Fire(0, CString());
    return;
  }
  // The condition is the error's first child other than its text.
  CString condition;
  // An error holding text and then not-allowed gives the condition "not-allowed". One holding only
  // text, or no error element at all, gives an empty condition, still with code 1.
  if (const TiXmlElement* error = answer->Root->FirstChildElement("error")) {
    for (const TiXmlElement* e = error->FirstChildElement(); e; e = e->NextSiblingElement()) {
      if (e->ValueStr() == "text") continue;
      condition = Utf8ToCString(e->ValueStr());
      break;
    }
  }
  OnCreateChatRoomAnswer.Fire(1, condition);
}

void CProto_Group::updateChatRoom(const ChatRoomUpdate& update) {
  SendCommand(UpdateChatRoomPayload(update));
}

void CProto_Group::exitChatRoom(const CString& roomJid) { SendCommand(ExitChatRoomPayload(roomJid)); }

void CProto_Group::delChatRoom(const CString& roomJid) { SendCommand(DelChatRoomPayload(roomJid)); }

void CProto_Group::applyAdmin(const CString& roomJid) { SendCommand(ApplyAdminPayload(roomJid)); }

void CProto_Group::giveUpAdmin(const CString& roomJid) { SendCommand(GiveUpAdminPayload(roomJid)); }

void CProto_Group::getById(const std::vector<RoomTimestamp>& rooms, const ResultDelegate& callback,
                           AsyContext* context) {
  const int32_t id = NextRequestId();
  // The callback is registered before sending, so the id can be resolved as soon as an answer
  // arrives. If it cannot be registered, the context is deleted here and the callback is not
  // called.
  if (!requests_.Add(id, context, callback)) {
    delete context;
    return;
  }
  // The JIDs travel with the request because the answer does not name the rooms it leaves out;
  // ReadGetById finds those by subtraction.
  std::vector<CString> jids;
  for (const RoomTimestamp& r : rooms) jids.push_back(r.RoomJid);
  const CString xml =
      FormatIqRequest(kIqSet, kServiceChatRoom, Domain(), kNsChatRoom, GetByIdPayload(rooms));
  if (client_ && client_->SendIq(xml, ResultDelegate(this, &CProto_Group::OnGetByIdResult),
                                 new GroupInfosContext(id, std::move(jids)), timeoutMs_)) {
    return;
  }
  // Keeps its default Code of -1 with all lists empty, so the caller still hears of a failed send.
  // Missing is empty here too, so a receiver must check Code before drawing conclusions from the
  // lists.
  ChatRoomQueryResult failed;
  requests_.Fire(id, &failed);
}

void CProto_Group::OnGetByIdResult(GroupInfosContext* ctx, const IqResult* answer) {
  assert(ctx && answer);  // the client answers every request it sent with both
  ChatRoomQueryResult result;
  int code = -1;
  const TiXmlElement* payload = SelectIqExtensionChild(*answer, "/getById", code);
  result.Code = code;
  // Without a payload the three lists stay empty and Code alone tells the outcome.
  if (payload) ReadGetById(payload, ctx->Jids, result, pinyin_);
  // The result lives on this stack frame, so a receiver must copy whatever it wants to keep.
  requests_.Fire(ctx->value, &result);
}

void CProto_Group::OnStanza(const StanzaHeader* header, const TiXmlElement* stanza,
                            const CString*) {
  if (!header || header->Namespace != kNsChatRoom) return;
  CString tag;
  const TiXmlElement* push = FindWyEventChild(stanza, tag);
  if (!push) return;
  static const char16_t* const kPushes[] = {u"createChatRoom", u"updateChatRoom",
                                            u"removeChatRoom", u"exitChatRoom",
                                            u"delChatRoom",    u"applyAdmin",
                                            u"giveUpAdmin"};
  // Unknown tags leave here, before the sender check, so only the listed names can reach the log
  // line below. A new push needs both an entry in this list and a branch of its own: with the
  // entry alone it would fall into the last branch and fire OnGiveUpAdmin.
  if (std::find_if(std::begin(kPushes), std::end(kPushes),
                   [&](const char16_t* t) { return tag == t; }) == std::end(kPushes)) {
    return;
  }
  // Any user can send a message of this shape; only the room service's own pushes
  // may change the stored rooms.
  if (!IsFromOwnService(header->From, Domain(), kServiceChatRoom, true)) {
    LogPrint(u"Ignored %s push from %s", tag, header->From);
    return;
  }
  if (tag == u"createChatRoom") {
    CString op;
    GroupInfo room;
    ReadCreatePush(push, op, room, pinyin_);
    // This room and the events below are locals passed by pointer, valid only while the signal is
    // being fired.
    OnCreateChatRoom.Fire(op, &room);
  } else if (tag == u"updateChatRoom") {
    ChatRoomUpdateEvent event;
    ReadUpdatePush(push, event);
    OnUpdateChatRoom.Fire(&event);
  } else if (tag == u"removeChatRoom") {
    CString op, room;
    ReadRemovePush(push, op, room);
    OnRemoveChatRoom.Fire(op, room);
  } else if (tag == u"exitChatRoom" || tag == u"delChatRoom") {
    // Both pushes have the same fields, so one reader serves them and the tag only picks the
    // signal.
    ChatRoomEvent event;
    ReadRoomEventPush(push, event);
    (tag == u"exitChatRoom" ? OnExitChatRoom : OnDelChatRoom).Fire(&event);
  } else {
    ChatRoomAdminEvent event;
    ReadAdminPush(push, event);
    (tag == u"applyAdmin" ? OnApplyAdmin : OnGiveUpAdmin).Fire(&event);
  }
}
