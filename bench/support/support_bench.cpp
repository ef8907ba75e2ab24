// Throughput of the helpers on the hot paths: hashing downloads and cache keys, reading large JSON feeds,
// and handing short tasks to the blocking pool.
#include "support/blocking_pool.hpp"
#include "support/hash.hpp"
#include "support/json.hpp"
#include "support/time.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

std::string random_bytes(std::size_t n) {
    std::mt19937 random(1);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(random());
    return out;
}

void BM_Sha256(benchmark::State& state) {
    const std::string data = random_bytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(korvel::hash::sha256(data));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sha256)->Arg(64)->Arg(64 << 10)->Arg(1 << 20);

// About 1 MiB shaped like a feed copy: many small objects with texts and numbers.
std::string feed_document() {
    std::string text = "[{\"patches\":[";
    for (int i = 0; text.size() < (1u << 20); ++i) {
        if (i > 0) text += ',';
        text += R"({"id":"p-)" + std::to_string(100000 + i) +
                R"(","date":"2026-12-01","title":"Исправлены ошибки подключения","lines":["Изменения",)"
                R"("- Улучшена стабильность","- Обновлены тексты"],"count":2})";
    }
    text += "]},{}]";
    return text;
}

void BM_JsonParseFeed(benchmark::State& state) {
    const std::string text = feed_document();
    for (auto _ : state) {
        auto parsed = korvel::json::parse(text);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_JsonParseFeed);

void BM_JsonStringifyFeed(benchmark::State& state) {
    const auto value = korvel::json::parse(feed_document()).value();
    for (auto _ : state) benchmark::DoNotOptimize(korvel::json::stringify(value));
}
BENCHMARK(BM_JsonStringifyFeed);

void BM_Rfc3339Parse(benchmark::State& state) {
    for (auto _ : state) {
        auto dt = korvel::datetime::parse_rfc3339("2026-12-01T10:20:30.123456+03:00");
        benchmark::DoNotOptimize(dt);
    }
}
BENCHMARK(BM_Rfc3339Parse);

void BM_BlockingPoolRoundTrip(benchmark::State& state) {
    korvel::BlockingPool pool;
    for (auto _ : state) pool.run([] { return 1; }).get();
    // One caller waiting on each task should keep one thread busy, not grow the pool.
    state.counters["threads"] = static_cast<double>(pool.thread_count());
}
BENCHMARK(BM_BlockingPoolRoundTrip);

} // namespace
