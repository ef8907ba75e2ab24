// find_games on a realistic desktop (three Steam libraries, a dozen Epic manifests, Rockstar records, RAGE
// Multiplayer's folder) and one game process scan, beside a bare /proc walk that reads every exe link: the
// scan's floor, since the watch loop scans every one to two and a half seconds for as long as the launcher runs.
#include "game/game_status.hpp"
#include "game/installations.hpp"
#include "platform/services.hpp"
#include "platform/testing/fakes.hpp"
#include "testing/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <filesystem>
#include <unistd.h>

namespace korvel::game {
namespace {

using platform::Hive;
using platform::RegistryValue;

// Stands in for a player's machine: fake services over a temporary folder, filled once by the
// constructor. Several stores name the game, but only two game executables are ever written, and
// that number is what BM_FindGames checks. Add an executable here and the check must change with
// it.
class Desktop {
public:
    Desktop() {
        // Drive letters come first, because both the registry below and host() ask the environment
        // for its drive map. C: and D: point at the c and d folders of the temporary directory.
        environment.variables["KORVEL_DRIVE_C"] = dir / "c";
        environment.variables["KORVEL_DRIVE_D"] = dir / "d";
        environment.variables["LOCALAPPDATA"] = "C:\\Users\\u\\AppData\\Local";
        // Must come before the first set(), which dereferences this pointer.
        registry = platform::make_file_registry(dir / "registry", dir / "autostart", environment.drive_map());
        set(Hive::current_user, "Software\\Valve\\Steam", "SteamPath", "c:/program files (x86)/steam");
        // The library list names the same first folder as SteamPath above, but in different case
        // and with backslashes, so one library is reachable under two spellings.
        write("C:\\Program Files (x86)\\Steam\\steamapps\\libraryfolders.vdf", library_list());
        // Each library claims the game through its manifest, yet only D:\SteamLibrary receives an
        // executable below; the other two have an empty common folder.
        for (const char* library : {"C:\\Program Files (x86)\\Steam", "D:\\SteamLibrary", "D:\\Games\\Steam"}) {
            write(std::string(library) + "\\steamapps\\appmanifest_271590.acf", manifest());
            folder(std::string(library) + "\\steamapps\\common");
        }
        // First of the two executables. RAGE Multiplayer's game_v_path below names this same
        // folder, so it must not add a third game. An empty file is enough here.
        write("D:\\SteamLibrary\\steamapps\\common\\GTAV\\GTA5.exe", "");
        // Gives 1000ABCDEF.item to 1011ABCDEF.item, pointing at D:\Epic\Game0 to D:\Epic\Game11.
        for (int i = 0; i < 12; ++i)
            write("C:\\ProgramData\\Epic\\EpicGamesLauncher\\Data\\Manifests\\" + std::to_string(1000 + i) +
                      "ABCDEF.item",
                  epic_manifest(i));
        // Second executable, in the folder that manifest i = 3 names. The other eleven manifests
        // point at folders that are not created.
        write("D:\\Epic\\Game3\\GTA5_Enhanced.exe", "");
        set(Hive::local_machine, "SOFTWARE\\WOW6432Node\\Rockstar Games\\Grand Theft Auto V", "InstallFolder",
            "D:\\Rockstar\\GTA V");
        set(Hive::current_user, "Software\\RAGE-MP", "game_v_path", "D:\\SteamLibrary\\steamapps\\common\\GTAV");
    }

