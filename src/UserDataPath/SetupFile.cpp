#include "UserDataPath/SetupFile.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "Common/Constants.h"
#include "Proto/XmlProto.h"
#include "UserDataPath/PathUtil.h"

namespace comm_methodlib {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens the regular file `name` and reports its size; null when it does not
// open.
FilePtr openSized(const std::string& name, long& size) {
  const std::string path = path_util::nativePath(name);
  size = 0;
  std::error_code ec;
  // A directory opens on POSIX and reports a bogus size.
  if (!std::filesystem::is_regular_file(path, ec)) return FilePtr();
  FilePtr f(std::fopen(path.c_str(), "rb"));
  if (!f) return f;
  if (std::fseek(f.get(), 0, SEEK_END) == 0) size = std::ftell(f.get());
  std::fseek(f.get(), 0, SEEK_SET);
  return f;
}

}  // namespace

bool readFileContent(std::string& content, const std::string& path,
                     const std::string& fallbackPath) {
  long size = 0;
  FilePtr f = openSized(path, size);
  if (!f || size <= 0) {
    f.reset();
    std::string fallback = fallbackPath;
    if (fallback.empty()) {
      std::string dir, stem, ext;
      if (!splitPath(path, dir, stem, ext)) return false;
      fallback = dir + "/" + stem + ".data";
    }
    f = openSized(fallback, size);
    if (!f || size <= 0) return false;
  }
  std::vector<char> buffer(static_cast<size_t>(size), '\0');
  const size_t got = std::fread(buffer.data(), 1, buffer.size(), f.get());
  f.reset();
  content.assign(buffer.data(), got);
  const std::string::size_type last = content.find_last_not_of('\n');
  if (last != std::string::npos) content.erase(last + 1);
  return true;
}

bool splitPath(const std::string& path, std::string& dir, std::string& stem, std::string& ext) {
  const std::string::size_type sep = path.find_last_of("/\\");
  if (sep == std::string::npos) return false;
  dir = path.substr(0, sep);
  const std::string name = path.substr(sep + 1);
  const std::string::size_type dot = name.rfind('.');
  if (dot == std::string::npos) {
    stem = name;
    return true;
  }
  stem = name.substr(0, dot);
  ext = name.substr(dot + 1);
  return true;
}

std::string setupFilePath(const std::string& appPath) {
  return appPath + g_maintainDir + g_setupBenchmark;
}

std::vector<int> readSetupInts(const std::string& content,
                               std::initializer_list<const char*> xpaths) {
  std::unique_ptr<proto::IProto> doc(new proto::CXmlProto());
  doc->set_str(content);  // a parse failure leaves an empty document
  std::vector<int> values;
  for (const char* xpath : xpaths) values.push_back(doc->get_int(xpath, -1));
  return values;
}

}  // namespace comm_methodlib
