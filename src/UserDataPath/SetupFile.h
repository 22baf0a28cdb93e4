#ifndef USERDATAPATH_SETUPFILE_H_
#define USERDATAPATH_SETUPFILE_H_

// Reading the installation's setup file, private to the library.

#include <initializer_list>
#include <string>
#include <vector>

namespace comm_methodlib {

// Reads the whole file at `path` into `content` (replacing it); when that
// file is missing, empty, not a regular file or larger than kSmallFileLimit
// (SmallFile.h), reads `fallbackPath` instead, or, when that is
// empty, the file beside `path` whose last extension is ".data". Trailing
// line feeds are cut unless the content is nothing else. True when a
// non-empty file was read; `content` is untouched otherwise. A file over
// the limit is never read, so a huge or sparse one costs nothing.
bool readFileContent(std::string& content, const std::string& path, const std::string& fallbackPath);

// What readFileContent did, for reports.
struct ReadTrail {
  std::string path;     // the file read; empty when none was
  std::string problem;  // when none was: each name with why, "A: missing; B: empty"
};

// readFileContent, also filling `trail`.
bool readFileContent(std::string& content, const std::string& path, const std::string& fallbackPath, ReadTrail& trail);

// Splits at the last '/' or '\': `dir` before it, `stem` up to the file
// name's last '.', `ext` after that dot. Without a separator nothing is set
// and the result is false; without a dot `ext` is left untouched.
bool splitPath(const std::string& path, std::string& dir, std::string& stem, std::string& ext);

// appPath + "maintain/" + "Setup.xml.benchmark".
std::string setupFilePath(const std::string& appPath);

// The integers at `xpaths`, in order, in the XML text `content` (C atoi
// rules), each -1 when its element is absent or its text empty. Malformed
// XML gives -1 for every path and false in `wellFormed` when given; the XML
// document logs the error.
std::vector<int> readSetupInts(const std::string& content, std::initializer_list<const char*> xpaths,
                               bool* wellFormed = nullptr);

// The three values init takes from the setup file, read and parsed once.
struct SetupValues {
  bool read = false;  // a file was read; the values are -1 otherwise
  ReadTrail trail;    // which file, or why neither name could be read
  bool wellFormed = false;
  int productType = -1;
  int versionType = -1;
  int translator = -1;
};

// The setup file of the installation at `appPath` (setupFilePath, with the
// ".data" fallback of readFileContent). Without `types` only the translator
// is looked up (each lookup is an XPath evaluation) and the types stay -1.
SetupValues readSetupFile(const std::string& appPath, bool types);

}  // namespace comm_methodlib

#endif  // USERDATAPATH_SETUPFILE_H_
