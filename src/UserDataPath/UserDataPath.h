#ifndef USERDATAPATH_USERDATAPATH_H_
#define USERDATAPATH_USERDATAPATH_H_

#include <string>
#include <vector>

#include "Base/Singleton.h"
#include "Common/Export.h"

namespace comm_methodlib {

// Where the client keeps its per-user data. Reached only through
// Base::CSingleton<CUserDataPath>::Instance().
//
// init() settles the data root once at start-up; the accessors compose their
// results from it and create the directory they name when it is missing.
// Directory results use '/' and end with '/' (except getDeviceCertPath()).
// Failures show as false or an empty string and are not logged; only an
// allocation failure (std::bad_alloc) may leave a call.
// The object takes no lock: init() runs before other threads use it. Only
// the component-path cache is safe against concurrent first calls.
class COMMONMETHODLIB_API CUserDataPath : public Base::CSingleton<CUserDataPath> {
 public:
  ~CUserDataPath();

  // Settles the data root for `component` below `appPath` (given with a
  // trailing separator). -1 for `versionType` or `productType` reads it from
  // appPath + "maintain/Setup.xml.benchmark" (or "Setup.xml.data"). Version
  // type 0 or 1 picks the brand; product type 0..7 the product directory.
  // On an application directory on the system drive the root lies in the
  // public user folder, otherwise two levels above `appPath`; a set
  // KORVEX_DATA_ROOT (absolute) replaces both rules.
  //
  // False, with nothing changed, for a `component` that is not one path
  // component (empty, ".", "..", or holding '/', '\' or NUL). False also for
  // a version type other than 0 or 1, a relative KORVEX_DATA_ROOT, and a root
  // or product directory that cannot be made; then the application directory and translator flag are
  // already replaced. False, with the root and component already set, when
  // the component directory cannot be made or the logging file cannot be
  // written (a missing template, or a missing ready file in the CJK case, is
  // not a failure: there is nothing to write). A symbolic link (dangling or
  // not) or a directory where the logging file goes counts as a file that
  // cannot be written: it is left as it is and nothing is written through it.
  bool init(const std::string& appPath, const std::string& component, int versionType, int productType);

  // Everything init() would settle for the same arguments, worked out by the
  // same code without creating or writing anything and without changing this
  // object (only the setup file is read). For tools that report the paths or
  // the reason init() fails; init() itself is built on it.
  struct Layout {
    // Why init() would refuse before making any directory (a component name
    // that is not one path component, an unknown version type, an unusable
    // KORVEX_DATA_ROOT); one line, empty when it would go on.
    std::string failure;
    std::string setupFile;     // the setup file read; empty when none was
    std::string setupProblem;  // why none could be read or it is malformed
    int versionType = -1;      // as given, or read from the setup file
    int productType = -1;
    int translator = -1;  // -1: not read
    // Which rule chose the root: "KORVEX_DATA_ROOT", "public folder" or
    // "two levels above the application directory".
    std::string rootRule;
    std::string root;         // what rootPath() answers
    std::string productBase;  // made before the root by the public-folder rule; else empty
    // The directories init() makes when missing, each after its parent: the
    // whole base tree for a missing root, for an existing one only the root
    // and what the component needs.
    std::vector<std::string> directories;
    // What the accessors answer once init() succeeded in a new process.
    std::string componentPath, logPath, dumpPath, capturePath, videoPath, certPath, upgradePath, importPath,
        autoBackupPath, abremPath, logPropertiesPath, libcryptoPath, libsslPath;
    std::string logTemplate;  // the template the logging file is made from
    // Why init() could not make the logging file from the template ("not a
    // regular file", "larger than 1 MiB", ...); empty when it can, when the
    // template is missing (nothing to make) or the file exists already.
    std::string logTemplateProblem;
  };
  Layout layout(const std::string& appPath, const std::string& component, int versionType, int productType);

  std::string rootPath();
  bool isLanguageChinese();

  // The profile directory (USERPROFILE) or the system drive's public folder
  // (SYSTEMDRIVE + "/Users/Public"), without a trailing separator. Empty when
  // the variable is unset or empty, so that isSystemPath() is then false.
  std::string getOSUserPath(bool userProfile);
  // Whether `path` starts with the system drive's first character (case
  // sensitive); never for an empty path.
  bool isSystemPath(const std::string& path);
  // Whether `text` (local code page) holds a character of U+4E00..U+9FFF.
  bool containChinese(const std::string& text);

  // root + component + "/", cached for the life of the process by the first
  // call that could create it; that call also creates the log and dump
  // directories.
  std::string componentPath();
  std::string getDBPath();
  std::string logPath();   // root + "Log/" + component + "/"
  std::string dumpPath();  // root + "Dump/" + component + "/"
  std::string capturePath();
  std::string videoPath();
  std::string getDeviceCertPath();  // root + "Cert", no trailing separator
  std::string getUpgradePath();
  std::string getVisitorDBPath(std::string name);
  std::string getImportDBPath();
  // Neither of these two touches the file system.
  std::string getAutoBackupFilePath();
  std::string getABREMPath();
  std::string getLibcryptoPath();
  std::string getLibsslPath();

  // Where the component's log4cxx configuration file is (it may not exist);
  // empty while there is no component directory. For an application
  // directory off the system drive whose name holds CJK characters it is
  // "../../UserData/<component>/<component>.log4cxx.properties" while that
  // relative name reaches the component directory from the current
  // directory, and the full name otherwise.
  std::string logPropertiesPath();
  // Makes sure root + "ABREM/AMRemConfig.xml" exists, copying it from
  // srcDir + "AMRemConfig.xml" when missing; never overwrites it. False,
  // with it left as it is, when a symbolic link (dangling or not) or a
  // directory is there instead of a regular file.
  bool createABREMConfigFile(const std::string& srcDir);

 private:
  friend class Base::CSingleton<CUserDataPath>;
  CUserDataPath();

  bool createBaseDir(const std::string& root);
  bool createBackupFileDir(const std::string& root);
  std::string transPath(const std::string& path);
  std::string simplifyPath(const std::string& path);

  // `path` (one of the component's directories) once it exists; empty
  // before init.
  std::string createComponentDir(const std::string& path);

  // Whether the component's logging file is there afterwards. A missing
  // template (or ready file) leaves nothing to copy, which init accepts.
  enum class PropertiesResult { kReady, kNothingToCopy, kFailed };
  PropertiesResult createProperties(const std::string& appPath);
  // The installation ships a ready logging file instead of the template.
  bool cjkOffTheSystemDrive(const std::string& appPath);
  // logPropertiesPath() for these values.
  std::string propertiesPathFor(const std::string& appPath, const std::string& componentDir,
                                const std::string& component);

  std::string m_rootPath;
  std::string m_component;
  std::string m_appPath;
  bool m_languageChinese;
};

}  // namespace comm_methodlib

// Made under the library's first-use lock, which a fork() waits for: a
// child never finds the creation half done.
template <>
COMMONMETHODLIB_API comm_methodlib::CUserDataPath& Base::CSingleton<comm_methodlib::CUserDataPath>::Instance();

extern template class Base::CSingleton<comm_methodlib::CUserDataPath>;

#endif  // USERDATAPATH_USERDATAPATH_H_
