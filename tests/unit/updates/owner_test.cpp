/*
 * Runs the updates owner against fake platform and host objects. One test lets `register_owner`
 * fill an empty `Owners` and then looks up the messages and calls the callbacks it left there. The
 * other builds a real `Frame` over a fake host, takes the exit callback from `update_context`, and
 * follows the exit from the leaving event to the exit code.
 */
#include "updates/owner.hpp"

#include "app/frame.hpp"
#include "app/window_tray.hpp"
#include "host/testing/fake_host.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/update_files_fake.hpp"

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
    // Each callback is asserted to be set before it is called, so a missing registration ends the
    // test at this point with a clear failure.
    ASSERT_TRUE(owners.restart.pending);
    EXPECT_FALSE(owners.restart.pending());
    ASSERT_TRUE(owners.handshake.previous_patch);
    // The previous patch is one step below the version that heads the release notes further down,
    // 0.8.35.
    EXPECT_EQ(owners.handshake.previous_patch(), "0.8.34");
    EXPECT_TRUE(owners.threads.start_release_watch);
    ASSERT_TRUE(owners.handshake.release_notes);
    const std::string notes = owners.handshake.release_notes();
    EXPECT_TRUE(notes.starts_with("Korvel Launcher 0.8.35 · ")) << notes;
    // The first section follows a blank line, and each heading is followed directly by a list
    // item.
    EXPECT_NE(notes.find("\n\n## Добавлено\n- "), std::string::npos);
    EXPECT_NE(notes.find("\n## Изменено\n- "), std::string::npos);
}

// The restart after an installed update is a way out like any other: the page saves the live session first.
TEST(UpdatesOwner, TheRestartHandOverLetsThePageSaveBeforeTheEnd) {
    platform::testing::FakeServices fakes;
    host::testing::FakeApplication host;
    app::State state{app::StartupFlags{}};
    const app::Owners owners;
    const std::vector<std::string> arguments{"Korvel-Launcher.exe"};
    // The task runner calls each task at once on the calling thread, so the test needs no waiting
    // for work handed to it.
    app::Frame frame(state, owners, host, fakes.services(), app::RunMode::from_arguments(arguments), arguments,
                     [](std::function<void()> task) { task(); }, std::filesystem::temp_directory_path());
    host::WindowOptions window;
    window.label = "main";
    ASSERT_TRUE(host.create_window(window));
    platform::testing::ScriptedUpdateFiles files;
    UpdateContext context = update_context(frame, files);
    ASSERT_TRUE(context.request_exit);
    context.request_exit(0);
    // Right after the request there is just the leaving event and no exit code; the code 0 passed
    // to the request shows up only once the host is drained.
    ASSERT_EQ(host.events().size(), 1u);
    EXPECT_EQ(host.events()[0].name, app::kLeavingEvent);
    EXPECT_FALSE(host.exit_code());
    host.drain();
    EXPECT_EQ(host.exit_code(), 0);
}

} // namespace
} // namespace korvel::updates
