#include "UserDataPath/SetupFile.h"

#include <memory>

#include "Common/Constants.h"
#include "Proto/XmlProto.h"
#include "UserDataPath/SmallFile.h"

namespace comm_methodlib {

namespace {

// A present, non-empty file within the size limit.
bool readNonEmpty(const std::string& path, std::string& content) {
  return readSmallFile(path, content) == SmallFileResult::kRead && !content.empty();
}

}  // namespace

bool readFileContent(std::string& content, const std::string& path,
                     const std::string& fallbackPath) {
  std::string data;
  if (!readNonEmpty(path, data)) {
    std::string fallback = fallbackPath;
    if (fallback.empty()) {
      std::string dir, stem, ext;
      if (!splitPath(path, dir, stem, ext)) return false;
      fallback = dir + "/" + stem + ".data";
    }
    if (!readNonEmpty(fallback, data)) return false;
  }
  const std::string::size_type last = data.find_last_not_of('\n');
  if (last != std::string::npos) data.erase(last + 1);
  content.swap(data);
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
