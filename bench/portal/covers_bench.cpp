// The covers scheme's answer for cached images of 100 KiB and 5 MiB, with one and with 16 callers at once, beside
// reading the same files with the bounded reader in the same run. Run by hand:
// build/<preset>/bench/portal/covers_bench.
#include "korvel/build_settings.hpp"
#include "platform/bounded_read.hpp"
#include "portal/covers.hpp"
#include "support/hash.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

namespace {

using namespace korvel;
namespace fs = std::filesystem;

struct CachedImage {
    std::string query;
    std::string path;
};

const fs::path& cache_folder() {
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "korvel-covers-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(cache_folder(), ignored);
        });
        return fs::path(pattern);
    }();
    return folder;
}

const portal::Cache& cache() {
    static const portal::Cache instance([] { return cache_folder(); }, false, 1);
    return instance;
}

// A JPEG-headed file of `size` bytes in the cache, as a download would have left it; one per caller.
CachedImage cached_image(std::size_t size, int caller) {
    const std::string url = "https://" + std::string(settings::kImagesHost) + "/images/news/bench-" +
                            std::to_string(size) + "-" + std::to_string(caller) + ".jpg";
    const fs::path path = cache().root() / (hash::sha256_hex(url) + ".img");
    static std::mutex lock;
    std::lock_guard guard(lock);
    if (!fs::exists(path)) {
        fs::create_directories(path.parent_path());
        std::string bytes("\xFF\xD8\xFF\xE0", 4);
        bytes.resize(size, 'x');
        std::ofstream(path, std::ios::binary) << bytes;
    }
    return {"src=" + url, path.string()};
}

// "served" is the share answered 200; a 404 would send the page to the network for an image it has on disk. Hits
// are served before the six-download limit is asked, so it stays 1 with 16 callers at once.
void BM_CoversCacheHit(benchmark::State& state) {
    const auto image = cached_image(static_cast<std::size_t>(state.range(0)), state.thread_index());
    std::int64_t served = 0;
    for (auto _ : state) {
        auto answer = portal::image_response(cache(), image.query);
        served += answer.status == 200;
        benchmark::DoNotOptimize(answer);
    }
    state.SetBytesProcessed(served * state.range(0));
    state.counters["served"] = benchmark::Counter(static_cast<double>(served) / static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_CoversCacheHit)->Arg(100 * 1024)->Arg(5 * 1024 * 1024)->Threads(1)->Threads(16)->UseRealTime();

void BM_ReadSameFile(benchmark::State& state) {
    const auto image = cached_image(static_cast<std::size_t>(state.range(0)), state.thread_index());
    for (auto _ : state) {
        auto bytes = platform::read_regular_file(image.path, portal::kImageLimit);
        if (!bytes) state.SkipWithError("not read");
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ReadSameFile)->Arg(100 * 1024)->Arg(5 * 1024 * 1024)->Threads(1)->Threads(16)->UseRealTime();

} // namespace
