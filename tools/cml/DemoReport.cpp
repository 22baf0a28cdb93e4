#include "DemoReport.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "EventUpload/UploadOutcome.h"
#include "Output.h"
#include "Platform.h"

namespace cml {

namespace {

namespace fs = std::filesystem;

std::string Indent(const std::string& text, const std::string& pad) {
  std::string out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out += pad + line + "\n";
  return out;
}

// A record starts with the template's date, "YYYY-MM-DD ".
bool StartsRecord(const std::string& line) {
  return line.size() > 11 && std::isdigit(static_cast<unsigned char>(line[0])) && line[4] == '-' && line[7] == '-' &&
         line[10] == ' ';
}

std::string Fit(const std::string& line, size_t width) {
  // A width of 100 leaves 97 characters and the three dots. Widths below 8 are not applied, which
  // also keeps width - 3 from wrapping around.
  if (width < 8 || line.size() <= width) return line;
  return line.substr(0, width - 3) + "...";
}

std::vector<std::string> Records(const std::string& text) {
  std::vector<std::string> records;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // A line without a date continues the record before it, as in a message of several lines. If
    // the text starts with such a line, it opens a record of its own.
    if (StartsRecord(line) || records.empty()) {
      records.push_back(line);
    } else {
      records.back() += "\n" + line;
    }
  }
  return records;
}

// "time level source" and, below it, the message, from one record; the
// logged body is elided.
std::string Shorten(const std::string& record, size_t width) {
  std::istringstream in(record);
  std::string date, time, thread, level, logger, source, dash;
  in >> date >> time >> thread >> level >> logger >> source >> dash;
  if (!in || dash != "-") return Fit("  " + record.substr(0, record.find('\n')), width) + "\n";
  std::string message;
  std::getline(in, message, '\0');
  if (!message.empty() && message[0] == ' ') message.erase(0, 1);
  const std::string marker = comm_methodlib::kUploadOutcomeHead;
  const std::string::size_type body = message.find(marker);
  const std::string::size_type result = message.rfind(comm_methodlib::kUploadOutcomeResult);
  if (body != std::string::npos && result != std::string::npos && result > body) {
    message = message.substr(0, body + marker.size()) + "{...}" + message.substr(result);
  }
  std::replace(message.begin(), message.end(), '\n', ' ');
  return Fit("  " + time + " " + level + " " + source, width) + "\n" + Fit("      " + message, width) + "\n";
}

}  // namespace

// A file that cannot be opened gives an empty string, which LogTail shows as "(empty)" when asked
// for a number of records.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t ReportWidth() {
  if (const size_t width = platform::TerminalWidth()) return width;
  if (const char* columns = std::getenv("COLUMNS")) {
    const long n = std::strtol(columns, nullptr, 10);
    if (n >= 40 && n <= 1000) return static_cast<size_t>(n);
  }
  return 100;
}

std::string CompactTree(const std::string& root, size_t width) {
  std::vector<std::string> entries;
  std::error_code ec;
  // An error ends the walk instead of throwing, and the entries found so far are still shown.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string rel = fs::relative(it->path(), root, ec).string();
    if (it->is_directory(ec)) rel += "/";
    entries.push_back(rel);
  }
  if (entries.empty()) return "  (empty)\n";
  // Directory iteration has no defined order; sorting makes the listing repeatable and puts a
  // folder ahead of its contents.
  std::sort(entries.begin(), entries.end());
  std::string out, line;
  for (const std::string& e : entries) {
    // Counts the indent, the line so far, the two-space gap and the new entry: 2 + 80 + 2 + 17 is
    // 101, which wraps at width 100. An entry wider than that still gets a line to itself.
    if (!line.empty() && 2 + line.size() + 2 + e.size() > width) {
      out += "  " + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : "  ") + e;
  }
  return out + "  " + line + "\n";
}

std::string RequestsBlock(const std::vector<DemoServer::Request>& requests, const std::string& path) {
  std::string out;
  int n = 0;
  for (const DemoServer::Request& r : requests) {
    if (r.path != path) continue;
    out += "  [" + std::to_string(++n) + "] POST " + r.path + "  Content-Type: " + r.contentType;
    if (!r.authorization.empty()) out += "  Authorization: " + r.authorization;
    out += "\n";
    const std::string pretty = PrettyJsonText(r.body);
    out += Indent(pretty.empty() ? r.body : pretty, "      ");
  }
  return n == 0 ? "  (none)\n" : out;
}

std::string LogTail(const std::string& logText, size_t count, size_t width) {
  if (count == 0) return Indent(logText, "  ");
  const std::vector<std::string> records = Records(logText);
  if (records.empty()) return "  (empty)\n";
  std::string out;
  // With 10 records and a count of 6 this starts at index 4; with fewer records than asked for it
  // starts at 0, as the unsigned subtraction would wrap.
  const size_t first = records.size() > count ? records.size() - count : 0;
  for (size_t i = first; i < records.size(); ++i) out += Shorten(records[i], width);
  return out;
}

}  // namespace cml
