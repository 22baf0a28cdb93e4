// The client's start-up as it really runs: init from the shipped example
// installation, configure log4cxx from the generated file, log.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <log4cxx/logmanager.h>

#include "Base/Log.h"
#include "Fixture.h"

// log4cxx 1.0 frees the private data of the size-based rolling appender's
// FixedWindowRollingPolicy through its base type, which AddressSanitizer
// reports as a new/delete size mismatch when the appender goes. That check
// cannot be suppressed per library, so this binary, which holds nothing but
// the log4cxx client check, turns it off.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "new_delete_type_mismatch=0";
}

namespace userdata_test {
namespace {

class LogClient : public UserDataTest {
 protected:
  void SetUp() override {
    UserDataTest::SetUp();
    MakeDirs(app() + "maintain");
    for (const char* f : {"log4cxx.properties.benchmark", "Setup.xml.benchmark"}) {
      std::filesystem::copy_file(std::string(CML_EXAMPLES_DIR) + "maintain/" + f, app() + "maintain/" + f);
    }
  }

  // The appenders close their files, so that the directory can go (Windows
  // removes no open file).
  void TearDown() override {
    log4cxx::LogManager::resetConfiguration();
    UserDataTest::TearDown();
  }

  static Base::details::CLog& Log() { return Base::CSingleton<Base::details::CLog>::Instance(); }
  static log4cxx::spi::LocationInfo Here() {
    return log4cxx::spi::LocationInfo(__FILE__, "LogClientTest.cpp", __func__, __LINE__);
  }
};

TEST_F(LogClient, RecordsLandInTheComponentLogDirectory) {
  ASSERT_TRUE(Udp().init(app(), "Client", -1, -1));
  EXPECT_EQ(root(), Udp().rootPath());  // the example's values: brand 0, product 0
  ASSERT_TRUE(Log().Configure(Udp().logPropertiesPath()));

  Log().Info(std::string(), "camera 7 connected", Here());
  Log().Error(std::string(), "camera 9 lost", Here());

  const std::string all = ReadFile(root() + "Log/Client/Client.txt");
  const std::string errors = ReadFile(root() + "Log/Client/Client.Error.txt");
  EXPECT_NE(std::string::npos, all.find("camera 7 connected")) << all;
  EXPECT_NE(std::string::npos, all.find("camera 9 lost")) << all;
  EXPECT_NE(std::string::npos, errors.find("camera 9 lost")) << errors;
  EXPECT_EQ(std::string::npos, errors.find("camera 7 connected")) << errors;
  EXPECT_NE(std::string::npos, all.find("LogClientTest.cpp")) << all;  // location kept
}

}  // namespace
}  // namespace userdata_test
