/*
 * Finds the installation's setup file and takes integers out of its XML, with -1 standing for a
 * value that could not be had. readSetupFile composes the path, readFileContent tries that name
 * and then a fallback, and readSetupInts parses the text once for all its lookups. A ReadTrail
 * travels along and ends up holding either the file that was read or the reason each tried name
 * failed.
 */
#include "UserDataPath/SetupFile.h"

#include <memory>

#include "Common/Constants.h"
#include "Proto/XmlProto.h"
#include "UserDataPath/SmallFile.h"

namespace comm_methodlib {

namespace {

// A present, non-empty file within the size limit; otherwise why not.
bool readNonEmpty(const std::string& path, std::string& content, std::string& problem) {
  const SmallFileResult r = readSmallFile(path, content);
  if (r == SmallFileResult::kRead && !content.empty()) return true;
  if (!problem.empty()) problem += "; ";
  problem += path + ": " + (r == SmallFileResult::kRead ? "empty" : smallFileProblem(r));
  return false;
}

}  // namespace

bool readFileContent(std::string& content, const std::string& path, const std::string& fallbackPath) {
  ReadTrail trail;
  return readFileContent(content, path, fallbackPath, trail);
}

bool readFileContent(std::string& content, const std::string& path, const std::string& fallbackPath, ReadTrail& trail) {
  // Reset first, because readNonEmpty appends to the problem and a reused trail would carry old
  // reasons along.
  trail = ReadTrail();
  std::string data;
  std::string readFrom = path;
  if (!readNonEmpty(path, data, trail.problem)) {
    readFrom = fallbackPath;
    if (readFrom.empty()) {
      std::string dir, stem, ext;
      // A bare file name has no directory to look beside, so the first failure stands alone in the
      // trail.
      if (!splitPath(path, dir, stem, ext)) return false;
      // Only the last extension goes: "x/Setup.xml.benchmark" falls back to "x/Setup.xml.data".
      readFrom = dir + "/" + stem + ".data";
    }
    if (!readNonEmpty(readFrom, data, trail.problem)) return false;
  }
  // "a\n\n" becomes "a", while "\n\n" has no other character to find and stays whole.
  const std::string::size_type last = data.find_last_not_of('\n');
  if (last != std::string::npos) data.erase(last + 1);
  content.swap(data);
  trail.path = readFrom;
  // A successful fallback would otherwise still report why the first name failed.
  trail.problem.clear();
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

std::string setupFilePath(const std::string& appPath) { return appPath + g_maintainDir + g_setupBenchmark; }

std::vector<int> readSetupInts(const std::string& content, std::initializer_list<const char*> xpaths,
                               bool* wellFormed) {
  std::unique_ptr<proto::IProto> doc(new proto::CXmlProto());
  const bool parsed = doc->set_str(content);  // a parse failure leaves an empty document
  if (wellFormed != nullptr) *wellFormed = parsed;
  std::vector<int> values;
  for (const char* xpath : xpaths) values.push_back(doc->get_int(xpath, -1));
  return values;
}

SetupValues readSetupFile(const std::string& appPath, bool types) {
  SetupValues v;
  std::string content;
  if (!readFileContent(content, setupFilePath(appPath), std::string(), v.trail)) return v;
  v.read = true;
  if (!types) {
    // One value comes back per path, even for malformed XML, so the index exists.
    v.translator = readSetupInts(content, {"/Configs/Translator/Value"}, &v.wellFormed)[0];
    return v;
  }
  const std::vector<int> ints =
      readSetupInts(content, {"/Configs/ProductType/Value", "/Configs/VersionType/Value", "/Configs/Translator/Value"},
                    &v.wellFormed);
  v.productType = ints[0];
  v.versionType = ints[1];
  v.translator = ints[2];
  return v;
}

}  // namespace comm_methodlib
