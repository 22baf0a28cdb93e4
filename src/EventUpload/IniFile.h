#ifndef EVENTUPLOAD_INIFILE_H_
#define EVENTUPLOAD_INIFILE_H_

#include <map>
#include <string>

namespace comm_methodlib {

// Section name -> key -> value. Pairs before the first header belong to the
// section with the empty name.
using IniSections = std::map<std::string, std::map<std::string, std::string>>;

// Reads an INI-style policy file. Lines are trimmed of spaces and tabs only;
// empty lines and lines starting with ';' or '#' are skipped; "[name]" starts
// a section (name kept as written, may be empty or hold '='); otherwise the
// text before the first '=' is the key and the rest the value, both trimmed.
// There are no inline comments. A repeated key keeps its last value and a
// repeated header continues its section; a section appears in the result only
// once it holds a pair. Lines end at LF, a CR before the LF is dropped, and
// a leading UTF-8 byte-order mark is skipped. Anything else is ignored.
// A path that is not a readable regular file, or a file larger than 1 MiB,
// gives the empty map (the size is checked before anything is read).
IniSections readIniFile(const std::string& path);

}  // namespace comm_methodlib

#endif  // EVENTUPLOAD_INIFILE_H_
