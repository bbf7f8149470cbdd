/*
 * Tests instanceName. It keeps the plain application id when the data folder is the default one,
 * ignoring a trailing slash. For any other folder it appends ".d" and 16 hex digits derived from
 * that folder, always the same for the same folder.
 */
#include "core/instance.h"

#include <gtest/gtest.h>

namespace tolven {
namespace {

TEST(Instance, OneNamePerDataFolder) {
  const std::string plain = instanceName("app.tolven.desktop", "/home/u/.local/share", "/home/u/.local/share");
  EXPECT_EQ(plain, "app.tolven.desktop");
  EXPECT_EQ(instanceName("app.tolven.desktop", "/home/u/.local/share/", "/home/u/.local/share"), plain);

  const std::string a = instanceName("app.tolven.desktop", "/tmp/tolven-e2e-a/data", "/home/u/.local/share");
  const std::string b = instanceName("app.tolven.desktop", "/tmp/tolven-e2e-b/data", "/home/u/.local/share");
  EXPECT_NE(a, plain);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, instanceName("app.tolven.desktop", "/tmp/tolven-e2e-a/data", "/home/u/.local/share")) << "stable";
  // A valid bus name: dot-separated elements of letters, digits and "_", none starting with a digit.
  EXPECT_TRUE(a.rfind("app.tolven.desktop.d", 0) == 0) << a;
  EXPECT_EQ(a.size(), std::string("app.tolven.desktop.d").size() + 16) << a;
  // 20 is the length of "app.tolven.desktop.d", so the check starts at the first hex digit.
  for (const char c : a.substr(20)) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c))) << a;
}

}  // namespace
}  // namespace tolven
