#pragma once
// The message store's tables: one per conversation and LocalInfo, their names, indexes
// and the statements the reads and writes share.

#include <vector>

#include "core/sqlite/CppSQLite3DB.h"
#include "platform/base/CString.h"

class ImMsg;

namespace im_storage {

inline constexpr char16_t kLocalInfo[] = u"LocalInfo";

CString Table(const CString& sessionId);
CString DateTimeIndex(const CString& table);
CString CreateIndexSql(const CString& table);
bool TableExists(CppSQLite3DB& db, const CString& name);
std::vector<CString> TableNames(CppSQLite3DB& db);
void CreateConversationTable(CppSQLite3DB& db, const CString& sessionId);
int CountById(CppSQLite3Statement& count, const CString& id);
CString CountSql(const CString& sessionId);
CString InsertSql(const CString& sessionId);
CString UpdateSql(const CString& sessionId);
void CreateMissingIndexes(CppSQLite3DB& db);
void RollBack(CppSQLite3DB& db);
bool IsSqliteInternal(const CString& name);
bool CheckSessionId(const CString& sessionId);

int ReadMessages(CppSQLite3Statement& stmt, std::vector<ImMsg>& out, bool adjustIds,
                 int limit = -1);

}  // namespace im_storage
