#include "BenchLogging.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>

#include <log4cxx/logmanager.h>

#include "Base/Log.h"
#include "UserDataPath/UserDataPath.h"
#include "support/TempDir.h"

namespace bench_support {
namespace {

namespace fs = std::filesystem;

// The template's buffering options, shipped commented out.
const char kBufferedOption[] = "#log4j.appender.R.BufferedIO=";
const char kBufferSizeOption[] = "#log4j.appender.R.BufferSize=";
const char kFlushOption[] = "#log4j.appender.R.ImmediateFlush=";

struct Files {
  std::unique_ptr<testing_support::TempDir> root;  // removed at the end
  std::string asShipped;                           // written by CUserDataPath::init
  std::string buffered;
};

Files& State() {
  static Files files;
  return files;
}

// A file that can't be opened reads as empty text, which the first Uncomment then turns into a
// failure.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WriteAll(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// Uncomments the line starting with `option`; false when there is none.
bool Uncomment(std::string& text, const char* option) {
  // The leading newline ties the match to a line start; at + 1 is then the '#', the one character
  // erased.
  const std::string marker = std::string("\n") + option;
  const std::size_t at = text.find(marker);
  if (at == std::string::npos) return false;
  text.erase(at + 1, 1);
  return true;
}

}  // namespace

bool PrepareTemplateLogging() {
  Files& files = State();
  files.root = std::make_unique<testing_support::TempDir>();
  const std::string appDir = files.root->path() + "Korvex/Client/";
  std::error_code error;
  fs::create_directories(appDir + "maintain", error);
  if (error) return false;
  fs::copy_file(CML_EXAMPLE_LOG_TEMPLATE, appDir + "maintain/log4cxx.properties.benchmark", error);
  if (error) return false;

  comm_methodlib::CUserDataPath& paths = Base::CSingleton<comm_methodlib::CUserDataPath>::Instance();
  if (!paths.init(appDir, "Bench", 0, 0)) return false;
  files.asShipped = paths.logPropertiesPath();
  std::string text = ReadAll(files.asShipped);
  if (!Uncomment(text, kBufferedOption) || !Uncomment(text, kBufferSizeOption) || !Uncomment(text, kFlushOption)) {
    return false;
  }
  files.buffered = files.asShipped + ".buffered";
  return WriteAll(files.buffered, text);
}

bool TemplateLogging(Buffering buffering) {
  NoLogging();
  const Files& files = State();
  const std::string& path = buffering == Buffering::kBuffered ? files.buffered : files.asShipped;
  // An empty path, as before any preparation, gives false and leaves logging off.
  return !path.empty() && Base::CSingleton<Base::details::CLog>::Instance().Configure(path);
}

void NoLogging() { log4cxx::LogManager::resetConfiguration(); }

void RemoveTemplateLogging() {
  NoLogging();
  State().root.reset();
}

}  // namespace bench_support
