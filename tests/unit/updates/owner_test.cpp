#include "updates/owner.hpp"

#include "platform/testing/fakes.hpp"

#include <gtest/gtest.h>

namespace korvel::updates {
namespace {

TEST(UpdatesOwner, RegistersEveryUpdateMessageTheHandoverAndTheHandshakeValues) {
    platform::testing::FakeServices fakes;
    platform::Services services = fakes.services();
    const std::vector<std::string> arguments{"Korvel-Launcher.exe"};
    const app::RunMode mode;
    app::Owners owners;
    register_owner(owners, app::CoreServices{services, arguments, mode});
    for (const char* word : {"history", "watchReleases", "stopReleases", "recover", "integrity"})
        EXPECT_NE(owners.messages.word(word), nullptr) << word;
    for (const char* prefix : {"install:", "installAfter:", "cancelDownload:"})
        EXPECT_NE(owners.messages.prefix(prefix), nullptr) << prefix;
    ASSERT_TRUE(owners.restart.pending);
    EXPECT_FALSE(owners.restart.pending());
    ASSERT_TRUE(owners.handshake.previous_patch);
    EXPECT_EQ(owners.handshake.previous_patch(), "0.8.34");
    EXPECT_TRUE(owners.threads.start_release_watch);
    ASSERT_TRUE(owners.handshake.release_notes);
    const std::string notes = owners.handshake.release_notes();
    EXPECT_TRUE(notes.starts_with("Korvel Launcher 0.8.35 · ")) << notes;
    EXPECT_NE(notes.find("\n\n## Добавлено\n- "), std::string::npos);
    EXPECT_NE(notes.find("\n## Изменено\n- "), std::string::npos);
}

} // namespace
} // namespace korvel::updates
