/*
 * Checks what register_owner adds to an empty set of owners: message words, the release watch and
 * the release notes for the handshake. Looking up an unregistered word or prefix gives null, which
 * is how the install messages are shown to be absent.
 */
#include "updates/owner.hpp"

#include "platform/testing/fakes.hpp"

#include <gtest/gtest.h>

namespace korvel::updates {
namespace {

TEST(UpdatesOwner, RegistersTheCheckAndWatchMessagesButNoInstallYet) {
    platform::testing::FakeServices fakes;
    platform::Services services = fakes.services();
    const std::vector<std::string> arguments{"Korvel-Launcher.exe"};
    const app::RunMode mode;
    app::Owners owners;
    register_owner(owners, app::CoreServices{services, arguments, mode});
    for (const char* word : {"history", "watchReleases", "stopReleases"})
        EXPECT_NE(owners.messages.word(word), nullptr) << word;
    for (const char* prefix : {"install:", "installAfter:", "cancelDownload:"})
        EXPECT_EQ(owners.messages.prefix(prefix), nullptr) << prefix;
    EXPECT_TRUE(owners.threads.start_release_watch);
    // ASSERT stops here if the function is unset, because the next line calls it.
    ASSERT_TRUE(owners.handshake.release_notes);
    const std::string notes = owners.handshake.release_notes();
    // This version must move together with the program's own.
    EXPECT_TRUE(notes.starts_with("Korvel Launcher 0.8.35 · ")) << notes;
    EXPECT_NE(notes.find("\n\n## Добавлено\n- "), std::string::npos);
    EXPECT_NE(notes.find("\n## Изменено\n- "), std::string::npos);
}

} // namespace
} // namespace korvel::updates
