/*
 * Turns schedule operations into IQ requests, hands the parsed replies back to the callers, and
 * turns the service's pushes into signals. The public methods differ only in type and payload and
 * go through Send, which files the caller's delegate and context under a fresh id and lets only
 * that id travel with the request. OnItemAnswer or OnListAnswer then parses the reply and fires
 * the table entry of that id. Init must run first: until client_ is set, requests end in a failure
 * answer and no push arrives.
 */
#include "im/schedule/CProto_Schedule.h"

#include <cassert>

#include <tinyxml.h>

#include "core/log/Log.h"
#include "core/module/ModuleRegistry.h"
#include "im/schedule/ScheduleXml.h"
#include "platform/base/TextConv.h"
#include "session/proto/IqFormats.h"
#include "session/proto/IqResult.h"
#include "session/proto/ProtoHelpers.h"
#include "session/proto/StanzaHeader.h"
#include "session/usersession/IData_UserSession.h"
#include "session/xmpp/IRuvClient.h"

void CProto_Schedule::Init() {
  client_ = GetModule<IRuvClient>();
  session_ = GetModule<IData_UserSession>();
  if (client_) client_->OnMsg.Connect(MakeDelegate(this, &CProto_Schedule::OnStanza));
}

void CProto_Schedule::Send(const CString& type, const CString& payload,
                           const ResultDelegate& answer, AsyContext* context, bool list) {
  const int32_t id = NextRequestId();
  // A refused entry leaves the context with Send, so it is deleted here; once the entry is added,
  // Send no longer touches it.
  if (!requests_.Add(id, context, answer)) {
    delete context;
    return;
  }
  const CString domain = session_ ? session_->GetLoginInfo().Domain : CString();
  const CString xml = FormatIqRequest(type, kServiceSchedule, domain, kNsSchedule, payload);
  // The handler has to match the kind of request: one fires a ScheduleListAnswer, the other a
  // ScheduleAnswer, and the caller's delegate reads the pointer as the type it expects.
  const ResultDelegate handler =
      list ? ResultDelegate(this, &CProto_Schedule::OnListAnswer)
           : ResultDelegate(this, &CProto_Schedule::OnItemAnswer);
  // A month may hold any number of schedules: its answer keeps the ceiling of them
  // and is parsed away from the threads that carry other users' messages.
  static constexpr IRuvClient::ListCap kMonthCap{4, "schedule", kMaxMonthItems};
  const bool sent =
      client_ && (list ? client_->SendListIq(xml, kMonthCap, handler, new AsyContext(id), timeoutMs_)
                       : client_->SendIq(xml, handler, new AsyContext(id), timeoutMs_));
  // From here on the handler does the answering; firing the entry here as well would answer the
  // request twice.
  if (sent) return;
  // Without a client, or when it did not take the request, the entry is answered here with the
  // default Code of -1. The answer is a local, so it is valid only while Fire runs.
  if (list) {
    ScheduleListAnswer failed;
    requests_.Fire(id, &failed);
  } else {
    ScheduleAnswer failed;
    failed.Error = u"not connected";
    requests_.Fire(id, &failed);
  }
}

void CProto_Schedule::AddSchedule(const ScheduleItem& item, const ResultDelegate& answer,
                                  AsyContext* context) {
  Send(kIqSet, AddSchedulePayload(item), answer, context, false);
}

void CProto_Schedule::GetSchedule(const CString& id, const ResultDelegate& answer,
                                  AsyContext* context) {
  Send(kIqGet, GetSchedulePayload(id), answer, context, false);
}

void CProto_Schedule::UpdateRemind(const CString& id, int32_t remindType, int32_t remindBefore,
                                   const ResultDelegate& answer, AsyContext* context) {
  Send(kIqSet, UpdateRemindPayload(id, remindType, remindBefore), answer, context, false);
}

void CProto_Schedule::UpdateSchedule(const ScheduleItem& item, const ResultDelegate& answer,
                                     AsyContext* context) {
  Send(kIqSet, UpdateSchedulePayload(item), answer, context, false);
}

void CProto_Schedule::DeleteSchedule(const CString& id, const ResultDelegate& answer,
                                     AsyContext* context) {
  Send(kIqSet, DeleteSchedulePayload(id), answer, context, false);
}

