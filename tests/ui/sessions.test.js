import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { describe, test } from "node:test";
import { fileURLToPath } from "node:url";

// Local days depend on the zone, which is fixed per process: the cases run once in Moscow (no clock changes)
// and once in Berlin (summer time).
const cases = fileURLToPath(new URL("./support/session-cases.js", import.meta.url));

describe("play sessions", () => {
    for (const zone of ["Europe/Moscow", "Europe/Berlin"]) {
        test(`in ${zone}`, () => {
            const child = spawnSync(process.execPath, ["--test", "--test-reporter=tap", cases], {
                // Without the runner's own context variable, so the child runs as a test run of its own.
                env: { ...Object.fromEntries(Object.entries(process.env).filter(([k]) => k !== "NODE_TEST_CONTEXT")), TZ: zone },
                encoding: "utf8",
            });
            assert.equal(child.status, 0, child.stdout + child.stderr);
        });
    }
});
