#pragma once
// "CmnConv.db": the top-contact ids (tables CmnContact and CmnGroup). -1 while the
// database is closed. UI thread.

#include <vector>

#include "platform/base/CString.h"

class IStorage_CmnConversation {
 public:
  virtual ~IStorage_CmnConversation() = default;
  // Empties both lists, then reads them; 1, or -1.
  virtual int Load(std::vector<CString>& contacts, std::vector<CString>& chatRooms) = 0;
  // Replaces every stored id in one transaction; 1, or -1 (nothing changed).
  virtual int Save(const std::vector<CString>& contacts, const std::vector<CString>& chatRooms) = 0;
};
