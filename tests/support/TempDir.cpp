#include "support/TempDir.h"

#include "support/Platform.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace testing_support {

namespace fs = std::filesystem;

// A new name until one is free: create_directory makes it only when nothing
// is there, so two tests never share one. Written with '/' on every system
// (a '\\' in a log4cxx properties file would be read as an escape).
TempDir::TempDir() {
  const fs::path base = fs::temp_directory_path();
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path dir = base / ("cmltest." + std::to_string(random() % 1000000000));
    std::error_code ec;
    if (fs::create_directory(dir, ec)) {
      fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
      m_path = dir.generic_string() + "/";
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory");
}

namespace {

// Removes what it can under `dir`, then `dir`. Not fs::remove_all: on
// Windows a file still open without delete sharing cannot be removed, and
// mingw's remove_all then retries it for ever. What cannot go stays.
void RemoveTree(const fs::path& dir) {
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  for (const fs::path& entry : entries) {
    if (fs::is_directory(fs::symlink_status(entry, ec))) {
      RemoveTree(entry);
    } else {
      fs::remove(entry, ec);
    }
  }
  fs::remove(dir, ec);
}

}  // namespace

TempDir::~TempDir() { RemoveTree(m_path); }

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << content;
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(FsPath(path), ec));
}

bool IsDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(FsPath(path), ec);
}

void MakeDirs(const std::string& path) { fs::create_directories(FsPath(path)); }

std::string FileProperties(const std::string& file, const std::string& pattern) {
  return "log4j.rootLogger=INFO, F\n"
         "log4j.appender.F=org.apache.log4j.FileAppender\n"
         "log4j.appender.F.File=" +
         file +
         "\n"
         "log4j.appender.F.layout=org.apache.log4j.PatternLayout\n"
         "log4j.appender.F.layout.ConversionPattern=" +
         pattern + "\n";
}

bool SymlinksWork(const std::string& dir, std::string* why) {
  const std::string link = dir + "cml-link-probe";
  const bool made = MakeSymlink(dir, link, why);
  std::error_code ec;
  fs::remove(link, ec);
  return made;
}

}  // namespace testing_support
