import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { recordFailure } from "../../ui/domain/feed.js";

const minute = 60000;
const base = Date.parse("2025-06-01T10:00:00Z");

function launchFailure(offsetMinutes, overrides = {}) {
    return {
        id: "err-" + offsetMinutes,
        date: new Date(base + offsetMinutes * minute).toISOString(),
        title: "L-02 · Клиент не ответил",
        source: "launch",
        desc: "RAGE MP не запустился",
        kind: "circle-alert",
        ...overrides,
    };
}

function replay(failures) {
    return failures.reduce((list, failure) => recordFailure(list, failure), []);
}

describe("recordFailure", () => {
    test("the same failure three times within half an hour is one notice counted 3", () => {
        const list = replay([launchFailure(0), launchFailure(0), launchFailure(0)]);
        assert.equal(list.length, 1);
        assert.equal(list[0].count, 3);
        assert.equal(list[0].id, "err-0");
    });

    test("one 31 minutes later starts a new notice", () => {
        const list = replay([launchFailure(0), launchFailure(0), launchFailure(0), launchFailure(31)]);
        assert.deepEqual(
            list.map((item) => item.count),
            [1, 3],
        );
    });

    const boundaries = [
        ["29 minutes apart", 29, 2],
        ["exactly 30 minutes apart", 30, 1],
        ["an earlier date than the stored one", -1, 1],
    ];
    for (const [name, offset, count] of boundaries) {
        test(`a repeat ${name} counts ${count}`, () => {
            const list = replay([launchFailure(0), launchFailure(offset)]);
            assert.equal(list[0].count, count);
        });
    }

    const differing = [
        ["source", { source: "install" }],
        ["title", { title: "L-03 · Другое" }],
        ["message", { desc: "Другая ошибка" }],
    ];
    for (const [name, change] of differing) {
        test(`a failure with another ${name} is not grouped`, () => {
            const list = replay([launchFailure(0), launchFailure(1, change)]);
            assert.equal(list.length, 2);
            assert.equal(list[0].count, 1);
        });
    }

    test("a sixth failure pushes out the oldest", () => {
        const list = replay([0, 1, 2, 3, 4, 5].map((i) => launchFailure(i, { desc: "ошибка " + i })));
        assert.equal(list.length, 5);
        assert.deepEqual(
            list.map((item) => item.desc),
            ["ошибка 5", "ошибка 4", "ошибка 3", "ошибка 2", "ошибка 1"],
        );
    });

    const damagedCounts = [
        ["missing", undefined, 2],
        ["a fraction", 2.5, 2],
        ["text", "4", 2],
        ["zero", 0, 2],
        ["a good count", 4, 5],
    ];
    for (const [name, count, expected] of damagedCounts) {
        test(`a stored count that is ${name} continues at ${expected}`, () => {
            const stored = [{ ...launchFailure(0), count }];
            assert.equal(recordFailure(stored, launchFailure(1))[0].count, expected);
        });
    }

    test("empty items of a damaged list are dropped", () => {
        const list = recordFailure([null, 5, "x", launchFailure(0, { desc: "старая" })], launchFailure(1));
        assert.deepEqual(
            list.map((item) => item.desc),
            ["RAGE MP не запустился", "старая"],
        );
    });

    test("a stored list that is not a list is read as empty", () => {
        assert.equal(recordFailure({ length: 2 }, launchFailure(0)).length, 1);
    });
});
