#pragma once

#include <gtest/gtest.h>

#include "core/sqlite/CppSQLite3DB.h"
#include "org/storage/CStorage_Org.h"
#include "tests/org/OrgTestSupport.h"

// A store opened on "Org.db" in a fresh folder, and a second, independent
// connection to the same file for looking at what was really written.
class OrgStoreFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(store.Open(folder.Folder()), 1); }

  CString DbPath() const { return Utf8ToCString(folder.File("Org.db").string()); }

  // Runs a scalar query on a separate connection.
  int Scalar(const char16_t* sql) {
    CppSQLite3DB db;
    db.open(DbPath());
    return db.execScalar(sql);
  }

  OrgTestFolder folder;
  CStorage_Org store;
};
