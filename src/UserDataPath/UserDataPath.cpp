#include "UserDataPath/UserDataPath.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "Base/StringUtil.h"
#include "Common/ComponentDirectory.h"
#include "Common/Constants.h"
#include "Common/FirstUseLocks.h"
#include "Runtime/Env.h"
#include "Runtime/FileCheck.h"
#include "UserDataPath/PathRules.h"
#include "UserDataPath/PathUtil.h"
#include "UserDataPath/SmallFile.h"
#include "xrt/xrt_file.h"

namespace comm_methodlib {

namespace {

const char* const kRFileKey = "log4j.appender.R.File=";
const char* const kErrorFileKey = "log4j.appender.error.File=";

bool exists(const std::string& path) { return XRT_AccessFile(path.c_str(), 0) == 0; }

// What sits where the library places a file of its own, judged without
// following a link: a link there (dangling or not) or a directory is left
// alone and never written through, and the file counts as not placed.
runtime::FileCheck placedFile(const std::string& path) {
  std::string why;
  return runtime::CheckRegularFile(path_util::nativePath(path), runtime::FileOwner::kAnyUser, &why);
}

// Copies `source` to the free path `target`. The portable runtime may follow
// a link at the destination, so a copy that overwrites is never asked for: a
// link put there after the check makes the copy fail instead. A regular
// file put there by another process meanwhile counts as placed.
bool copyToFreePath(const std::string& source, const std::string& target) {
  return XRT_CopyFile(source.c_str(), target.c_str(), 1) == 0 || placedFile(target) == runtime::FileCheck::kOk;
}

// Template lines as std::getline gives them: split at LF, no empty line
// after a final LF.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type begin = 0;
  while (begin < text.size()) {
    std::string::size_type end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

std::string createdOrEmpty(const std::string& dir) { return path_util::existsOrCreate(dir) ? dir : std::string(); }

// The component directory, filled once per process by the first call that
// could create it. Concurrent first calls serialise on the first-use lock,
// which a fork waits for; later calls only read the pointer. Never freed,
// like the object it serves: callers may still ask for paths while the
// process exits.
std::atomic<const std::string*> g_componentPath{nullptr};

}  // namespace

CUserDataPath::CUserDataPath() : m_languageChinese(false) {}

CUserDataPath::~CUserDataPath() {}

bool CUserDataPath::init(const std::string& appPath, const std::string& component, int versionType, int productType) {
  if (!path_rules::isComponentName(component)) return false;
  const Layout plan = layout(appPath, component, versionType, productType);
  m_appPath = appPath;
  if (!plan.setupFile.empty()) m_languageChinese = plan.translator == 1;
  if (!plan.failure.empty()) return false;

  if (!plan.productBase.empty() && !path_util::existsOrCreate(plan.productBase)) return false;
  if (!path_util::dirExists(plan.root) && !createBaseDir(plan.root)) return false;
  m_rootPath = plan.root;
  m_component = component;
  // What init promises: the component directory, and the logging file when
  // there is a template to make it from.
  const std::string componentDir = componentPath();
  if (componentDir.empty()) return false;
  if (createProperties(appPath) == PropertiesResult::kFailed) return false;
  CDataRootDirectory::Publish(m_rootPath);
  CComponentDirectory::Publish(componentDir);
  return true;
}

std::string CUserDataPath::rootPath() { return m_rootPath; }

bool CUserDataPath::isLanguageChinese() { return m_languageChinese; }

std::string CUserDataPath::getOSUserPath(bool userProfile) {
  std::string path = runtime::UserFolderVariable(userProfile ? "USERPROFILE" : "SYSTEMDRIVE");
  if (path.empty()) return path;
  if (!userProfile) path += "/Users/Public";
  return path;
}

bool CUserDataPath::isSystemPath(const std::string& path) {
  const std::string system = getOSUserPath(false);
  return !path.empty() && !system.empty() && path[0] == system[0];
}

bool CUserDataPath::containChinese(const std::string& text) {
  if (text.empty()) return false;
  for (wchar_t c : Base::LocalToWide(text)) {
    if (c >= 0x4E00 && c <= 0x9FFF) return true;
  }
  return false;
}

bool CUserDataPath::createBaseDir(const std::string& root) { return path_util::createBaseDir(root); }

bool CUserDataPath::createBackupFileDir(const std::string& root) { return path_util::createBackupFileDir(root); }

std::string CUserDataPath::transPath(const std::string& path) { return path_util::transPath(path); }

std::string CUserDataPath::simplifyPath(const std::string& path) { return path_util::simplifyPath(path); }

std::string CUserDataPath::createComponentDir(const std::string& path) {
  if (m_rootPath.empty() || m_component.empty()) return std::string();
  return path_util::existsOrCreate(path) ? path : std::string();
}

std::string CUserDataPath::componentPath() {
  const std::string* cached = g_componentPath.load(std::memory_order_acquire);
  if (cached != nullptr) return *cached;
  std::lock_guard<std::mutex> lock(FirstUseMutex(FirstUse::kComponentPath));
  cached = g_componentPath.load(std::memory_order_relaxed);
  if (cached == nullptr) {
    const std::string path = createComponentDir(path_rules::component(m_rootPath, m_component));
    if (!path.empty()) {
      cached = new std::string(path);
      g_componentPath.store(cached, std::memory_order_release);
    }
    logPath();
    dumpPath();
  }
  return cached != nullptr ? *cached : std::string();
}

std::string CUserDataPath::getDBPath() { return componentPath(); }

std::string CUserDataPath::logPath() {
  if (!path_util::existsOrCreate(path_rules::logDir(m_rootPath))) return std::string();
  return createComponentDir(path_rules::log(m_rootPath, m_component));
}

std::string CUserDataPath::dumpPath() {
  if (!path_util::existsOrCreate(path_rules::dumpDir(m_rootPath))) return std::string();
  return createComponentDir(path_rules::dump(m_rootPath, m_component));
}

std::string CUserDataPath::capturePath() { return createdOrEmpty(path_rules::capture(m_rootPath)); }

std::string CUserDataPath::videoPath() { return createdOrEmpty(path_rules::video(m_rootPath)); }

std::string CUserDataPath::getDeviceCertPath() { return createdOrEmpty(path_rules::cert(m_rootPath)); }

std::string CUserDataPath::getUpgradePath() { return createdOrEmpty(path_rules::upgrade(m_rootPath)); }

std::string CUserDataPath::getVisitorDBPath(
    std::string name) {  // NOLINT(performance-unnecessary-value-param): the exported signature
  if (m_rootPath.empty()) return std::string();
  return createdOrEmpty(m_rootPath + name + "/");
}

std::string CUserDataPath::getImportDBPath() {
  if (!path_util::existsOrCreate(path_rules::backup(m_rootPath))) return std::string();
  return createdOrEmpty(path_rules::import(m_rootPath));
}

std::string CUserDataPath::getAutoBackupFilePath() { return path_rules::autoBackup(m_rootPath); }

std::string CUserDataPath::getABREMPath() { return path_rules::abrem(m_rootPath); }

std::string CUserDataPath::getLibcryptoPath() { return path_rules::libcrypto(m_appPath); }

std::string CUserDataPath::getLibsslPath() { return path_rules::libssl(m_appPath); }

std::string CUserDataPath::logPropertiesPath() { return propertiesPathFor(m_appPath, componentPath(), m_component); }

std::string CUserDataPath::propertiesPathFor(const std::string& appPath, const std::string& componentDir,
                                             const std::string& component) {
  // Without the component directory any name would point at the current
  // directory instead.
  if (componentDir.empty()) return std::string();
  if (cjkOffTheSystemDrive(appPath)) {
    // The logger is given the name relative to the application directory,
    // which is the current directory of a client started normally. Anywhere
    // else that name points at another file.
    const std::string relativeDir = "../../UserData/" + component;
    // Without its final '/': Windows' stat finds no directory by a name
    // ending with a separator, and the comparison would then say no.
    const std::string dir = componentDir.substr(0, componentDir.size() - 1);
    std::error_code ec;
    if (std::filesystem::equivalent(runtime::FsPath(path_util::nativePath(relativeDir)),
                                    runtime::FsPath(path_util::nativePath(dir)), ec)) {
      return path_rules::logProperties(relativeDir + "/", component);
    }
  }
  return path_rules::logProperties(componentDir, component);
}

bool CUserDataPath::createABREMConfigFile(const std::string& srcDir) {
  const std::string dir = getABREMPath();
  if (!path_util::existsOrCreate(dir)) return false;
  const std::string file = dir + g_abremConfigName;
  const runtime::FileCheck placed = placedFile(file);
  if (placed != runtime::FileCheck::kMissing) return placed == runtime::FileCheck::kOk;
  return copyToFreePath(srcDir + g_abremConfigName, file);
}

bool CUserDataPath::cjkOffTheSystemDrive(const std::string& appPath) {
  return !isSystemPath(appPath) && containChinese(appPath);
}

CUserDataPath::PropertiesResult CUserDataPath::createProperties(const std::string& appPath) {
  if (m_rootPath.empty() || m_component.empty()) return PropertiesResult::kFailed;
  // Without the component directory the file would land in the current one.
  const std::string dir = componentPath();
  if (dir.empty()) return PropertiesResult::kFailed;
  const std::string target = path_rules::logProperties(dir, m_component);
  const runtime::FileCheck placed = placedFile(target);
  if (placed == runtime::FileCheck::kOk) return PropertiesResult::kReady;
  if (placed != runtime::FileCheck::kMissing) return PropertiesResult::kFailed;

  if (cjkOffTheSystemDrive(appPath)) {
    // Such a directory cannot be named in the generated file, so the
    // installation ships the component's file ready-made.
    const std::string source = path_rules::logProperties(appPath, m_component);
    if (!exists(source)) return PropertiesResult::kNothingToCopy;
    return copyToFreePath(source, target) ? PropertiesResult::kReady : PropertiesResult::kFailed;
  }

  std::string text;
  const SmallFileResult read = readSmallFile(path_rules::logTemplate(appPath), text);
  if (read == SmallFileResult::kMissing) return PropertiesResult::kNothingToCopy;
  if (read != SmallFileResult::kRead) return PropertiesResult::kFailed;
  std::vector<std::string> lines = splitLines(text);
  for (std::string& line : lines) {
    const bool errorKey = line.find(kErrorFileKey) != std::string::npos;
    if (line.find(kRFileKey) != std::string::npos) {
      line = kRFileKey + logPath() + m_component + ".txt";
    }
    if (errorKey) line = kErrorFileKey + logPath() + m_component + ".Error.txt";
  }
  return path_util::writeLinesAtomically(target, lines) ? PropertiesResult::kReady : PropertiesResult::kFailed;
}

}  // namespace comm_methodlib
