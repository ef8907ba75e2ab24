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

describe("selection through the launch rules", () => {
    const servers = [
        { id: "server1", name: "Первый", online: false },
        { id: "server2", name: "Второй", online: true },
    ];
    const games = [
        { edition: "Legacy", active: false },
        { edition: "Enhanced", active: true },
    ];
    // stored values, then the selected server's id and the selected game's edition
    const cases = [
        [{ server: "server1" }, "server1", "Enhanced"],
        [{ server: "server1", "gameFor.server1": "Legacy" }, "server1", "Legacy"],
        [{ server: "gone" }, undefined, "Enhanced"],
        [{}, "server2", "Enhanced"],
        [{ edition: "Legacy" }, "server2", "Legacy"],
    ];
    for (const [stored, server, edition] of cases) {
        test(`${JSON.stringify(stored)} selects ${server} with ${edition}`, () => {
            globalThis.localStorage = new MemoryStorage(stored);
            state.servers = servers;
            state.games = games;
            assert.equal(current()?.id, server);
            assert.equal(selectedGame()?.edition, edition);
        });
    }

    test("the chosen edition is remembered for the selected server only", () => {
        globalThis.localStorage = new MemoryStorage({ server: "server1" });
        state.servers = servers;
        rememberEdition("Legacy");
        assert.deepEqual(globalThis.localStorage.entries(), { server: "server1", "gameFor.server1": "Legacy" });
        globalThis.localStorage = new MemoryStorage({ server: "gone" });
        rememberEdition("Legacy");
        assert.deepEqual(globalThis.localStorage.entries(), { server: "gone" });
    });
});
