import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, mock, test } from "node:test";
import { every } from "../../ui/core/schedule.js";

// The mock clock jumps to the end of a tick before it runs what fell due, so time moves in small steps here.
function advance(ms) {
    for (let left = ms; left > 0; left -= 100) mock.timers.tick(Math.min(100, left));
}

describe("a periodic task", () => {
    beforeEach(() => mock.timers.enable({ apis: ["setTimeout", "Date"], now: 0 }));
    afterEach(() => mock.timers.reset());

    test("runs once a period while awake, and arms nothing while asleep", () => {
        let awake = true;
        const runs = [];
        const wake = every(1000, () => runs.push(Date.now()), () => awake, () => Date.now());
        advance(3000);
        assert.deepEqual(runs, [1000, 2000, 3000]);
        awake = false;
        // The run at 4000 still comes (its timer was armed while awake); none is armed after it.
        advance(10_000);
        assert.deepEqual(runs, [1000, 2000, 3000, 4000]);
        // Woken at 13 300, the schedule goes on at its own phase.
        advance(300);
        awake = true;
        wake();
        wake();
        advance(2000);
        assert.deepEqual(runs, [1000, 2000, 3000, 4000, 14_000, 15_000]);
    });

    test("keeps its schedule when the task throws", () => {
        let runs = 0;
        every(500, () => {
            runs++;
            throw new Error("task fault");
        }, undefined, () => Date.now());
        assert.throws(() => advance(500), /task fault/);
        assert.throws(() => advance(500), /task fault/);
        assert.equal(runs, 2);
    });

    test("asleep from the start, it waits for its wake", () => {
        let awake = false;
        const runs = [];
        const wake = every(1000, () => runs.push(Date.now()), () => awake, () => Date.now());
        advance(5500);
        assert.deepEqual(runs, []);
        awake = true;
        wake();
        advance(500);
        assert.deepEqual(runs, [6000]);
    });
});
