import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { pingStats, pingSummary, reached, recordPing, weekdays } from "../../ui/domain/serverInsights.js";
import { bannerOrder, bannerSlot, newsMatches, recentNewsIds, swipeStep } from "../../ui/domain/feed.js";

describe("ping statistics", () => {
    test("the 21st reply drops the oldest; negative or missing replies are not counted", () => {
        for (let ms = 1; ms <= 21; ++ms) recordPing("server1", ms * 10);
        for (const bad of [-1, null, undefined, NaN, Infinity, "40"]) recordPing("server1", bad);
        assert.deepEqual(pingStats("server1"), { low: 20, high: 210, count: 20, mean: 115 });
        assert.equal(pingSummary("server1"), "ICMP · мин. 20 · сред. 115 · макс. 210 мс · замеров 20");
        assert.equal(pingStats("server2"), null);
        assert.equal(pingSummary("server2"), "Нет ответов ICMP");
    });
});

describe("weekday load", () => {
    test("averages per day, then per weekday, Monday first", () => {
        const monday = new Date(2026, 11, 14, 12).getTime();
        const day = 86400000;
        const points = [
            { time: monday, players: 100 },
            { time: monday + 3600000, players: 300 },
            { time: monday + 7 * day, players: 600 },
            { time: monday + 2 * day, players: 1000 },
            { time: "soon", players: 1 },
            { players: 2 },
            null,
        ];
        assert.deepEqual(weekdays(points, 1000), [40, null, 100, null, null, null, null]);
        assert.deepEqual(weekdays(points, -1), Array(7).fill(null));
        assert.deepEqual(weekdays("nope", 1000), Array(7).fill(null));
    });
});

describe("threshold reached", () => {
    const server = { online: true, players: 997, max: 1000 };
    const cases = [
        [server, 3, true],
        [{ ...server, players: 998 }, 3, false],
        [{ ...server, online: false }, 1, false],
        [{ ...server, players: 1.5 }, 1, false],
        [{ ...server, players: -1 }, 1, false],
        [{ ...server, max: "1000" }, 1, false],
        [server, 0, false],
        [server, 1.5, false],
        [server, 2 ** 53, false],
        [null, 1, false],
    ];
    for (const [item, target, expected] of cases) {
        test(`${JSON.stringify(item)} for ${target} is ${expected}`, () => assert.equal(reached(item, target), expected));
    }
});

describe("feed calculations", () => {
    test("swipe step", () => {
        const cases = [[47, 0, 0], [48, 0, -1], [-48, 31, 1], [48, 32, 0], [-200, 100, 1], [0, 0, 0]];
        for (const [dx, dy, step] of cases) assert.equal(swipeStep(dx, dy), step, `${dx},${dy}`);
    });

    test("banner slots lie in [-size/2, size/2)", () => {
        const cases = [[0, 0, 4, 0], [1, 0, 4, 1], [2, 0, 4, -2], [3, 0, 4, -1], [0, 3, 4, 1], [3, 3, 4, 0], [0, 1, 3, -1], [2, 0, 3, -1]];
        for (const [card, center, size, slot] of cases) assert.equal(bannerSlot(card, center, size), slot, `${card},${center},${size}`);
    });

    test("news search folds case and ё", () => {
        assert.equal(newsMatches("Новый ежегодный фестиваль", "ЁЖЕГОДНЫЙ"), true);
        assert.equal(newsMatches("Зимнее обновление: снег", "  снег   зимнее "), true);
        assert.equal(newsMatches("Зимнее обновление", "зимнее лето"), false);
        assert.equal(newsMatches("Что угодно", ""), true);
        assert.equal(newsMatches(undefined, "а"), false);
    });

    test("read ids keep the newest first and at most 250", () => {
        const ids = Array.from({ length: 250 }, (_, i) => "article" + i);
        const next = recentNewsIds(ids, "article999");
        assert.equal(next.length, 250);
        assert.equal(next[0], "article999");
        assert.equal(next.at(-1), "article248");
        assert.deepEqual(recentNewsIds(["a", 7, "b", "a"], "b"), ["b", "a", "a"]);
        assert.deepEqual(recentNewsIds(null, "x"), ["x"]);
    });

    test("banner order: current, next, previous, then the rest", () => {
        assert.deepEqual(bannerOrder(0, 0), []);
        assert.deepEqual(bannerOrder(1, 0), [0]);
        assert.deepEqual(bannerOrder(2, 1), [1, 0]);
        assert.deepEqual(bannerOrder(4, 0), [0, 1, 3, 2]);
        assert.deepEqual(bannerOrder(5, 7), [2, 3, 1, 0, 4]);
    });
});
