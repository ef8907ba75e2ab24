// The product's registration fills every seam of the frame: an owner left out fails here instead of becoming a
// step the frame skips. (The frame itself still checks each seam, since its own tests leave some empty.)
#include "app/message_grammar.hpp"
#include "app/owners.hpp"
#include "core/core_start.hpp"
#include "platform/testing/fakes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace korvel {
namespace {

// Runs the registration once on an empty set of owners, then checks the result in two passes: a
// table of named seams, and a lookup of each message prefix.
TEST(OwnerRegistration, FillsEverySeamOfTheFrame) {
    platform::testing::FakeServices fakes;
    platform::Services services = fakes.services();
    // The program name alone, so the run mode is derived from a start without any flags.
    const std::vector<std::string> arguments{"Korvel-Launcher.exe"};
    const auto mode = app::RunMode::from_arguments(arguments);
    app::Owners owners;
    core::register_owners(owners, app::CoreServices{services, arguments, mode});

    // Each row pairs a seam's name with whether it is set. The conversion to bool only asks
    // whether something was assigned and calls nothing, so no owner does its work here. The last
    // row differs: it calls launch() and checks the pointer it returns. The table is written by
    // hand, so a seam added to the owners stays unchecked until it gets a row.
    const std::vector<std::pair<const char*, bool>> seams{
        {"context.build", bool(owners.context.build)},
        {"context.brand", bool(owners.context.brand)},
        {"terms.allowed_before_acceptance", bool(owners.terms.allowed_before_acceptance)},
        {"terms.load_terms_accepted", bool(owners.terms.load_terms_accepted)},
        {"restart.pending", bool(owners.restart.pending)},
        {"restart.signal", bool(owners.restart.signal)},
        {"reporting.init", bool(owners.reporting.init)},
        {"reporting.enabled", bool(owners.reporting.enabled)},
        {"reporting.record_dispatch_error", bool(owners.reporting.record_dispatch_error)},
        {"reporting.record_unclean_exit", bool(owners.reporting.record_unclean_exit)},
        {"reporting.pending_reports", bool(owners.reporting.pending_reports)},
        {"reporting.record_report", bool(owners.reporting.record_report)},
        {"content.cache_size", bool(owners.content.cache_size)},
        {"crash_guard.startup_guard", bool(owners.crash_guard.startup_guard)},
        {"crash_guard.write_marker", bool(owners.crash_guard.write_marker)},
        {"crash_guard.clear_marker", bool(owners.crash_guard.clear_marker)},
        {"data_root.app_data_dir", bool(owners.data_root.app_data_dir)},
        {"data_root.prepare_webview_profile", bool(owners.data_root.prepare_webview_profile)},
        {"data_root.navigation_filter", bool(owners.data_root.navigation_filter)},
        {"handshake.games", bool(owners.handshake.games)},
        {"handshake.previous_patch", bool(owners.handshake.previous_patch)},
        {"handshake.release_notes", bool(owners.handshake.release_notes)},
        {"handshake.autostart_state", bool(owners.handshake.autostart_state)},
        {"game_status.launch_status", bool(owners.game_status.launch_status)},
        {"threads.start_release_watch", bool(owners.threads.start_release_watch)},
        {"threads.start_game_watch", bool(owners.threads.start_game_watch)},
        {"threads.refresh", bool(owners.threads.refresh)},
        {"commands.agreement", bool(owners.commands.agreement)},
        {"commands.legacy", bool(owners.commands.legacy)},
        {"commands.population", bool(owners.commands.population)},
        {"commands.covers", bool(owners.commands.covers)},
        {"messages.launch", owners.messages.launch() != nullptr},
    };
    // EXPECT rather than ASSERT lets one run name every gap: without restart.signal the test
    // prints "restart.signal is not registered" and goes on to the next row.
    for (const auto& [name, set] : seams) EXPECT_TRUE(set) << name << " is not registered";
    // These come from the grammar's own list, so a prefix added there is checked without an edit
    // here. The handler is looked up but not run.
    for (const auto prefix : app::kMessagePrefixes)
        EXPECT_NE(owners.messages.prefix(prefix), nullptr) << "no owner takes \"" << prefix << "\"";
}

} // namespace
} // namespace korvel
