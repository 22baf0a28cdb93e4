// CUserDataPath::layout: the decisions of init, made without touching the
// file system, so that init and a report of what init would do cannot drift
// apart.

#include <filesystem>
#include <string>

#include "Runtime/Env.h"
#include "Runtime/Settings.h"
#include "UserDataPath/PathRules.h"
#include "UserDataPath/PathUtil.h"
#include "UserDataPath/SetupFile.h"
#include "UserDataPath/SmallFile.h"
#include "UserDataPath/UserDataPath.h"

namespace comm_methodlib {

namespace {

const char kDataRootSetting[] = "KORVEX_DATA_ROOT";

// Brand prefix of a version type; null when there is none.
const char* brandPrefix(int versionType) {
  // The trailing space separates the brand from the product directory appended to it, as in
  // "Lumeria Varnok/".
  switch (versionType) {
    case 0:
      return "Korvex-5800 ";
    case 1:
      return "Lumeria ";
    default:
      return nullptr;
  }
}

// Unlike an unknown version type, an unknown product type is no failure: anything outside 0 to 7,
// the -1 of an absent value included, adds no directory, just as 4 does.
const char* productDir(int productType) {
  static const char* const kDirs[] = {"Varnok/", "QZ/", "RK/", "Tellimar/", "", "GW/", "HX/", "MJ/"};
  if (productType < 0 || productType > 7) return "";
  return kDirs[productType];
}

// The override as a root: '/' separators and a trailing one. Empty when it
// is not absolute, since a root relative to whatever the current directory
// happens to be would scatter the data.
std::string overrideRoot(const std::string& value) {
  // `value` must not be empty, since back() is called on it. The slash is added before simplifying
  // so that a final ".." can cancel too: "/a/b/.." becomes "/a/b/../" and then "/a/".
  std::string root = path_util::transPath(value);
  if (root.back() != '/') root += '/';
  if (!runtime::FsPath(path_util::nativePath(root)).is_absolute()) return std::string();
  return path_util::simplifyPath(root);
}

bool propertiesFileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(runtime::FsPath(path_util::nativePath(path)), ec);
}

// Malformed XML also leaves the version type at -1, so it is tested before the -1 case, which
// would blame a missing element instead.
std::string versionFailure(const CUserDataPath::Layout& l, bool fromFile) {
  if (!fromFile) return "version type " + std::to_string(l.versionType) + " is not 0 or 1";
  if (l.setupFile.empty()) {
    return "version type not given and no setup file could be read (" + l.setupProblem + ")";
  }
  if (!l.setupProblem.empty()) return "version type not given and " + l.setupProblem;
  if (l.versionType == -1) {
    return "version type not given and " + l.setupFile + " has no /Configs/VersionType/Value";
  }
  return "version type " + std::to_string(l.versionType) + " read from " + l.setupFile + " is not 0 or 1";
}

}  // namespace

// Returns at the first failure with the fields filled so far. The setup file and translator are
// set before the version and root checks because init takes the language even from a plan that
// failed there.
CUserDataPath::Layout CUserDataPath::layout(const std::string& appPath, const std::string& component, int versionType,
                                            int productType) {
  Layout l;
  if (!path_rules::isComponentName(component)) {
    l.failure = component.empty() ? "the component name is empty"
                                  : "component name '" + component + "' is not one path component";
    return l;
  }
  // Read once, for the translator flag even when both types are given.
  const SetupValues setup = readSetupFile(appPath, versionType == -1 || productType == -1);
  l.setupFile = setup.trail.path;
  l.setupProblem =
      setup.read ? (setup.wellFormed ? "" : setup.trail.path + " is not well-formed XML") : setup.trail.problem;
  l.translator = setup.translator;
  // -1 asks for the file's value; any other argument wins over the file, even one that brandPrefix
  // then rejects.
  l.versionType = versionType == -1 ? setup.versionType : versionType;
  l.productType = productType == -1 ? setup.productType : productType;

  const char* brand = brandPrefix(l.versionType);
  if (brand == nullptr) {
    l.failure = versionFailure(l, versionType == -1);
    return l;
  }

  // The setting outranks both default rules, but a valid version type is still required to get
  // here.
  const std::string configured = runtime::Settings::Get(kDataRootSetting);
  std::string root;
  if (!configured.empty()) {
    l.rootRule = kDataRootSetting;
    root = overrideRoot(configured);
    // An unusable setting fails the plan instead of falling back to a default root, which would
    // put the data somewhere unexpected.
    if (root.empty()) {
      l.failure = std::string(kDataRootSetting) + " '" + configured + "' is not an absolute path";
      return l;
    }
  } else if (isSystemPath(appPath)) {
    l.rootRule = "public folder";
    // Kept apart from the root because directories are made one level at a time, so init has to
    // make this one first. With "C:/Users/Public", version type 1 and product type 2 it is
    // "C:/Users/Public/Lumeria RK/".
    l.productBase = getOSUserPath(false) + "/" + brand + productDir(l.productType);
    root = path_util::simplifyPath(path_util::transPath(l.productBase + "UserData/"));
  } else {
    l.rootRule = "two levels above the application directory";
    // "D:/App/Client/Bin/" gives "D:/App/UserData/". Without the final separator "Bin.." would
    // count as one name and the root would land one level too deep.
    root = path_util::simplifyPath(path_util::transPath(appPath + "../../UserData/"));
  }
  l.root = root;

  // The list runs parents first, in the order init needs them.
  if (!l.productBase.empty()) l.directories.push_back(l.productBase);
  if (path_util::dirExists(root)) {
    // An existing root is not examined; making the component's directories
    // makes "Log/" and "Dump/" when they are missing.
    l.directories.push_back(root);
    l.directories.push_back(path_rules::logDir(root));
    l.directories.push_back(path_rules::dumpDir(root));
  } else {
    for (const std::string& d : path_util::baseTree(root)) l.directories.push_back(d);
  }
  l.componentPath = path_rules::component(root, component);
  l.logPath = path_rules::log(root, component);
  l.dumpPath = path_rules::dump(root, component);
  l.directories.push_back(l.componentPath);
  l.directories.push_back(l.logPath);
  l.directories.push_back(l.dumpPath);

  // These are only names here. "Cert" and "Upgrade/" are not in baseTree either; their accessors
  // make them when asked.
  l.capturePath = path_rules::capture(root);
  l.videoPath = path_rules::video(root);
  l.certPath = path_rules::cert(root);
  l.upgradePath = path_rules::upgrade(root);
  l.importPath = path_rules::import(root);
  l.autoBackupPath = path_rules::autoBackup(root);
  l.abremPath = path_rules::abrem(root);
  // May be relative for an installation whose path has CJK characters off the system drive, but
  // only once the component directory exists and is reached from the current directory.
  l.logPropertiesPath = propertiesPathFor(appPath, l.componentPath, component);
  l.libcryptoPath = path_rules::libcrypto(appPath);
  l.libsslPath = path_rules::libssl(appPath);
  l.logTemplate = path_rules::logTemplate(appPath);
  const SmallFileResult templ = checkSmallFile(l.logTemplate);
  // A bad template matters only if createProperties would read it: a missing one is accepted, the
  // CJK case copies a ready-made file, and an existing properties file is kept.
  if (templ != SmallFileResult::kRead && templ != SmallFileResult::kMissing && !cjkOffTheSystemDrive(appPath) &&
      !propertiesFileExists(l.logPropertiesPath)) {
    l.logTemplateProblem = smallFileProblem(templ);
  }
  return l;
}

}  // namespace comm_methodlib
