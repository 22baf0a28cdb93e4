/*
 * Carries one SQLite statement from preparing to finalising: bind, step, read columns, then reset
 * before the next run. A failed prepare is remembered, and Step returns its error instead of
 * running.
 */
#include "EventUpload/Outbox/SqliteStatement.h"

#include <sqlite3.h>

namespace comm_methodlib {

// m_stmt must stay declared before m_prepareResult: its null initialiser then runs first and
// cannot wipe the handle this call stores.
CSqliteStatement::CSqliteStatement(sqlite3* db, const char* sql)
    : m_prepareResult(sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr)) {}

CSqliteStatement::~CSqliteStatement() { sqlite3_finalize(m_stmt); }

void CSqliteStatement::Bind(int index, int64_t value) { sqlite3_bind_int64(m_stmt, index, value); }

void CSqliteStatement::BindText(int index, const std::string& value) {
  sqlite3_bind_text(m_stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
}

void CSqliteStatement::BindBlob(int index, const std::string& value) {
  // SQLITE_STATIC makes no copy, so the caller's string must stay alive and unchanged until the
  // statement has been stepped and reset; BindText copies.
  sqlite3_bind_blob(m_stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
}

int CSqliteStatement::Step() {
  if (m_prepareResult != SQLITE_OK) return m_prepareResult;
  return sqlite3_step(m_stmt);
}

void CSqliteStatement::Reset() {
  sqlite3_reset(m_stmt);
  sqlite3_clear_bindings(m_stmt);
}

int64_t CSqliteStatement::Int(int column) const { return sqlite3_column_int64(m_stmt, column); }

std::string CSqliteStatement::Blob(int column) const {
  const void* data = sqlite3_column_blob(m_stmt, column);
  const int size = sqlite3_column_bytes(m_stmt, column);
  if (data == nullptr || size <= 0) return std::string();
  return std::string(static_cast<const char*>(data), static_cast<size_t>(size));
}

}  // namespace comm_methodlib
