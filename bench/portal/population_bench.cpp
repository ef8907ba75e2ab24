// The strict population reader beside Boost.JSON's value parse of the same 512 KiB answer of 4 096 readings, in
// one run: the "ratio" counter is strict time over value-parse time. Boost.JSON comes optimised from its package,
// so compare in the release build (build/release/bench/portal/population_bench); at -O0 the reader alone is slow.
#include "portal/population_reader.hpp"

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <chrono>
#include <string>

namespace {

std::string answer_of_512_kib() {
    std::string readings;
    for (int i = 0; i < 4096; ++i) {
        const int minute = i % 60;
        readings += std::string(i ? "," : "") + R"({"timestamp":"2026-12-)" + std::to_string(10 + i / 1440) + "T" +
                    (i / 60 % 24 < 10 ? "0" : "") + std::to_string(i / 60 % 24) + ":" + (minute < 10 ? "0" : "") +
                    std::to_string(minute) + R"(:00+03:00","players":)" + std::to_string(100 + i % 900) +
                    R"(,"note":")" + std::string(60, 'x') + R"("})";
    }
    std::string body = R"({"server":{"serverId":2,"name":"Korvel | Юг"},"chartData":[)" + readings + "]}";
    body.resize(512 * 1024, ' ');
    return body;
}

void BM_PopulationReaderBesideValueParse(benchmark::State& state) {
    const std::string body = answer_of_512_kib();
    double strict_total = 0;
    double value_total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto read = korvel::portal::read_response(body);
        auto samples = korvel::portal::samples_from(read->readings);
        benchmark::DoNotOptimize(samples);
        const auto t1 = std::chrono::steady_clock::now();
        auto value = boost::json::parse(body);
        benchmark::DoNotOptimize(value);
        const auto t2 = std::chrono::steady_clock::now();
        const double strict = std::chrono::duration<double>(t1 - t0).count();
        strict_total += strict;
        value_total += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(strict);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.counters["value_parse_ms"] = value_total * 1000 / static_cast<double>(state.iterations());
    state.counters["ratio"] = value_total > 0 ? strict_total / value_total : 0;
}
BENCHMARK(BM_PopulationReaderBesideValueParse)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
