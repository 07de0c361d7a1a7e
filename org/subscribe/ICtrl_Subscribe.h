#pragma once
// Presence of other users as the windows see it, and the own presence. OnPresence
// fires for changes once the login's data is prepared, and for every subscribed
// user as "unavailable" on "uc" when the connection drops. UI thread.

#include <vector>

#include "core/module/AsyContext.h"
#include "core/module/RequestTable.h"
#include "core/module/Signal.h"
#include "org/subscribe/PresenceRecords.h"
#include "platform/base/CString.h"
#include "session/records/PresenceInfo.h"

class ICtrl_Subscribe {
 public:
  virtual ~ICtrl_Subscribe() = default;

  // 1 and a copy of the known presence, else 0; subscribes the JID once.
  virtual int GetPresence(const CString& jid, PresenceInfo& out) = 0;
  virtual void SendOwnPresence(const CString& show) = 0;
  virtual void GetChatRoomPresences(const std::vector<CString>& roomJids,
                                    const ResultDelegate& callback, AsyContext* context) = 0;
  virtual void SubscribeUsers(const std::vector<CString>& jids, const ResultDelegate& callback,
                              AsyContext* context) = 0;
  virtual void SubscribeTopContacts(const ResultDelegate& callback, AsyContext* context) = 0;
  virtual void QueryChatRoomPresences(const std::vector<CString>& roomJids,
                                      const ResultDelegate& callback, AsyContext* context) = 0;
  virtual void QueryUserPresences(const std::vector<CString>& jids, const ResultDelegate& callback,
                                  AsyContext* context) = 0;
  virtual void QueryTopContactPresences(const ResultDelegate& callback, AsyContext* context) = 0;

  Signal<CString, CString, CString> OnPresence;  // bare JID, resource, show text
};
