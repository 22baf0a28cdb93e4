#ifndef TESTS_SUPPORT_TEMPDIR_H_
#define TESTS_SUPPORT_TEMPDIR_H_

#include <string>

namespace testing_support {

// A fresh directory under the system's temporary folder, removed with all it
// holds when the object goes. path() ends with '/'.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

// Small file helpers for tests.
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
bool IsDirectory(const std::string& path);
void MakeDirs(const std::string& path);

// A log4cxx configuration writing INFO and up to `file` through `pattern`.
std::string FileProperties(const std::string& file, const std::string& pattern);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_TEMPDIR_H_
