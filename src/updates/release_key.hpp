#pragma once
// The release public key the build carries. Test builds also read KORVEL_TEST_RELEASE_KEY, so tests can sign
// fixture releases with a key made at run time; builds without test hooks never look at it.
#include <string>

namespace korvel::updates {

inline constexpr const char* kTestReleaseKeyVariable = "KORVEL_TEST_RELEASE_KEY";

[[nodiscard]] std::string release_key_text();

} // namespace korvel::updates
