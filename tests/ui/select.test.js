import assert from "node:assert/strict";
import { afterEach, describe, test } from "node:test";
import { current, direct, rememberEdition, selectedGame } from "../../ui/core/select.js";
import { state } from "../../ui/core/state.js";
import { MemoryStorage } from "./support/memory-storage.js";

afterEach(() => {
    delete globalThis.localStorage;
});

describe("direct", () => {
    const cases = [
        [undefined, true],
        ["direct", true],
        ["rage", true],
        ["garbage", true],
        ["official", false],
    ];
    for (const [mode, expected] of cases) {
        test(`launchMode ${JSON.stringify(mode)} is ${expected ? "direct" : "official"}`, () => {
            globalThis.localStorage = new MemoryStorage(mode === undefined ? {} : { launchMode: mode });
            assert.equal(direct(), expected);
        });
    }
});

describe("selection without the launch rules", () => {
    test("nothing is selected and no edition is remembered", () => {
        globalThis.localStorage = new MemoryStorage({ server: "server1" });
        state.servers = [{ id: "server1", name: "Первый", online: true }];
        assert.equal(current(), undefined);
        assert.equal(selectedGame(), undefined);
        rememberEdition("Legacy");
        assert.deepEqual(globalThis.localStorage.entries(), { server: "server1" });
    });
});
