// "Today" of 23 and 25 hours on the days the clocks change.
process.env.TZ = "Europe/Berlin";

import assert from "node:assert/strict";
import { test } from "node:test";

const { chartSeries } = await import("../../ui/domain/populationChart.js");
const hour = 3600000;

test("today spans 25 hours in October and 23 in March, with ticks at local hours", () => {
    const october = chartSeries("today", new Date(2026, 9, 25, 12).getTime(), [], [], "s");
    assert.equal(october.end - october.start, 25 * hour);
    assert.deepEqual(october.ticks.map((t) => new Date(t.time).getHours()), [0, 6, 12, 18, 0]);
    assert.equal(october.ticks[1].time - october.start, 7 * hour, "06:00 comes 7 hours after midnight");
    const march = chartSeries("today", new Date(2026, 2, 29, 12).getTime(), [], [], "s");
    assert.equal(march.end - march.start, 23 * hour);
    assert.equal(march.ticks[1].time - march.start, 5 * hour);
});
