import assert from "node:assert/strict";
import { afterEach, describe, test } from "node:test";
import { forget, stored, storedArray, storeValue } from "../../ui/core/storage.js";
import { MemoryStorage, RefusingStorage } from "./support/memory-storage.js";

afterEach(() => {
    delete globalThis.localStorage;
});

describe("storedArray", () => {
    const cases = [
        ["an absent key", undefined, []],
        ["an empty value", "", []],
        ["a list", '["server1",2,null]', ["server1", 2, null]],
        ["a JSON object", '{"0":"server1"}', []],
        ["a JSON text", '"server1"', []],
        ["JSON null", "null", []],
        ["a number", "42", []],
        ["text that is no JSON", "[server1", []],
        ["a truncated list", '[{"id":"err-1","count":2', []],
    ];
    for (const [name, value, expected] of cases) {
        test(`${name} reads as ${JSON.stringify(expected)}`, () => {
            globalThis.localStorage = new MemoryStorage(value === undefined ? {} : { failures: value });
            assert.deepEqual(storedArray("failures"), expected);
        });
    }

    test("a storage that refuses access reads as empty and writes report failure", () => {
        globalThis.localStorage = new RefusingStorage();
        assert.deepEqual(storedArray("failures"), []);
        assert.equal(stored("scale"), null);
        assert.equal(storeValue("scale", "100"), false);
        assert.doesNotThrow(() => forget("scale"));
    });

    test("no storage at all reads as empty", () => {
        assert.deepEqual(storedArray("favorites"), []);
        assert.equal(stored("favorites"), null);
    });

    test("values are stored as text", () => {
        globalThis.localStorage = new MemoryStorage();
        assert.equal(storeValue("weeklyHours", 12), true);
        assert.equal(stored("weeklyHours"), "12");
    });
});
