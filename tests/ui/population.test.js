import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
    byFavorite,
    dayAxis,
    elapsed,
    free,
    hourly,
    hourRange,
    localMidnight,
    moveFavorite,
    occupancy,
    pingAge,
    populationStats,
    maxSampleText,
    populationSummary,
    recentChange,
    reorder,
    sample,
} from "../../ui/domain/population.js";

const minute = 60000;
const hour = 60 * minute;
const at = (y, m, d, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime();
const online = (id, players, max = 1000) => ({ id, players, max, online: true });

describe("sample", () => {
    const now = at(2026, 12, 20, 15, 0);

    test("two lists in one 2-minute bucket leave one row, the later one", () => {
        const bucketStart = Math.floor(now / 120000) * 120000;
        const first = sample([], [online("server1", 10)], bucketStart + 1000);
        const second = sample(first, [online("server1", 12)], bucketStart + 90000);
        assert.deepEqual(second, [{ time: bucketStart + 90000, counts: { server1: 12 } }]);
    });

    test("keeps only online servers with a number, and drops rows from the future", () => {
        const history = [{ time: now + 5 * minute, counts: { server1: 1 } }];
        const rows = sample(history, [online("server1", 5), { id: "server2", players: 3, max: 10, online: false }, online("server3", null)], now);
        assert.deepEqual(rows, [{ time: now, counts: { server1: 5 } }]);
    });

    test("with 750 rows stored, a new list drops the oldest", () => {
        const history = Array.from({ length: 750 }, (_, i) => ({ time: now - (750 - i) * minute, counts: { server1: i } }));
        const rows = sample(history, [online("server1", 999)], now);
        assert.equal(rows.length, 750);
        assert.equal(rows[0].counts.server1, 1);
        assert.equal(rows.at(-1).counts.server1, 999);
    });

    test("a list of tens of thousands keeps only the newest rows that fit the storage share", () => {
        const many = Array.from({ length: 40000 }, (_, i) => online("server" + (i + 1), i % 1000));
        let rows = [];
        for (let i = 0; i < 12; i++) rows = sample(rows, many, now - (12 - i) * 3 * minute);
        const text = JSON.stringify(rows).length;
        assert.ok(text <= maxSampleText, `${text} characters stored`);
        assert.ok(rows.length >= 2 && rows.length < 12, `${rows.length} rows`);
        assert.equal(rows.at(-1).time, now - 3 * minute, "the newest list is always kept");
        const times = rows.map((row) => row.time);
        assert.deepEqual(times, [...times].sort((a, b) => a - b), "oldest rows go first");
        // A row that alone is larger than the share is still the latest sample.
        const huge = Array.from({ length: 150000 }, (_, i) => online("server" + (i + 1), 1));
        assert.equal(sample(rows, huge, now).length, 1);
    });

    test("right after midnight the rows still reach back 24 hours", () => {
        const justAfter = at(2026, 12, 21, 0, 10);
        const history = [
            { time: justAfter - 24 * hour, counts: { server1: 1 } },
            { time: justAfter - 24 * hour + 1, counts: { server1: 2 } },
            { time: justAfter - 3 * hour, counts: { server1: 3 } },
        ];
        const rows = sample(history, [], justAfter);
        assert.deepEqual(rows.map((row) => row.counts.server1 ?? null), [2, 3, null]);
    });

    test("damaged rows are skipped, never thrown over", () => {
        const damaged = [null, 7, "x", [], { time: "1" }, { time: now - hour }, { time: now - hour, counts: null }, { time: NaN, counts: {} }, { time: now - hour, counts: { server1: 4 } }];
        assert.deepEqual(sample(damaged, [], now).length, 2);
        assert.deepEqual(sample("not a list", null, now), [{ time: now, counts: {} }]);
    });
});

describe("today's numbers", () => {
    const now = at(2026, 12, 20, 15, 30);
    const history = [
        { time: at(2026, 12, 19, 23, 58), counts: { server1: 900 } },
        { time: at(2026, 12, 20, 0, 0), counts: { server1: 100 } },
        { time: at(2026, 12, 20, 0, 40), counts: { server1: 201 } },
        { time: at(2026, 12, 20, 14, 10), counts: { server1: 500, server2: 3 } },
        { time: at(2026, 12, 20, 15, 30), counts: { server1: "600" } },
        { time: at(2026, 12, 20, 15, 31), counts: { server1: 700 } },
        { time: at(2026, 12, 20, 15, 20), counts: { server1: null } },
    ];

    test("hourly averages per local hour, null where nothing was taken", () => {
        const hours = hourly(history, "server1", now);
        assert.equal(hours.length, 24);
        assert.equal(hours[0], 151);
        assert.equal(hours[14], 500);
        assert.equal(hours[15], null);
        assert.equal(hours.filter((value) => value !== null).length, 2);
    });

    test("stats and summary", () => {
        assert.deepEqual(populationStats(history, "server1", now), { average: 267, peak: 500, count: 3 });
        assert.equal(populationSummary(history, "server1", now), "Сегодня · средний онлайн 267 · пик 500 · замеров 3");
        assert.equal(populationStats(history, "server9", now), null);
        assert.equal(populationSummary([], "server1", now), "Сегодня ещё нет данных");
        assert.equal(populationSummary(null, "server1", now), "Сегодня ещё нет данных");
    });
});

describe("labels", () => {
    test("hour ranges wrap at 24 and the axis has five labels", () => {
        assert.equal(hourRange(0), "00:00 – 01:00");
        assert.equal(hourRange(23), "23:00 – 00:00");
        assert.equal(hourRange(24), "00:00 – 01:00");
        assert.deepEqual([...dayAxis], ["00:00", "06:00", "12:00", "18:00", "00:00"]);
    });

    test("elapsed clock text does not wrap hours", () => {
        const cases = [[0, "00:00:00"], [999, "00:00:00"], [61000, "00:01:01"], [3600000 * 27 + 5000, "27:00:05"], [-5, "00:00:00"], [NaN, "00:00:00"]];
        for (const [ms, text] of cases) assert.equal(elapsed(ms), text, String(ms));
    });

    test("ping age", () => {
        const now = 1_000_000;
        const cases = [[undefined, "Нет замера"], [NaN, "Нет замера"], [now, "0 с назад"], [now - 59999, "59 с назад"], [now - 60000, "1 мин назад"], [now - 185000, "3 мин назад"]];
        for (const [stamp, text] of cases) assert.equal(pingAge(stamp, now), text, String(stamp));
    });
});

describe("server rules", () => {
    test("occupancy", () => {
        const cases = [
            [online("s", 999), { remaining: 1, percent: 99, level: "bad" }],
            [online("s", 1000), { remaining: 0, percent: 100, level: "bad" }],
            [online("s", 1001), { remaining: 0, percent: 100, level: "bad" }],
            [online("s", 800), { remaining: 200, percent: 80, level: "warn" }],
            [online("s", 949), { remaining: 51, percent: 95, level: "bad" }],
            [online("s", 10), { remaining: 990, percent: 1, level: "good" }],
            [{ ...online("s", 10), online: false }, null],
            [online("s", 10, 0), null],
            [online("s", "many"), null],
        ];
        for (const [item, expected] of cases) assert.deepEqual(occupancy(item), expected, JSON.stringify(item));
    });

    test("free places", () => {
        assert.equal(free(online("s", 999)), true);
        assert.equal(free(online("s", 1000)), false);
        assert.equal(free(online("s", 1, 0)), false);
        assert.equal(free({ ...online("s", 1), online: false }), false);
        assert.equal(free(null), false);
    });

    test("the change over 15 minutes uses the nearest row within 2 minutes", () => {
        const now = at(2026, 12, 20, 15, 0);
        const target = now - 15 * minute;
        const rows = [
            { time: target - 3 * minute, counts: { server1: 1 } },
            { time: target - minute, counts: { server1: 100 } },
            { time: target + minute, counts: { server1: 200 } },
            { time: target + 30000, counts: { server2: 5 } },
        ];
        assert.equal(recentChange(rows, "server1", 150, now), 50, "equal distance takes the earlier stored row");
        assert.equal(recentChange(rows, "server2", 2, now), -3);
        assert.equal(recentChange(rows, "server3", 2, now), null);
        assert.equal(recentChange(rows, "server1", undefined, now), null);
        assert.equal(recentChange([{ time: target - 2 * minute - 1, counts: { server1: 1 } }], "server1", 5, now), null);
    });

    test("favourite ordering", () => {
        const servers = ["server1", "server2", "server3", "server4"].map((id) => ({ id }));
        const sorted = [...servers].sort(byFavorite(new Set(["server3", "server1"])));
        assert.deepEqual(sorted.map((s) => s.id), ["server3", "server1", "server2", "server4"]);
        assert.deepEqual(moveFavorite(["a", "b", "c"], "a", "c"), ["c", "b", "a"]);
        assert.deepEqual(moveFavorite(["a", "b"], "a", "x"), ["a", "b"]);
        assert.deepEqual(reorder(["a", "b", "c", "d"], "a", "c"), ["b", "c", "a", "d"]);
        assert.deepEqual(reorder(["a", "b", "c", "d"], "d", "b"), ["a", "d", "b", "c"]);
        assert.deepEqual(reorder(["a", "b"], "a", "a"), ["a", "b"]);
        assert.deepEqual(reorder(["a", "b"], "z", "a"), ["a", "b"]);
    });

    test("local midnight is the day's start", () => {
        assert.equal(localMidnight(at(2026, 12, 20, 15, 31)), at(2026, 12, 20));
    });
});
