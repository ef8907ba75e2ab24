#include "updates/release_key.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace korvel::updates {
namespace {

TEST(ReleaseKeyWithoutHooks, IgnoresTheTestKeyVariable) {
    setenv(kTestReleaseKeyVariable, "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE", 1);
    // The build's own setting, which defaults to empty: then no release verifies.
    EXPECT_EQ(release_key_text(), "");
    unsetenv(kTestReleaseKeyVariable);
}

} // namespace
} // namespace korvel::updates
