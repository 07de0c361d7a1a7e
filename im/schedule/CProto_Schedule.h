/*
 * Declares the layer that sends schedule requests to the server and reports its pushes through the
 * signals inherited from IProto_Schedule. The request methods share Send, and requests_ links each
 * reply to the delegate and context of its caller.
 */
#pragma once
// The schedule service's protocol layer. Pushes are believed only from the
// service itself. UI thread.

#include "core/module/IModule.h"
#include "im/schedule/IProto_Schedule.h"

class IData_UserSession;
class IRuvClient;
struct IqResult;
struct StanzaHeader;
class TiXmlElement;

class CProto_Schedule : public IProto_Schedule, public ModuleBase<CProto_Schedule> {
 public:
  static constexpr int kRequestTimeoutMs = 40000;

  void Init() override;

  void AddSchedule(const ScheduleItem& item, const ResultDelegate& answer,
                   AsyContext* context) override;
  void GetSchedule(const CString& id, const ResultDelegate& answer, AsyContext* context) override;
  void UpdateRemind(const CString& id, int32_t remindType, int32_t remindBefore,
                    const ResultDelegate& answer, AsyContext* context) override;
  void UpdateSchedule(const ScheduleItem& item, const ResultDelegate& answer,
                      AsyContext* context) override;
  void DeleteSchedule(const CString& id, const ResultDelegate& answer,
                      AsyContext* context) override;
  void QueryMonth(int64_t start, int64_t end, const ResultDelegate& answer,
                  AsyContext* context) override;

  // Applies to requests sent afterwards; those already under way keep the limit they were sent
  // with.
  void SetRequestTimeout(int ms) { timeoutMs_ = ms; }

 private:
  // list chooses both the way of sending and the type the answer delegate gets: a
  // ScheduleListAnswer when true, else a ScheduleAnswer.
  void Send(const CString& type, const CString& payload, const ResultDelegate& answer,
            AsyContext* context, bool list);
  void OnItemAnswer(AsyContext* context, const IqResult* answer);
  void OnListAnswer(AsyContext* context, const IqResult* answer);
  void OnStanza(const StanzaHeader* header, const TiXmlElement* stanza, const CString* xml);

  // May be null; Send then answers with a failure.
  IRuvClient* client_ = nullptr;
  IData_UserSession* session_ = nullptr;
  RequestTable requests_;
  int timeoutMs_ = kRequestTimeoutMs;
};
