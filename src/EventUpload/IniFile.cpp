#include "EventUpload/IniFile.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <istream>
#include <sstream>
#include <string>
#include <system_error>

#include "Runtime/Env.h"

namespace comm_methodlib {

namespace {

const char kBom[] = "\xEF\xBB\xBF";

// No real policy file comes near this; the crash handler must not read a
// huge one whole.
constexpr std::uintmax_t kPolicyFileLimit = std::uintmax_t(1) << 20;

// The whole file, or false when it cannot be read or passes the limit (also
// while it grows under the reader).
bool ReadBounded(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::in | std::ios::binary);
  if (!in) return false;
  char chunk[16384];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    if (text->size() + static_cast<std::uintmax_t>(in.gcount()) > kPolicyFileLimit) return false;
    text->append(chunk, static_cast<size_t>(in.gcount()));
  }
  return !in.bad();
}

// Spaces and tabs only: other white space (CR, form feed, ...) is content.
std::string Trim(const std::string& s, size_t begin, size_t end) {
  while (begin < end && (s[begin] == ' ' || s[begin] == '\t')) ++begin;
  while (end > begin && (s[end - 1] == ' ' || s[end - 1] == '\t')) --end;
  return s.substr(begin, end - begin);
}

void ParseLine(const std::string& raw, std::string* section, IniSections* out) {
  const std::string line = Trim(raw, 0, raw.size());
  if (line.empty() || line[0] == ';' || line[0] == '#') return;
  // The header test comes first: "[a=b]" names a section.
  if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
    *section = line.substr(1, line.size() - 2);
    return;
  }
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return;
  (*out)[*section][Trim(line, 0, eq)] = Trim(line, eq + 1, line.size());
}

IniSections ParseLines(std::istream& in) {
  IniSections result;
  std::string section;
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    // getline sets eof only when the line had no LF; only a CR that stood
    // before an LF goes with it.
    if (!in.eof() && !line.empty() && line.back() == '\r') line.pop_back();
    if (first && line.compare(0, 3, kBom) == 0) line.erase(0, 3);
    first = false;
    ParseLine(line, &section, &result);
  }
  return result;
}

}  // namespace

IniSections readIniFile(const std::string& path) {
  // Only regular files (or links to them): opening a FIFO would block the
  // crash handler, and a directory has no lines.
  std::error_code ec;
  const std::filesystem::path fsPath = runtime::FsPath(path);
  if (!std::filesystem::is_regular_file(fsPath, ec)) return IniSections();
  const std::uintmax_t size = std::filesystem::file_size(fsPath, ec);
  if (ec || size > kPolicyFileLimit) return IniSections();
  // Binary mode: line ends are handled above, the same on every platform.
  std::string text;
  if (!ReadBounded(path, &text)) return IniSections();
  std::istringstream in(text);
  return ParseLines(in);
}

}  // namespace comm_methodlib
