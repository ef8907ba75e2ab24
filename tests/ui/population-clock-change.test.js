// Days of 23 and 25 hours: local midnight and "today" come from the calendar, never from cutting UTC days.
process.env.TZ = "Europe/Berlin";

import assert from "node:assert/strict";
import { describe, test } from "node:test";

const { hourly, localMidnight, populationStats, sample } = await import("../../ui/domain/population.js");
const { weekdays } = await import("../../ui/domain/serverInsights.js");

const hour = 3600000;
const at = (y, m, d, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime();

describe("clock changes (Europe/Berlin)", () => {
    test("the zone is in effect", () => {
        assert.equal(at(2026, 10, 25, 12) - localMidnight(at(2026, 10, 25, 12)), 13 * hour);
        assert.equal(at(2026, 3, 29, 12) - localMidnight(at(2026, 3, 29, 12)), 11 * hour);
    });

    test("on a 25-hour day the whole of today is kept, more than 24 hours", () => {
        const now = at(2026, 10, 25, 23, 50);
        const midnight = at(2026, 10, 25);
        assert.equal(now - midnight, 24 * hour + 50 * 60000);
        const history = [
            { time: midnight - 1, counts: { server1: 1 } },
            { time: midnight, counts: { server1: 2 } },
            { time: midnight + 10 * 60000, counts: { server1: 3 } },
        ];
        assert.deepEqual(sample(history, [], now).map((row) => row.counts.server1 ?? null), [2, 3, null]);
        assert.deepEqual(populationStats(history, "server1", now), { average: 3, peak: 3, count: 2 });
    });

    test("on a 23-hour day the last 24 hours reach into yesterday", () => {
        const now = at(2026, 3, 29, 0, 30);
        const history = [
            { time: now - 24 * hour, counts: { server1: 1 } },
            { time: now - 24 * hour + 1, counts: { server1: 2 } },
        ];
        assert.deepEqual(sample(history, [], now).map((row) => row.counts.server1 ?? null), [2, null]);
    });

    test("hours of the day are local hours; the repeated hour merges", () => {
        const now = at(2026, 10, 25, 23, 0);
        // 02:30 happens twice on this day: once in summer time, once in winter time.
        const first = Date.UTC(2026, 9, 25, 0, 30);
        const second = Date.UTC(2026, 9, 25, 1, 30);
        assert.equal(new Date(first).getHours(), 2);
        assert.equal(new Date(second).getHours(), 2);
        const hours = hourly([{ time: first, counts: { server1: 10 } }, { time: second, counts: { server1: 20 } }], "server1", now);
        assert.equal(hours[2], 15);
        assert.equal(hours[1], null);
    });

    test("weekday load averages local calendar days", () => {
        // Sunday 25 October 2026 has 25 hours; 23:30 local is still Sunday though UTC says so too late.
        const points = [
            { time: at(2026, 10, 25, 0, 30), players: 100 },
            { time: at(2026, 10, 25, 23, 30), players: 300 },
            { time: at(2026, 10, 26, 0, 30), players: 500 },
            { time: at(2026, 10, 26, 1, 0), players: -1 },
            { time: at(2026, 10, 26, 1, 0), players: 1.5 },
            { time: NaN, players: 5 },
        ];
        const week = weekdays(points, 1000);
        assert.deepEqual(week, [50, null, null, null, null, null, 20]);
        assert.deepEqual(weekdays(points, 0), [null, null, null, null, null, null, null]);
    });
});
