/*
 * Saves a small JSON summary of the launcher's state to a file the user picks. save_diagnostic
 * checks the request, opens the dialog, and gathers the values only once there is an accepted file
 * name, so a cancelled dialog costs no lookups. diagnostics_summary shapes the values, and
 * write_file_whole, which knows nothing of JSON, puts the bytes on disk.
 */
#include "game/diagnostics.hpp"

#include "app/frame.hpp"
#include "game/game_status.hpp"
#include "game/installations.hpp"
#include "host/application.hpp"
#include "korvel/build_settings.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace korvel::game {
namespace {

bool accepted_flags(std::string_view flags) { return flags == "00" || flags == "01" || flags == "10" || flags == "11"; }

// ASCII case is ignored: "report.JSON" passes, while "report.json5" stops at the length test. A
// file named just ".json" has no extension for std::filesystem and is refused.
bool has_json_extension(const std::filesystem::path& path) {
    const auto extension = path.extension().string();
    if (extension.size() != 5) return false;
    std::string lower;
    for (const char c : extension) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower == ".json";
}

} // namespace

json::object diagnostics_summary(const std::vector<std::string>& editions, bool rage, bool official,
                                 std::string_view flags, std::optional<std::uint64_t> cache_bytes) {
    json::object out;
    out["version"] = settings::kProductVersion;
    json::array list;
    for (const auto& edition : editions) list.emplace_back(edition);
    out["editions"] = std::move(list);
    out["rage"] = rage;
    out["official"] = official;
    // "10" gives offline true and updateFailed false. The size test comes before the indexing, so
    // a shorter text reads as false for both.
    out["offline"] = flags.size() == 2 && flags[0] == '1';
    out["updateFailed"] = flags.size() == 2 && flags[1] == '1';
    // Null means the size is unknown, which keeps it apart from an empty cache of 0 bytes.
    out["cacheBytes"] = cache_bytes ? json::value(*cache_bytes) : json::value(nullptr);
    return out;
}

Result<void> write_file_whole(const std::filesystem::path& path, std::string_view bytes) {
    static std::atomic<unsigned> counter{0};
    // The process id and the counter keep parallel saves apart: the first save of "a.json" in
    // process 812 uses ".a.json.812.0.tmp".
    const auto temporary = path.parent_path() / ("." + path.filename().string() + "." + std::to_string(::getpid()) +
                                                 "." + std::to_string(counter++) + ".tmp");
    // O_CREAT with O_EXCL fails on a name that is already taken, so an existing file or link is
    // not written through.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return fail(std::string(kDiagnosticSaveFailed));
    bool written = true;
    for (std::size_t done = 0; written && done < bytes.size();) {
        // write may take fewer bytes than asked: of 10 bytes it can take 6, and the next turn
        // sends the other 4. A call interrupted by a signal is repeated.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            written = false;
        else
            done += static_cast<std::size_t>(n);
    }
    // fsync and close stand left of the &&, so both run even after a failed write and the
    // descriptor does not leak. Syncing before the rename keeps the final name from pointing at
    // data that is not on disk yet.
    written = ::fsync(fd) == 0 && written;
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return fail(std::string(kDiagnosticSaveFailed));
    }
    return {};
}

Result<void> save_diagnostic(const app::MessageContext& context, std::string_view flags) {
    auto& frame = context.frame;
    if (frame.mode.preview || !accepted_flags(flags)) return fail(std::string(kDiagnosticCondition));

    host::SaveDialog dialog;
    dialog.title = "Сохранить сводку диагностики";
    dialog.file_name = "Korvel-Launcher-diagnostics.json";
    dialog.filters = {{"JSON", {"json"}}};
    auto chosen = frame.app.pick_save_file(std::move(dialog));
    if (!chosen) return std::unexpected(chosen.error());
    // A cancelled dialog is a success without a "diagnosticSaved" event.
    if (!*chosen) return {};
    if (!has_json_extension(**chosen)) return fail(std::string(kDiagnosticWrongExtension));

    const auto games = find_games(frame.platform);
    const auto status = game_status_snapshot(frame.platform, games);
    std::vector<std::string> editions;
    for (const auto& game : games) editions.push_back(game.edition);
    std::optional<std::uint64_t> cache;
    if (frame.owners.content.cache_size)
        if (auto size = frame.owners.content.cache_size()) cache = *size;
    // A key that is absent or not a boolean counts as false.
    const auto* rage = status.if_contains("rage");
    const auto* official = status.if_contains("official");
    const auto summary =
        diagnostics_summary(editions, rage != nullptr && rage->is_bool() && rage->get_bool(),
                            official != nullptr && official->is_bool() && official->get_bool(), flags, cache);
    if (auto written = write_file_whole(**chosen, json::stringify_pretty(summary)); !written) return written;
    app::emit_ostrel(frame.app, {{"diagnosticSaved", true}});
    return {};
}

} // namespace korvel::game
