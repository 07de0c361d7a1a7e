#pragma once
// The own presence stanza and the subscription service's requests; other users'
// presence as a signal. Requests answer through the caller's callback with a
// PresenceResult (the context is deleted after it). UI thread.

#include <vector>

#include "core/module/AsyContext.h"
#include "core/module/RequestTable.h"
#include "core/module/Signal.h"
#include "org/subscribe/PresenceRecords.h"
#include "platform/base/CString.h"

class IProto_Subscribe {
 public:
  virtual ~IProto_Subscribe() = default;

  virtual void SendPresence(const CString& show, const CString& status) = 0;
  virtual void subscribeChatRooms(const std::vector<CString>& roomJids,
                                  const ResultDelegate& callback, AsyContext* context) = 0;
  virtual void subscribeUsers(const std::vector<CString>& jids, const ResultDelegate& callback,
                              AsyContext* context) = 0;
  virtual void subscribeTopContacts(const ResultDelegate& callback, AsyContext* context) = 0;
  virtual void getChatRoomPresences(const std::vector<CString>& roomJids,
                                    const ResultDelegate& callback, AsyContext* context) = 0;
  virtual void getUserPresences(const std::vector<CString>& jids, const ResultDelegate& callback,
                                AsyContext* context) = 0;
  virtual void getTopContactPresences(const ResultDelegate& callback, AsyContext* context) = 0;

  Signal<CString, CString, CString> OnPresence;  // bare JID, resource, show text
  // The server announced a new client version for this platform: the main window
  // refreshes its version indicator.
  Signal<> OnClientVersionUpdate;
};
