import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { base, encode } from "../../ui/domain/themes.js";
import {
    afterLaunch,
    applyTransfer,
    readTransferCode,
    repairPreferences,
    setAfterLaunch,
    settingKeys,
    settingsClicks,
    transferCode,
    validPreference,
} from "../../ui/domain/preferences.js";
import { MemoryStorage } from "./support/memory-storage.js";

describe("validPreference", () => {
    const cases = [
        ["scale", "100", true],
        ["scale", "105", false],
        ["scale", 100, false],
        ["onClose", "tray", true],
        ["onClose", "Tray", false],
        ["motion", "system", true],
        ["launchMode", "rage", true],
        ["launchMode", "", false],
        ["edition", "Enhanced", true],
        ["edition", "enhanced", false],
        ["accent", "#A0b1c2", true],
        ["tint", "#a0b1c", false],
        ["tint", "a0b1c2", false],
        ["tint", "#a0b1c2 ", false],
        ["season", "auto", true],
        ["snowDensity", "soft", true],
        ["server", "server1", false],
        ["unknown", "true", false],
        ["toString", "true", false],
        ["ping", null, false],
    ];
    for (const [key, value, expected] of cases) {
        test(`${key} = ${JSON.stringify(value)} is ${expected ? "valid" : "refused"}`, () => {
            assert.equal(validPreference(key, value), expected);
        });
    }

    // The settings table: every key in its order with its allowed values (a theme code or colour for the rest).
    const table = [
        ["onClose", ["tray", "exit"]],
        ["motion", ["true", "false", "system"]],
        ["minimize", ["true", "false"]],
        ["check", ["true", "false"]],
        ["intro", ["true", "false"]],
        ["covers", ["true", "false"]],
        ["themeDark", [encode(base())]],
        ["themeLight", [encode(base())]],
        ["tint", ["#a0b1c2"]],
        ["accent", ["#A0B1C2"]],
        ["season", ["auto", "off", "on"]],
        ["snowDensity", ["normal", "heavy", "soft"]],
        ["scheme", ["dark", "light", "auto"]],
        ["glass", ["true", "false"]],
        ["scale", ["90", "100", "110", "120"]],
        ["alerts", ["true", "false"]],
        ["rotate", ["true", "false"]],
        ["tray", ["true", "false"]],
        ["ping", ["true", "false"]],
        ["launchMode", ["direct", "official", "rage"]],
        ["edition", ["Legacy", "Enhanced"]],
    ];

    test("each of the 21 settings takes exactly its allowed values", () => {
        for (const [key, values] of table) {
            for (const value of values) assert.equal(validPreference(key, value), true, `${key} = ${value}`);
            for (const near of [values[0].toUpperCase() + "x", "", " " + values[0]])
                assert.equal(validPreference(key, near), false, `${key} = ${JSON.stringify(near)}`);
        }
        // One allowed set for another key's: a value only a neighbour takes is refused.
        assert.equal(validPreference("scheme", "system"), false);
        assert.equal(validPreference("motion", "auto"), false);
        assert.equal(validPreference("scale", "150"), false);
    });

    test("the 21 settings travel in table order, whatever order they were stored in", () => {
        const storage = new MemoryStorage(Object.fromEntries(table.map(([key, values]) => [key, values.at(-1)]).reverse()));
        const code = transferCode(storage);
        assert.deepEqual(Object.keys(JSON.parse(code).values), table.map(([key]) => key));
        assert.deepEqual(settingKeys, table.map(([key]) => key));
        assert.deepEqual(Object.keys(readTransferCode(code)), settingKeys);
    });

    test("a theme code is judged by the theme module", () => {
        assert.equal(validPreference("themeDark", encode(base())), true);
        assert.equal(validPreference("themeDark", "Korvel-1:whatever"), false);
        assert.equal(validPreference("themeLight", 5), false);
    });
});

describe("repairPreferences", () => {
    test("removes bad settings, ids and per-server editions; keeps good ones", () => {
        const storage = new MemoryStorage({
            scale: "105",
            motion: "false",
            glass: "yes",
            server: "server12",
            lastServer: "srv1",
            "gameFor.server3": "Legacy",
            "gameFor.server4": "legacy",
            "gameFor.lobby": "Enhanced",
            "gameFor.server5x": "Enhanced",
            journal: "not json but not ours",
        });
        const repaired = repairPreferences(storage);
        assert.deepEqual(repaired.sort(), ["gameFor.lobby", "gameFor.server4", "gameFor.server5x", "glass", "lastServer", "scale"].sort());
        assert.deepEqual(storage.entries(), {
            motion: "false",
            server: "server12",
            "gameFor.server3": "Legacy",
            journal: "not json but not ours",
        });
    });

    const lists = [
        ["a repeated id and a stray entry", '["server1","server1","lobby",3]', '["server1"]', true],
        ["a clean list", '["server2","server1"]', '["server2","server1"]', false],
        ["an object", '{"server1":true}', "[]", true],
        ["text that is no JSON", "server1,server2", "[]", true],
        ["an empty text", "", "[]", true],
        ["JSON null", "null", "[]", true],
        ["an empty list", "[]", "[]", false],
    ];
    for (const [name, stored, expected, counted] of lists) {
        test(`favorites and watchSlots holding ${name}`, () => {
            const storage = new MemoryStorage({ favorites: stored, watchSlots: stored });
            const repaired = repairPreferences(storage);
            assert.equal(storage.getItem("favorites"), expected);
            assert.equal(storage.getItem("watchSlots"), expected);
            assert.deepEqual(repaired, counted ? ["favorites", "watchSlots"] : []);
        });
    }

    test("an empty storage needs no repair and gains no keys", () => {
        const storage = new MemoryStorage();
        assert.deepEqual(repairPreferences(storage), []);
        assert.equal(storage.length, 0);
    });
});

