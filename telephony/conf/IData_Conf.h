#pragma once
// The user's conferences with their members, as the conference service reported
// them, by conference key. UI thread.

#include <functional>
#include <vector>

#include "platform/base/CString.h"
#include "telephony/conf/ConfRecords.h"

class IData_Conf {
 public:
  virtual ~IData_Conf() = default;

  // An empty key becomes a new GUID text; a key already present keeps its record.
  virtual void Add(ConfInfo info) = 0;
  // 1 and the key's position (the key itself) when present, else 0.
  virtual int Find(const CString& key, CString& position) = 0;
  virtual int Get(const CString& key, ConfInfo& out) = 0;
  // The first live conference (state neither 3 nor 4) in key order with that
  // conference id / serial number.
  virtual int FindBySipAccount(const CString& conferenceId, CString& position) = 0;
  virtual int FindBySerial(int32_t serialNumber, CString& position) = 0;
  virtual void MergeQueryResult(const ConfQueryResult& result) = 0;
  virtual void MergeAttributes(ConfInfo info) = 0;
  virtual void Remove(const CString& key) = 0;
  virtual void ReplaceAll(std::vector<ConfInfo> list) = 0;
  // Every record, running ones first, then by state, later begin first.
  virtual void GetAll(std::vector<ConfInfo>& out) = 0;

  // The stored record under the key, changed in place; null when absent.
  virtual ConfInfo* At(const CString& key) = 0;

  // Number -> the organisation member's identifier, empty when none: the contacts of
  // members are looked up through it when one is set (the organisation search).
  using MemberFinder = std::function<CString(const CString& number)>;
  virtual void SetMemberFinder(MemberFinder finder) = 0;
};