    platform::Services services() { return {environment, *registry, objects, processes, links}; }

private:
    // Backslashes are doubled twice: once for C++ and once for the file format, so the file holds
    // D:\\SteamLibrary.
    static std::string library_list() {
        std::string out = "\"libraryfolders\"\n{\n";
        int n = 0;
        for (const char* path : {"C:\\\\Program Files (x86)\\\\Steam", "D:\\\\SteamLibrary", "D:\\\\Games\\\\Steam"})
            out += "\t\"" + std::to_string(n++) + "\"\n\t{\n\t\t\"path\"\t\t\"" + path +
                   "\"\n\t\t\"label\"\t\t\"\"\n\t\t\"contentid\"\t\t\"4951786325\"\n\t\t\"totalsize\"\t\t\"0\"\n"
                   "\t\t\"apps\"\n\t\t{\n\t\t\t\"228980\"\t\t\"160127000\"\n\t\t\t\"271590\"\t\t\"95000000000\"\n"
                   "\t\t}\n\t}\n";
        return out + "}\n";
    }
    static std::string manifest() {
        return "\"AppState\"\n{\n\t\"appid\"\t\t\"271590\"\n\t\"Universe\"\t\t\"1\"\n\t\"name\"\t\t\"Grand Theft Auto "
               "V\"\n\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t\"GTAV\"\n\t\"SizeOnDisk\"\t\t\"95000000000\"\n}\n";
    }
    static std::string epic_manifest(int i) {
        // The text opens with a UTF-8 byte order mark, which a reader has to get past before the
        // brace.
        std::string out = "\xEF\xBB\xBF{\n\t\"FormatVersion\": 0,\n\t\"DisplayName\": \"Game " + std::to_string(i) +
                          "\",\n\t\"InstallLocation\": \"D:\\\\Epic\\\\Game" + std::to_string(i) + "\",\n";
        // Filler puts AppName far behind InstallLocation, so a reader that wants both has to go
        // through the forty fields between them.
        for (int k = 0; k < 40; ++k) out += "\t\"Field" + std::to_string(k) + "\": \"value value value\",\n";
        return out + "\t\"AppName\": \"app" + std::to_string(i) + "\"\n}\n";
    }
    void set(Hive hive, std::string_view key, std::string_view name, std::string_view text) {
        (void)registry->create_key(hive, key);
        (void)registry->write_value(hive, key, name, RegistryValue::string(text));
    }
    // An unmapped path becomes an empty string, so fixture paths must stay on C: or D:.
    std::string host(std::string_view path) { return environment.drive_map().to_host(path).value_or(""); }
    void folder(std::string_view path) { std::filesystem::create_directories(host(path)); }
    void write(std::string_view path, const std::string& text) { korvel::testing::write_text(host(path), text); }

    // Declared first so that it is destroyed last: the registry keeps its files inside this
    // folder.
    korvel::testing::TempDir dir;
    platform::testing::FakeEnvironment environment;
    std::unique_ptr<platform::Registry> registry;
    platform::testing::FakeNamedObjects objects;
    platform::testing::FakeProcesses processes;
    platform::testing::FakeLinks links;
};

void BM_FindGames(benchmark::State& state) {
    Desktop desktop;
    const auto services = desktop.services();
    // Runs before the timing loop: a broken fixture gives an error instead of a fast but
    // meaningless figure.
    if (find_games(services).size() != 2) state.SkipWithError("fixture desktop not as expected");
    for (auto _ : state) benchmark::DoNotOptimize(find_games(services));
}
BENCHMARK(BM_FindGames);

void BM_ScanGameProcesses(benchmark::State& state) {
    // Walks the real /proc, so the time depends on what is running on the machine. The lookup
    // answers nothing for every name, so no drive variable from the environment has a say.
    const auto processes =
        platform::make_proc_processes(platform::DriveMap::from_lookup([](std::string_view) { return std::nullopt; }));
    for (auto _ : state) benchmark::DoNotOptimize(scan_game_processes(*processes));
}
BENCHMARK(BM_ScanGameProcesses);

// The least any scan can do: list /proc and read each process's exe link.
void BM_BareProcWalk(benchmark::State& state) {
    char target[4096];
    for (auto _ : state) {
        int seen = 0;
        DIR* dir = ::opendir("/proc");
        while (const dirent* e = ::readdir(dir)) {
            // Process folders begin with a digit; this passes over entries such as self and
            // meminfo.
            if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
            const std::string link = std::string("/proc/") + e->d_name + "/exe";
            // Links that cannot be read, such as those of kernel threads, are not counted.
            // readlink adds no terminator, which is fine because only its return value is used.
            if (::readlink(link.c_str(), target, sizeof(target)) > 0) ++seen;
        }
        ::closedir(dir);
        benchmark::DoNotOptimize(seen);
    }
}
BENCHMARK(BM_BareProcWalk);

} // namespace
} // namespace korvel::game
