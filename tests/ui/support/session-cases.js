// Session and activity cases, run by sessions.test.js once per time zone (each zone in its own node process).
import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";
import { comparePlaytime, playStreak } from "../../../ui/domain/activityInsights.js";
import {
    activityDays,
    calendarMonth,
    duration,
    readHistory,
    recentSessions,
    recordSession,
    resetRecording,
    saveSession,
    serverStats,
    sessionsOn,
    timeSince,
    totals,
    weeklyProgress,
} from "../../../ui/domain/sessions.js";
import { MemoryStorage } from "./memory-storage.js";

const at = (y, m, d, h = 0, min = 0, s = 0) => new Date(y, m - 1, d, h, min, s).getTime();
const minute = 60000;
const history = () => JSON.parse(globalThis.localStorage.getItem("playHistory") ?? "[]");

beforeEach(() => {
    globalThis.localStorage = new MemoryStorage({});
    resetRecording();
});

describe("recording", () => {
    test("statuses every 5 s for 10 minutes make one session, saved at least every 30 s", () => {
        const start = at(2025, 6, 10, 20);
        for (let t = start; t <= start + 10 * minute; t += 5000) {
            recordSession("Enhanced", t, t === start ? "Korvel | Восток" : undefined);
            const saved = history();
            assert.equal(saved.length, 1);
            assert.ok(t - saved[0].end < 30000, "saved within 30 s");
        }
        saveSession();
        assert.deepEqual(history(), [{ start, end: start + 10 * minute, edition: "Enhanced", server: "Korvel | Восток" }]);
    });

    test("a server name a backup could not carry is left out of the session; the site's punctuation stays", () => {
        const start = at(2025, 6, 10, 20);
        for (const [name, kept] of [["Korvel | Север #1 (RP)!", true], ["я".repeat(65), false], ["Юг\u0007", false]]) {
            resetRecording();
            globalThis.localStorage.clear();
            recordSession("Legacy", start, name);
            recordSession("Legacy", start + 5000);
            saveSession();
            assert.equal(history()[0].server, kept ? name : undefined, name);
        }
    });

    const splits = [
        ["a 20-second gap", ["Legacy", 0], ["Legacy", 20000]],
        ["an edition switch", ["Legacy", 0], ["Enhanced", 5000]],
        ["the clock going back", ["Legacy", 0], ["Legacy", -60000]],
    ];
    for (const [name, [firstEdition], [secondEdition, offset]] of splits) {
        test(`${name} splits the session`, () => {
            const base = at(2025, 6, 10, 20);
            recordSession(firstEdition, base);
            recordSession(firstEdition, base + 5000);
            recordSession(secondEdition, base + 5000 + offset);
            saveSession();
            const rows = history();
            assert.equal(rows.length, 2);
            assert.deepEqual(rows[1], { start: base, end: base + 5000, edition: firstEdition });
            assert.equal(rows[0].edition, secondEdition);
        });
    }

    test("the game ending saves and forgets the session", () => {
        recordSession("Legacy", 1000);
        recordSession("Legacy", 6000);
        recordSession("", 11000);
        recordSession("", 16000);
        assert.deepEqual(history(), [{ start: 1000, end: 6000, edition: "Legacy" }]);
    });

    test("damaged rows are dropped and at most 2000 kept, newest first", () => {
        const old = Array.from({ length: 2100 }, (_, i) => ({ start: i, end: i + 1, edition: "Legacy" }));
        globalThis.localStorage.setItem("playHistory", JSON.stringify(["x", null, { end: 0 }, ...old]));
        recordSession("Enhanced", 5_000_000);
        const rows = history();
        assert.equal(rows.length, 2000);
        assert.deepEqual(rows[0], { start: 5_000_000, end: 5_000_000, edition: "Enhanced" });
        assert.equal(readHistory().length, 2000);
    });

    test("a blocked storage never throws out of the recording", () => {
        Object.defineProperty(globalThis, "localStorage", {
            configurable: true,
            get() {
                throw new Error("blocked");
            },
        });
        assert.doesNotThrow(() => {
            recordSession("Legacy", 1000);
            recordSession("Legacy", 40000);
            saveSession();
        });
        delete globalThis.localStorage;
    });
});

