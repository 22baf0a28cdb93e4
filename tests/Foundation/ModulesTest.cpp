// Two modules loaded privately (RTLD_LOCAL) must reach the same singleton
// as the executable: the instance and its statics live only in the library.
#include <string>

#include <gtest/gtest.h>

#include "UserDataPath/UserDataPath.h"
#include "support/Platform.h"

namespace {

using Getter = void* (*)();

void* Load(const std::string& path, const char* symbol) {
  std::string error;
  Getter get = reinterpret_cast<Getter>(testing_support::LoadModuleSymbol(path, symbol, &error));
  EXPECT_NE(nullptr, get) << error;
  return get ? get() : nullptr;
}

TEST(Modules, ShareOneInstancePerProcess) {
  void* a = Load(CML_MODULE_A, "user_data_path_of_a");
  void* b = Load(CML_MODULE_B, "user_data_path_of_b");
  void* mine = &Base::CSingleton<comm_methodlib::CUserDataPath>::Instance();
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(mine, a);
  EXPECT_EQ(mine, b);
}

}  // namespace
