// The lookup over small movies that each show one case or one fault.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "quorral/Sources/App/quorral.h"
#include "tests/quorral/fixtures.h"
#include "tests/quorral/temp_dir.h"

namespace {

class LookupTest : public testing::TestWithParam<LookupCase> {};

TEST_P(LookupTest, GivesFirstUsableFrameNumber) {
  const TempDir dir;
  // An empty frame must meet an empty result: a lookup that gives 0 for an unusable movie fails
  // here, since 0 is itself a frame number.
  EXPECT_EQ(quorral(dir.Write(GetParam().name + ".mov", GetParam().file)), GetParam().frame);
}

// The case name becomes part of the test's name, so names must be unique and hold only letters,
// digits and underscores; gtest refuses others.
INSTANTIATE_TEST_SUITE_P(Movies, LookupTest, testing::ValuesIn(LookupCases()),
                         [](const testing::TestParamInfo<LookupCase>& param_info) { return param_info.param.name; });

class CostlyLookupTest : public testing::TestWithParam<CostlyCase> {};

TEST_P(CostlyLookupTest, GivesUpOnlyOnTooMuchWork) {
  const TempDir dir;
  EXPECT_EQ(quorral(dir.Write(GetParam().name + ".mov", GetParam().make())), GetParam().frame);
}

INSTANTIATE_TEST_SUITE_P(Movies, CostlyLookupTest, testing::ValuesIn(CostlyCases()),
                         [](const testing::TestParamInfo<CostlyCase>& param_info) { return param_info.param.name; });

TEST(LookupPathTest, PathsWithoutRegularFileGiveNone) {
  const TempDir dir;
  const std::filesystem::path fifo = dir.path() / "fifo";
  // Without this check a failed mkfifo would leave a missing path, and the case would pass without
  // testing a FIFO.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO without writer must not block the lookup.
  for (const std::filesystem::path& path :
       {dir.path() / "missing.mov", dir.path(), fifo, std::filesystem::path("/dev/zero"), std::filesystem::path("")}) {
    EXPECT_EQ(quorral(path), std::nullopt) << path;
  }
}

}  // namespace
