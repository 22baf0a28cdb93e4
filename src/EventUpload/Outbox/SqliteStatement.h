#ifndef EVENTUPLOAD_OUTBOX_SQLITESTATEMENT_H_
#define EVENTUPLOAD_OUTBOX_SQLITESTATEMENT_H_

#include <cstdint>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace comm_methodlib {

// One prepared SQLite statement, finalised with the object. Values are only
// ever bound as parameters, never spliced into the SQL text. Not
// thread-safe; the connection's owner serialises use.
class CSqliteStatement {
 public:
  CSqliteStatement(sqlite3* db, const char* sql);
  ~CSqliteStatement();
  CSqliteStatement(const CSqliteStatement&) = delete;
  CSqliteStatement& operator=(const CSqliteStatement&) = delete;

  // SQLITE_OK when preparing succeeded, else its error code.
  int prepareResult() const { return m_prepareResult; }

  // Parameters are numbered from 1.
  void Bind(int index, int64_t value);
  void BindText(int index, const std::string& value);
  void BindBlob(int index, const std::string& value);

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step();
  // For the next execution with new parameters.
  void Reset();

  int64_t Int(int column) const;
  std::string Blob(int column) const;

 private:
  sqlite3_stmt* m_stmt = nullptr;
  int m_prepareResult;
};

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_OUTBOX_SQLITESTATEMENT_H_