void CProto_Schedule::QueryMonth(int64_t start, int64_t end, const ResultDelegate& answer,
                                 AsyContext* context) {
  Send(kIqGet, QueryMonthPayload(start, end), answer, context, true);
}

// The default Code of -1 stands unless the reply has code 0 and a payload whose schedule, if it
// holds one, can be read. For the other replies Error tells an error answer from a missing one,
// which has no Root.
void CProto_Schedule::OnItemAnswer(AsyContext* context, const IqResult* answer) {
  assert(context && answer);  // the client answers every request it sent with both
  const IqResult& iq = *answer;
  ScheduleAnswer result;
  int code = -1;
  const TiXmlElement* extension = SelectIqExtensionChild(iq, "", code);
  const TiXmlElement* payload = extension ? extension->FirstChildElement() : nullptr;
  if (code == 0 && payload) {
    const TiXmlElement* element = payload->FirstChildElement("schedule");
    // deleteSchedule answers without a schedule.
    if (!element || ReadScheduleElement(element, result.Item)) result.Code = 0;
  } else if (iq.Root) {
    // An error element holding a forbidden element gives the text "forbidden"; with no condition
    // inside, the text is just "error".
    const TiXmlElement* error = iq.Root->FirstChildElement("error");
    const TiXmlElement* condition = error ? error->FirstChildElement() : nullptr;
    result.Error = Utf8ToCString(condition && condition->Value() ? condition->Value() : "error");
  } else {
    result.Error = u"timeout";
  }
  requests_.Fire(context->value, &result);
}

void CProto_Schedule::OnListAnswer(AsyContext* context, const IqResult* answer) {
  assert(context && answer);  // the client answers every request it sent with both
  ScheduleListAnswer result;
  int code = -1;
  const TiXmlElement* list = SelectIqExtensionChild(*answer, "/queryMonth", code);
  if (code == 0 && list) {
    result.Code = 0;
    int dropped = 0;
    for (const TiXmlElement* e = list->FirstChildElement("schedule"); e;
         e = e->NextSiblingElement("schedule")) {
      // The limit counts the records kept, so an element that cannot be read uses up no place.
      // With 2003 readable schedules 2000 are kept, and the loop runs on only to bring dropped to
      // 3.
      if (result.Items.size() >= kMaxMonthItems) {
        ++dropped;
        continue;
      }
      ScheduleItem item;
      if (ReadScheduleElement(e, item)) result.Items.push_back(std::move(item));
    }
    // Items the client left out before they got here count as well: 3 dropped above and 10 there
    // are logged as 13.
    dropped += static_cast<int>(answer->DroppedItems);
    if (dropped) {
      LogPrint(u"queryMonth: kept %d schedules, dropped %d", static_cast<int>(kMaxMonthItems),
               dropped);
    }
  } else if (answer->Root) {
    // Code stays -1; TooLarge lets the caller tell an oversized month from a missing reply, where
    // Root is null and the flag stays false.
    const TiXmlElement* error = answer->Root->FirstChildElement("error");
    result.TooLarge = error && error->FirstChildElement("resource-constraint");
    if (result.TooLarge) LogPrint(u"queryMonth: the answer was too large to take in");
  }
  requests_.Fire(context->value, &result);
}

void CProto_Schedule::OnStanza(const StanzaHeader* header, const TiXmlElement* stanza,
                               const CString*) {
  if (!header || header->Namespace != kNsSchedule) return;
  CString tag;
  const TiXmlElement* event = FindWyEventChild(stanza, tag);
  if (!event) return;
  const CString domain = session_ ? session_->GetLoginInfo().Domain : CString();
  // This stands above the branches on the tag, so deletions and changes both pass the sender check
  // before a signal fires.
  if (!IsFromOwnService(header->From, domain, kServiceSchedule, false)) {
    LogPrint(u"Ignored schedule push from %s", header->From);
    return;
  }
  // A deletion carries its id as an attribute of the event, while the other two tags hold a
  // schedule element. A missing or empty id fires nothing.
  if (tag == u"deleteSchedule") {
    const char* id = event->Attribute("id");
    if (id && *id) OnScheduleDeleted.Fire(Utf8ToCString(id));
    return;
  }
  if (tag != u"addSchedule" && tag != u"updateSchedule") return;
  ScheduleItem item;
  if (ReadScheduleElement(event->FirstChildElement("schedule"), item)) OnSchedulePushed.Fire(item);
}
