// The stand-in installer's work for the files a test runs on: the named items of the
// build's installer list placed and registered under the test's machine root.
#pragma once

#include <ptxsetup/setup.h>
#include <ptxtest/build_file.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace engine_test {

inline void InstallBuiltItems(const std::set<std::u16string>& names) {
  std::ifstream manifest(ptxtest::BuildFile(PTX_SETUP_MANIFEST));
  auto items = ptxsetup::ReadManifest(manifest);
  ASSERT_TRUE(items.has_value());
  std::erase_if(*items, [&](const ptxsetup::Item& item) { return names.count(item.name) == 0; });
  ASSERT_EQ(items->size(), names.size());
  EXPECT_EQ(ptxsetup::Install(*items, {}), std::vector<std::string>{});
}

}  // namespace engine_test
