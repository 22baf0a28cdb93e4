#include "Runtime/Log.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <log4cxx/consoleappender.h>
#include <log4cxx/helpers/transcoder.h>
#include <log4cxx/logmanager.h>

#include "Protocol/JSONStruct/EnableUpLoadSystemData.h"
#include "Runtime/HttpClient.h"
#include "Runtime/LogProbe.h"
#include "Runtime/Settings.h"
#include "commlayer/GetSystemEnableUploadSystemData.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/Platform.h"
#include "support/TempDir.h"

namespace {

using testing::HasSubstr;

struct Reader {
  int LogTwoLines(int) const {
    CML_LOG_INFO("info %s %d", "text", 1);
    const int line = __LINE__ + 1;
    CML_LOG_ERROR("error %s", "text");
    return line;
  }
};

TEST(Log, RecordsCarryMessageLevelAndLocation) {
  testing_support::LogCapture capture;
  const int errorLine = Reader().LogTwoLines(0);

  const auto records = capture.records();
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ("INFO", records[0].level);
  EXPECT_EQ("info text 1", records[0].message);
  EXPECT_EQ("ERROR", records[1].level);
  EXPECT_EQ("error text", records[1].message);

  const testing_support::LogRecord& r = records[1];
  EXPECT_THAT(r.file, HasSubstr("tests/Foundation/LogTest.cpp"));
  EXPECT_EQ("LogTest.cpp", r.shortFile);
  // The full signature went in: log4cxx finds the class and method in it.
  EXPECT_EQ("{anonymous}::Reader", r.className);
  EXPECT_EQ("LogTwoLines", r.function);
  EXPECT_EQ(errorLine, r.line);
}

// Records made by the base library and the communication layer name the
// function and line that logged them, not a logging helper of theirs.
TEST(Log, LibraryRecordsNameTheFunctionThatLogged) {
  testing_support::UnsetEnv("KORVEX_PLATFORM_URL");
  comm_methodlib::runtime::Settings::Reload();
  struct Case {
    const char* what;
    void (*trigger)();
    const char* shortFile;
    const char* scope;  // class and method as log4cxx splits them
  };
  const Case cases[] = {
      {"refused URL",
       [] {
         comm_methodlib::runtime::HttpRequest req;
         req.logFailures = true;
         req.url = "ftp://127.0.0.1/";
         comm_methodlib::runtime::HttpClient::Send(req);
       },
       "HttpClient.cpp", "comm_methodlib::runtime::HttpClient::Send"},
      {"unset enable URL",
       [] {
         protocol::EnableUpLoadSystemData data;
         commlayer::CGetSystemEnableUploadSystemData::request(data, true);
       },
       "GetSystemEnableUploadSystemData.cpp", "commlayer::CGetSystemEnableUploadSystemData::request"},
  };
  for (const Case& c : cases) {
    testing_support::LogCapture capture;
    c.trigger();
    const auto records = capture.records();
    ASSERT_EQ(1u, records.size()) << c.what;
    EXPECT_EQ(c.shortFile, records[0].shortFile) << c.what;
    EXPECT_EQ(c.scope, records[0].className + "::" + records[0].function) << c.what;
    EXPECT_GT(records[0].line, 0) << c.what;
  }
}

TEST(Log, OutsideTextIsNeverAFormat) {
  testing_support::LogCapture capture;
  const std::string hostile = "%s%s%n%d 100%";
  CML_LOG_ERROR("read xml faild, error %s.", hostile.c_str());
  ASSERT_EQ(1u, capture.records().size());
  EXPECT_EQ("read xml faild, error %s%s%n%d 100%.", capture.records()[0].message);
}

TEST(Log, BeforeConfigurationIsQuiet) {
  testing::internal::CaptureStderr();
  CML_LOG_ERROR("nobody listens %d", 1);
  CML_LOG_INFO("nobody listens %d", 2);
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

// What log4cxx writes for %n: "\r\n" on Windows.
std::string LineEnd() {
  std::string eol;
  log4cxx::helpers::Transcoder::encode(LOG4CXX_EOL, eol);
  return eol;
}

TEST(Log, ConfigureFromPropertiesFile) {
  testing_support::TempDir dir;
  const std::string logFile = dir.path() + "out.txt";
  testing_support::WriteFile(dir.path() + "log.properties", testing_support::FileProperties(logFile, "%p %F:%L %m%n"));
  Base::details::CLog& log = Base::CSingleton<Base::details::CLog>::Instance();
  EXPECT_FALSE(log.Configure(dir.path() + "missing.properties"));
  ASSERT_TRUE(log.Configure(dir.path() + "log.properties"));
  CML_LOG_INFO("configured %s", "yes");
  ASSERT_TRUE(log.Flush());
  EXPECT_THAT(testing_support::ReadFile(logFile), HasSubstr("LogTest.cpp:"));
  EXPECT_THAT(testing_support::ReadFile(logFile), HasSubstr("configured yes"));
}

// Whether INFO may be written anywhere follows appenders on any logger and
// the repository's threshold. One added counts at once, however often the
// answer was asked before; after the last one goes the answer may stay true
// for a moment, and a record made then is dropped without a word on stderr.
bool TurnsFalse() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (comm_methodlib::runtime::LogProbe::InfoMayBeWritten()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(LogProbe, FollowsAppendersAndThreshold) {
  using comm_methodlib::runtime::LogProbe;
  log4cxx::LogManager::resetConfiguration();
  Base::details::CLog& log = Base::CSingleton<Base::details::CLog>::Instance();
  const log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
  const log4cxx::LoggerPtr other = log4cxx::Logger::getLogger("SomeOtherLogger");
  EXPECT_TRUE(TurnsFalse());
  const log4cxx::AppenderPtr appender = std::make_shared<log4cxx::ConsoleAppender>();
  for (const log4cxx::LoggerPtr& logger : {root, other}) {
    const uint64_t added = LogProbe::AppendersAdded();
    logger->addAppender(appender);
    EXPECT_GT(LogProbe::AppendersAdded(), added);
    EXPECT_TRUE(LogProbe::InfoMayBeWritten()) << logger->getName();
    EXPECT_TRUE(LogProbe::InfoMayBeWritten()) << logger->getName();
    logger->removeAppender(appender);
    testing::internal::CaptureStderr();
    CML_LOG_INFO("nobody listens %d", 1);
    EXPECT_TRUE(log.Flush());
    EXPECT_EQ("", testing::internal::GetCapturedStderr()) << logger->getName();
    EXPECT_TRUE(TurnsFalse()) << logger->getName();
  }
  // A threshold above INFO counts at once, both ways.
  root->addAppender(appender);
  root->getLoggerRepository()->setThreshold(log4cxx::Level::getWarn());
  EXPECT_FALSE(LogProbe::InfoMayBeWritten());
  root->getLoggerRepository()->setThreshold(log4cxx::Level::getAll());
  EXPECT_TRUE(LogProbe::InfoMayBeWritten());
  root->removeAllAppenders();

  testing_support::TempDir dir;
  const std::string logFile = dir.path() + "out.txt";
  testing_support::WriteFile(dir.path() + "with.properties", testing_support::FileProperties(logFile, "%m%n"));
  testing_support::WriteFile(dir.path() + "without.properties", "log4j.rootLogger=INFO\n");
  EXPECT_TRUE(TurnsFalse());
  ASSERT_TRUE(log.Configure(dir.path() + "with.properties"));
  EXPECT_TRUE(LogProbe::InfoMayBeWritten());
  ASSERT_TRUE(log.Configure(dir.path() + "without.properties"));
  EXPECT_TRUE(TurnsFalse());
  log4cxx::LogManager::resetConfiguration();
}

// ASCII messages skip log4cxx's transcoding; the file must still get the
// bytes log4cxx writes for the same std::string through its own path.
TEST(Log, FileBytesMatchLog4cxxForEveryMessage) {
  testing_support::TempDir dir;
  const std::string ours = dir.path() + "ours.txt";
  const std::string reference = dir.path() + "reference.txt";
  const std::string appender = "org.apache.log4j.FileAppender\n";
  const std::string layout = "org.apache.log4j.PatternLayout\n";
  testing_support::WriteFile(dir.path() + "log.properties",
                             "log4j.rootLogger=INFO, A\n"
                             "log4j.appender.A=" +
                                 appender + "log4j.appender.A.File=" + ours +
                                 "\n"
                                 "log4j.appender.A.layout=" +
                                 layout +
                                 "log4j.appender.A.layout.ConversionPattern=%m%n\n"
                                 "log4j.logger.Reference=INFO, B\n"
                                 "log4j.additivity.Reference=false\n"
                                 "log4j.appender.B=" +
                                 appender + "log4j.appender.B.File=" + reference +
                                 "\n"
                                 "log4j.appender.B.layout=" +
                                 layout + "log4j.appender.B.layout.ConversionPattern=%m%n\n");
  ASSERT_TRUE(Base::CSingleton<Base::details::CLog>::Instance().Configure(dir.path() + "log.properties"));
  const log4cxx::LoggerPtr referenceLogger = log4cxx::Logger::getLogger("Reference");

  const std::string messages[] = {
      "plain {\"key\":\"value\"}", "controls \t\r\x01\x7f", std::string("embedded \0 nul", 15), "",
      "caf\xc3\xa9 \xe4\xb8\xad",  // UTF-8
      "latin \xe9 and \xff",       // not UTF-8
  };
  for (const std::string& m : messages) {
    BASE_LOG(Info, m);
    referenceLogger->forcedLog(log4cxx::Level::getInfo(), m, LOG4CXX_LOCATION);
  }
  ASSERT_TRUE(Base::CSingleton<Base::details::CLog>::Instance().Flush());
  const std::string written = testing_support::ReadFile(ours);
  EXPECT_EQ(testing_support::ReadFile(reference), written);
  EXPECT_THAT(written, HasSubstr("plain {\"key\":\"value\"}" + LineEnd()));
  log4cxx::LogManager::resetConfiguration();
}

// The lines of `text` without their "[thread] " prefix; every line must
// name the same thread.
std::string WithoutThread(const std::string& text) {
  std::string lines;
  std::string thread;
  size_t at = 0;
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = text.substr(at, end + 1 - at);
    const size_t close = line.find("] ");
    if (close == std::string::npos) return "no thread in: " + line;
    if (thread.empty()) thread = line.substr(0, close);
    if (line.compare(0, close, thread) != 0) return "another thread in: " + line;
    lines += line.substr(close + 2);
  }
  return at == text.size() ? lines : "unfinished line";
}

// INFO records written by the logger's thread read as if written at once:
// the logging thread's name, in order, and an ERROR record is in the file,
// after everything before it, when its call returns. With background
// writing off, an INFO record is in the file when its call returns too.
TEST(Log, BackgroundWritingKeepsOrderThreadAndErrorsAtOnce) {
  testing_support::TempDir dir;
  const std::string logFile = dir.path() + "out.txt";
  testing_support::WriteFile(dir.path() + "log.properties", testing_support::FileProperties(logFile, "[%t] %p %m%n"));
  Base::details::CLog& log = Base::CSingleton<Base::details::CLog>::Instance();
  ASSERT_TRUE(log.Configure(dir.path() + "log.properties"));
  struct Case {
    const char* background;  // KORVEX_LOG_BACKGROUND
    bool infoAtOnce;
  };
  const Case cases[] = {{"", false}, {"0", true}};
  for (const Case& c : cases) {
    testing_support::SetEnv("KORVEX_LOG_BACKGROUND", c.background);
    comm_methodlib::runtime::Settings::Reload();
    ASSERT_TRUE(log.Flush());
    const size_t before = testing_support::ReadFile(logFile).size();
    std::string expected;
    for (int i = 0; i < 200; ++i) {
      CML_LOG_INFO("line %d", i);
      expected += "INFO line " + std::to_string(i) + LineEnd();
    }
    if (c.infoAtOnce) {
      EXPECT_EQ(expected, WithoutThread(testing_support::ReadFile(logFile).substr(before))) << c.background;
    }
    CML_LOG_ERROR("the error %d", 1);
    expected += "ERROR the error 1" + LineEnd();
    // No flush: the error's call has returned.
    EXPECT_EQ(expected, WithoutThread(testing_support::ReadFile(logFile).substr(before))) << c.background;
  }
  // A writer that found nothing more and rests is woken by the next record.
  testing_support::SetEnv("KORVEX_LOG_BACKGROUND", "");
  comm_methodlib::runtime::Settings::Reload();
  ASSERT_TRUE(log.Flush());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // past a gathering pause
  CML_LOG_INFO("after a rest");
  EXPECT_TRUE(testing_support::WaitUntil(
      [&] { return testing_support::ReadFile(logFile).find("INFO after a rest" + LineEnd()) != std::string::npos; }));
  testing_support::UnsetEnv("KORVEX_LOG_BACKGROUND");
  comm_methodlib::runtime::Settings::Reload();
  log4cxx::LogManager::resetConfiguration();
}

}  // namespace
