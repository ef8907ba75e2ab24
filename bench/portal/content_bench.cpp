// The developer blog reader on a 12 MiB wiki page beside Boost.JSON parsing the same chunk strings, and the article
// steps on a 12 MiB tag- and entity-dense body beside one plain pass over its bytes. Each benchmark times both in
// the same run and reports "floor_ratio" (reader time / floor time). Run by hand:
// build/<preset>/bench/portal/content_bench.
#include "fixtures/server/dev_blog_site.hpp"
#include "portal/article_text.hpp"
#include "portal/dev_blog.hpp"

#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

namespace {

using namespace korvel;
using Clock = std::chrono::steady_clock;

// A lower bound: both generated inputs stop growing at the first size that reaches it.
constexpr std::size_t kPageSize = 12 * 1024 * 1024;
constexpr std::string_view kMarker = "self.__next_f.push([1,";

// Repeats the fixture notes under new ids until the rendered page is large enough. Rendering
// happens only every eighth round, since it goes over all notes so far; page stays empty until
// round 8, and the result may overshoot by several rounds of notes.
std::string big_blog_page() {
    auto notes = fixtures::dev_blog_notes();
    const auto base = notes;
    std::string page;
    for (unsigned round = 1; page.size() < kPageSize; ++round) {
        for (auto note : base) {
            // Keeps the first 16 characters and adds eight digits, so ids keep one length and
            // differ between rounds: round 1 ends in 10000001, round 2 in 10000002.
            note.id = note.id.substr(0, 16) + std::to_string(10'000'000 + round).substr(0, 8);
            notes.push_back(std::move(note));
        }
        if (round % 8 == 0) page = fixtures::dev_blog_page(fixtures::dev_blog_stream(notes), 5);
    }
    return page;
}

// The JSON string literal after every chunk marker, as the floor parses them.
std::vector<std::string_view> chunk_strings(std::string_view page) {
    std::vector<std::string_view> out;
    // The next search starts at the end of the current chunk, so a marker inside a chunk's own
    // text is not taken for a new one. The results are views into page, which must outlive them.
    for (std::size_t at = page.find(kMarker); at != std::string_view::npos;) {
        const std::size_t start = at + kMarker.size();
        const std::size_t end = page.find("])</script>", start);
        out.push_back(page.substr(start, end - start));
        at = page.find(kMarker, end);
    }
    return out;
}

void BM_DevBlogReader12MiB(benchmark::State& state) {
    const std::string page = big_blog_page();
    const auto strings = chunk_strings(page);
    double reader = 0, floor = 0;
    for (auto _ : state) {
        // A new state for each pass, built before the clock starts, keeps earlier passes from
        // influencing this one.
        app::State app_state{app::StartupFlags{}};
        const auto t0 = Clock::now();
        auto result = portal::read_dev_blog(page, app_state);
        const auto t1 = Clock::now();
        std::size_t decoded = 0;
        for (const auto piece : strings) decoded += boost::json::parse(piece).as_string().size();
        const auto t2 = Clock::now();
        // Checked after t2, so neither timed span includes it.
        if (!result) state.SkipWithError("reader failed");
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(decoded);
        reader += std::chrono::duration<double>(t1 - t0).count();
        floor += std::chrono::duration<double>(t2 - t1).count();
        // Only the reader's time is reported as the benchmark's time; the floor shows up solely in
        // the ratio.
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
    // Divides the totals over all passes: 0.30 s of reading against 0.10 s of parsing gives 3.
    state.counters["floor_ratio"] = reader / floor;
    state.counters["page_bytes"] = static_cast<double>(page.size());
}
BENCHMARK(BM_DevBlogReader12MiB)->UseManualTime()->Unit(benchmark::kMillisecond);

// The piece mixes upper and lower case tags, named, decimal and hexadecimal entities, a name that
// merely begins like a known entity (&notit;), and multi-byte Cyrillic text, so the slow paths are
// met throughout the body.
std::string dense_body() {
    const std::string piece = "<p>Снег&nbsp;и&nbsp;лёд &mdash; <B>гонки</B>&#8230;<br/>скидки 30&#x25;</P>"
                              "<ul><li>&laquo;Север&raquo;</li><LI>&amp;&lt;&gt;&notit;</LI></ul><div><span>"
                              "x</span></DIV><iframe title=\"v\" src=\"/local\"></iframe>";
    std::string body;
    // The loop ends less than one piece beyond kPageSize, so this one allocation is enough.
    body.reserve(kPageSize + piece.size());
    while (body.size() < kPageSize) body += piece;
    return body;
}

void BM_ArticleSteps12MiB(benchmark::State& state) {
    const std::string body = dense_body();
    double steps = 0, floor = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto lines = portal::article_lines(body, 300);
        auto video = portal::find_video_id(body);
        const auto t1 = Clock::now();
        // The 64-bit start value sets the type of the sum: 12 MiB of bytes can reach about 3.2
        // billion, too much for a signed 32-bit int. The cast keeps bytes above 127 from counting
        // as negative where char is signed.
        const auto sum = std::accumulate(body.begin(), body.end(), std::uint64_t{0},
                                         [](std::uint64_t s, char c) { return s + static_cast<unsigned char>(c); });
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(lines);
        benchmark::DoNotOptimize(video);
        benchmark::DoNotOptimize(sum);
        steps += std::chrono::duration<double>(t1 - t0).count();
        floor += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.counters["floor_ratio"] = steps / floor;
}
// Without UseManualTime the library would ignore SetIterationTime and report the whole loop body,
// floor included.
BENCHMARK(BM_ArticleSteps12MiB)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
