/*
 * Supplies the release key text: the environment variable if a test build finds one, otherwise the
 * build setting.
 */
#include "updates/release_key.hpp"

#include "korvel/build_settings.hpp"

#include <cstdlib>

namespace korvel::updates {

std::string release_key_text() {
#ifdef KORVEL_TEST_HOOKS
    if (const char* key = std::getenv(kTestReleaseKeyVariable)) return key;
#endif
    return std::string(settings::kReleasePublicKey);
}

} // namespace korvel::updates