describe("after-launch rule", () => {
    const cases = [
        [{}, "open"],
        [{ minimize: "false", tray: "true" }, "open"],
        [{ minimize: "true", tray: "false" }, "min"],
        [{ minimize: "true" }, "min"],
        [{ minimize: "true", tray: "true" }, "tray"],
        [{ minimize: "TRUE", tray: "true" }, "open"],
    ];
    for (const [stored, expected] of cases) {
        test(`${JSON.stringify(stored)} gives ${expected}`, () => {
            assert.equal(afterLaunch(new MemoryStorage(stored)), expected);
        });
    }

    for (const mode of ["open", "min", "tray"]) {
        test(`setAfterLaunch(${mode}) reads back as ${mode}`, () => {
            const storage = new MemoryStorage({ minimize: "true", tray: "true" });
            setAfterLaunch(storage, mode);
            assert.equal(afterLaunch(storage), mode);
        });
    }
});

describe("transfer code", () => {
    test("carries the stored settings in table order and nothing else", () => {
        const storage = new MemoryStorage({ scale: "110", favorites: '["server1"]', onClose: "tray", edition: "Legacy" });
        const code = transferCode(storage);
        assert.equal(code, '{"format":"Korvel-1","values":{"onClose":"tray","scale":"110","edition":"Legacy"}}');
        assert.deepEqual(readTransferCode(code), { onClose: "tray", scale: "110", edition: "Legacy" });
    });

    const refused = [
        ["another format", '{"format":"Korvel-2","values":{}}'],
        ["values as an array", '{"format":"Korvel-1","values":["scale"]}'],
        ["values missing", '{"format":"Korvel-1"}'],
        ["a key outside the settings", '{"format":"Korvel-1","values":{"scale":"100","favorites":"[]"}}'],
        ["an invalid value", '{"format":"Korvel-1","values":{"scale":"105"}}'],
        ["a number value", '{"format":"Korvel-1","values":{"scale":100}}'],
        ["text that is no JSON", "Korvel-1"],
        ["JSON null", "null"],
    ];
    for (const [name, code] of refused) {
        test(`a code with ${name} is refused`, () => {
            assert.equal(readTransferCode(code), null);
        });
    }

    test("applying sets the code's settings and removes the others, leaving other keys alone", () => {
        const storage = new MemoryStorage({ scale: "120", glass: "false", favorites: '["server1"]' });
        applyTransfer(storage, readTransferCode('{"format":"Korvel-1","values":{"scale":"90"}}'));
        assert.deepEqual(storage.entries(), { scale: "90", favorites: '["server1"]' });
    });
});

describe("transfer limits and failed writes", () => {
    test("a text over 8192 characters is refused before it is read; 8192 may pass", () => {
        const base = '{"format":"Korvel-1","values":{"scale":"90"}}';
        const padded = (length) => base.slice(0, -1) + " ".repeat(length - base.length) + "}";
        assert.notEqual(readTransferCode(padded(8192)), null);
        assert.equal(readTransferCode(padded(8193)), null);
        assert.equal(readTransferCode(42), null);
    });

    test("a code without scheme removes the stored one", () => {
        const storage = new MemoryStorage({ scheme: "light", glass: "false" });
        assert.equal(applyTransfer(storage, readTransferCode('{"format":"Korvel-1","values":{"glass":"false"}}')), true);
        assert.deepEqual(storage.entries(), { glass: "false" });
    });

    test("a write that throws halfway puts every setting back", () => {
        const before = { onClose: "tray", motion: "false", scale: "120", favorites: '["server1"]' };
        const storage = new MemoryStorage(before);
        let writes = 0;
        const setItem = storage.setItem.bind(storage);
        storage.setItem = (key, value) => {
            writes += 1;
            if (writes === 3) throw new Error("quota");
            setItem(key, value);
        };
        const values = readTransferCode('{"format":"Korvel-1","values":{"onClose":"exit","motion":"true","intro":"false","scale":"90"}}');
        assert.equal(applyTransfer(storage, values), false);
        assert.deepEqual(storage.entries(), before);
    });
});

describe("developer shortcut counter", () => {
    const cases = [
        ["five on one target within 3 s", [["heading", 0], ["heading", 500], ["heading", 1000], ["heading", 2000], ["heading", 3000]], [false, false, false, false, true]],
        ["four", [["heading", 0], ["heading", 100], ["heading", 200], ["heading", 300]], [false, false, false, false]],
        ["five over more than 3 s", [["sidebar", 0], ["sidebar", 1000], ["sidebar", 2000], ["sidebar", 3000], ["sidebar", 3001]], [false, false, false, false, false]],
        ["a click elsewhere between", [["heading", 0], ["heading", 100], [null, 150], ["heading", 200], ["heading", 300], ["heading", 400]], [false, false, false, false, false, false]],
        ["the other target between", [["heading", 0], ["heading", 100], ["sidebar", 150], ["heading", 200], ["heading", 300]], [false, false, false, false, false]],
        ["the count restarts after each fifth", [...Array(10)].map((_, i) => ["sidebar", i * 100]), [false, false, false, false, true, false, false, false, false, true]],
    ];
    for (const [name, clicks, expected] of cases) {
        test(name, () => {
            let now = 0;
            const click = settingsClicks(() => now);
            const answers = clicks.map(([target, at]) => {
                now = at;
                return click(target);
            });
            assert.deepEqual(answers, expected);
        });
    }
});