describe("time arithmetic", () => {
    test("duration texts", () => {
        assert.deepEqual([0, 1, 59999, 60000, 3_900_000, 7_200_000].map(duration), [
            "0 мин", "< 1 мин", "< 1 мин", "1 мин", "1 ч 5 мин", "2 ч 0 мин",
        ]);
    });

    test("two overlapping rows of one edition count once", () => {
        const rows = [
            { start: at(2025, 6, 10, 20), end: at(2025, 6, 10, 21), edition: "Legacy" },
            { start: at(2025, 6, 10, 20, 30), end: at(2025, 6, 10, 21, 30), edition: "Legacy", server: "Юг" },
        ];
        const now = at(2025, 6, 11);
        assert.equal(recentSessions(rows, now).length, 1);
        assert.deepEqual(totals(rows, now), [90 * minute, 90 * minute, 90 * minute]);
        assert.equal(timeSince(rows, at(2025, 6, 10, 20, 45), at(2025, 6, 10, 21, 15)), 30 * minute);
    });

    test("a session over midnight counts on both days and makes a two-day streak", () => {
        const rows = [{ start: at(2025, 6, 10, 23, 30), end: at(2025, 6, 11, 0, 30), edition: "Enhanced" }];
        const now = at(2025, 6, 11, 1);
        const days = activityDays(rows, now, 2);
        assert.deepEqual(days.map((d) => d.ms), [30 * minute, 30 * minute]);
        assert.deepEqual(sessionsOn(rows, at(2025, 6, 10, 12)).map((s) => [s.start, s.end]), [
            [at(2025, 6, 10, 23, 30), at(2025, 6, 11)],
        ]);
        assert.equal(playStreak(rows, now), 2);
    });

    test("a session ending exactly at midnight does not count the next day", () => {
        const rows = [{ start: at(2025, 6, 10, 23), end: at(2025, 6, 11), edition: "Legacy" }];
        const now = at(2025, 6, 11, 10);
        assert.deepEqual(activityDays(rows, now, 2).map((d) => d.ms), [60 * minute, 0]);
        assert.equal(playStreak(rows, now), 1);
        assert.equal(playStreak(rows, at(2025, 6, 12, 10)), 0, "its day is before yesterday now");
    });

    test("the day a clock change shortens still ends at the next local midnight", () => {
        // In zones with summer time 30 March 2025 has 23 hours; elsewhere this is an ordinary day.
        const rows = [{ start: at(2025, 3, 30, 22, 30), end: at(2025, 3, 31, 0, 30), edition: "Legacy" }];
        const days = calendarMonth(rows, at(2025, 4, 2), at(2025, 3, 15));
        assert.equal(days.length, 31);
        assert.equal(days[29].ms, 90 * minute);
        assert.equal(days[30].ms, 30 * minute);
        assert.equal(days[30].day, at(2025, 3, 31));
    });

    test("on 31 March the month comparison covers the whole of February", () => {
        const rows = [
            { start: at(2025, 2, 28, 10), end: at(2025, 2, 28, 11), edition: "Legacy" },
            { start: at(2025, 3, 2, 10), end: at(2025, 3, 2, 12), edition: "Legacy" },
        ];
        const compared = comparePlaytime(rows, at(2025, 3, 31, 12));
        assert.deepEqual(compared.month, [120 * minute, 60 * minute]);
    });

    test("the week comparison stops at the same weekday and time a week ago", () => {
        const now = at(2025, 6, 11, 12); // a Wednesday
        const rows = [
            { start: at(2025, 6, 2, 10), end: at(2025, 6, 2, 11), edition: "Legacy" }, // last Monday
            { start: at(2025, 6, 4, 13), end: at(2025, 6, 4, 14), edition: "Legacy" }, // last Wednesday, later
            { start: at(2025, 6, 9, 10), end: at(2025, 6, 9, 10, 30), edition: "Legacy" }, // this Monday
        ];
        assert.deepEqual(comparePlaytime(rows, now).week, [30 * minute, 60 * minute]);
    });

    test("weekly goals outside 1 to 168 hours show nothing", () => {
        const now = at(2025, 6, 11, 12);
        const rows = [{ start: at(2025, 6, 9, 10), end: at(2025, 6, 9, 13), edition: "Legacy" }];
        assert.equal(weeklyProgress(rows, now, 0), undefined);
        assert.equal(weeklyProgress(rows, now, 169), undefined);
        assert.equal(weeklyProgress(rows, now, 1.5), undefined);
        assert.deepEqual(weeklyProgress(rows, now, 10), {
            goal: 10 * 60 * minute,
            played: 180 * minute,
            remaining: 420 * minute,
            percent: 30,
        });
        assert.equal(weeklyProgress(rows, now, 2).percent, 100);
    });

    test("server statistics group by name, by time then latest", () => {
        const rows = [
            { start: at(2025, 6, 1, 10), end: at(2025, 6, 1, 11), edition: "Legacy", server: "Юг" },
            { start: at(2025, 6, 2, 10), end: at(2025, 6, 2, 11), edition: "Legacy", server: "Север" },
            { start: at(2025, 6, 3, 10), end: at(2025, 6, 3, 12), edition: "Enhanced", server: "Юг" },
            { start: at(2025, 6, 4, 10), end: at(2025, 6, 4, 11), edition: "Legacy" },
        ];
        assert.deepEqual(serverStats(rows, at(2025, 6, 5)), [
            { name: "Юг", count: 2, latest: at(2025, 6, 3, 10), ms: 180 * minute },
            { name: "Север", count: 1, latest: at(2025, 6, 2, 10), ms: 60 * minute },
        ]);
    });

    test("a week of 7 days ends on the coming Sunday", () => {
        const days = activityDays([], at(2025, 6, 11, 12), 7);
        assert.equal(new Date(days[0].day).getDay(), 1);
        assert.equal(new Date(days[6].day).getDay(), 0);
        assert.deepEqual(days.map((d) => d.ms), [0, 0, 0, 0, 0, 0, 0]);
    });
});
