import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { apiRange, chartHint, chartRuns, chartSeries, chartStep, periods } from "../../ui/domain/populationChart.js";

const minute = 60000;
const hour = 60 * minute;
const at = (y, m, d, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime();

describe("population chart", () => {
    test("periods and ranges: today and 24 hours share one range", () => {
        assert.deepEqual(periods.map((p) => p.label), ["Сегодня", "24 часа", "7 дней", "30 дней"]);
        assert.deepEqual(periods.map((p) => apiRange(p.key)), ["24h", "24h", "7d", "30d"]);
    });

    test("axis step examples", () => {
        const cases = [[0, 1], [5, 2], [100, 30], [1000, 300], [3, 1], [NaN, 1]];
        for (const [peak, step] of cases) assert.equal(chartStep(peak), step, String(peak));
        assert.equal(4 * chartStep(0), 4);
        assert.equal(4 * chartStep(100), 120);
    });

    test("series: spans, remote replacing local, local fallback when nothing lies in the span", () => {
        const now = at(2026, 12, 20, 15, 0);
        const local = [{ time: now - 10 * minute, counts: { server1: 40 } }, { time: now - 4 * minute, counts: { server1: 44 } }];
        const remote = [
            { time: now - 2 * hour, players: 100 },
            { time: now - hour, players: 120 },
            { time: now - hour + 1, players: 1.5 },
            { time: now + hour, players: 5 },
        ];
        const today = chartSeries("today", now, remote, local, "server1");
        assert.equal(today.start, at(2026, 12, 20));
        assert.equal(today.end, at(2026, 12, 21));
        assert.equal(today.external, true);
        assert.deepEqual(today.points.map((p) => p.players), [100, 120]);
        assert.equal(today.interval, 15 * minute);
        assert.equal(today.peak, 120);
        assert.equal(today.average, 110);
        assert.deepEqual(today.ticks.map((t) => t.label), ["00:00", "06:00", "12:00", "18:00", "00:00"]);

        const yesterday = [{ time: at(2026, 12, 19, 23, 0), players: 7 }];
        const fallback = chartSeries("today", now, yesterday, local, "server1");
        assert.equal(fallback.external, false);
        assert.deepEqual(fallback.points.map((p) => p.players), [40, 44]);
        assert.equal(fallback.interval, 2 * minute);
        assert.equal(chartSeries("24h", now, yesterday, [], "server1").external, true);

        const week = chartSeries("7d", now, [], [], "server1");
        assert.equal(week.end - week.start, 7 * 24 * hour);
        assert.equal(week.peak, null);
        assert.equal(week.ticks.length, 5);
        assert.match(week.ticks[0].label, /^\d\d\.\d\d$/);
        assert.match(chartSeries("24h", now, [], [], "x").ticks[0].label, /^\d\d:\d\d$/);
    });

    test("runs: a gap over 1.6 intervals breaks one, a lone point is a dot", () => {
        const points = [0, 15, 30, 60, 100, 115].map((m) => ({ time: m * minute, players: 1 }));
        const runs = chartRuns(points, 15 * minute);
        assert.deepEqual(runs.map((run) => run.length), [3, 1, 2]);
        assert.deepEqual(chartRuns(points.slice(0, 2), 9 * minute).map((run) => run.length), [1, 1]);
    });

    test("hints: hour not reached, no data yet, nearest point within one interval", () => {
        const now = at(2026, 12, 20, 15, 20);
        const series = chartSeries("today", now, [
            { time: at(2026, 12, 20, 14, 0), players: 10 },
            { time: at(2026, 12, 20, 14, 30), players: 20 },
        ], [], "s");
        assert.deepEqual(chartHint(series, at(2026, 12, 20, 17, 0)), { at: at(2026, 12, 20, 17, 0), label: "17:00 – 18:00", note: "Час ещё не наступил" });
        assert.equal(chartHint(series, at(2026, 12, 20, 15, 40)).note, "Пока нет данных");
        const hint = chartHint(series, at(2026, 12, 20, 14, 15));
        assert.equal(hint.point.players, 10, "on equal distance the earlier point wins");
        assert.equal(hint.label, "14:00 – 15:00");
        assert.equal(hint.time, "14:00");
        assert.equal(chartHint(series, at(2026, 12, 20, 10, 0)).note, "Нет данных");
        const month = chartSeries("30d", now, [{ time: now - 24 * hour, players: 3 }], [], "s");
        const monthly = chartHint(month, now + hour);
        assert.equal(monthly.time, "");
        assert.match(monthly.label, /^\d\d\.\d\d$/);
    });
});
