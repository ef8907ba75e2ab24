import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { changes } from "../../ui/domain/changelog.js";
import { sizeText, speedText, timeText } from "../../ui/domain/updateFormat.js";
import { attempts, canDefer, deferredReady, recordUpdate, resultNames } from "../../ui/domain/updateHistory.js";
import { MemoryStorage } from "./support/memory-storage.js";

describe("changes", () => {
    test("splits the intro from the groups and keeps the first order of headings", () => {
        const body = [
            "Korvel Launcher 0.8.36 · быстрее",
            "",
            "Вторая строка вступления",
            "## Изменено",
            "- старое",
            "текст без дефиса",
            "## Другое",
            "- до повтора заголовка",
            "## Добавлено новое",
            "- одно",
            "## Изменено",
            "- новое",
            "-без пробела",
        ].join("\n");
        const read = changes(body);
        assert.equal(read.intro, "Korvel Launcher 0.8.36 · быстрее Вторая строка вступления");
        assert.deepEqual(Object.keys(read.groups), ["Изменено", "Добавлено"]);
        assert.deepEqual(read.groups["Изменено"], ["новое"]);
        assert.deepEqual(read.groups["Добавлено"], ["одно"]);
    });

    test("reads anything that is not text as an empty description", () => {
        for (const body of [undefined, null, "", 5]) {
            const read = changes(body);
            assert.equal(typeof read.intro, "string");
            assert.deepEqual(read.groups, {});
        }
    });
});

describe("attempts", () => {
    test("keeps only well-formed rows, at most twenty", () => {
        const good = (i) => ({ version: `0.8.${i}`, result: "failed", at: i });
        const rows = [
            { version: "1.2", result: "failed", at: 1 },
            { version: "0.8.1", result: "done", at: 1 },
            { version: "0.8.1", result: "failed", at: "1" },
            { version: "0.8.1", result: "failed", at: null },
            { version: "123456.1.1", result: "failed", at: 1 },
            null,
            ...Array.from({ length: 25 }, (_, i) => good(i)),
        ];
        const kept = attempts(new MemoryStorage({ updateAttempts: JSON.stringify(rows) }));
        assert.equal(kept.length, 20);
        assert.deepEqual(kept[0], good(0));
    });

    test("gives an empty list for a missing, damaged or wrong value", () => {
        for (const value of [undefined, "{", "{}", "null", '"x"']) {
            const storage = new MemoryStorage(value === undefined ? {} : { updateAttempts: value });
            assert.deepEqual(attempts(storage), []);
        }
    });
});

describe("recordUpdate", () => {
    const cases = [
        ["startup with the same version", "0.8.36", "startup", "installed"],
        ["startup with another version", "0.8.35", "startup", "interrupted"],
        ["failed", "0.8.36", "failed", "failed"],
        ["cancelled", "0.8.36", "cancelled", "cancelled"],
        ["another word", "0.8.36", "done", "pending"],
    ];
    for (const [name, version, result, expected] of cases) {
        test(`turns the newest pending row: ${name}`, () => {
            const storage = new MemoryStorage();
            recordUpdate(storage, "0.8.36", "pending", 1000);
            recordUpdate(storage, version, result);
            const rows = attempts(storage);
            assert.equal(rows.length, 1);
            assert.equal(rows[0].result, expected);
            assert.equal(rows[0].at, 1000);
        });
    }

    test("changes nothing unless the newest row is pending, and records pending only for a version", () => {
        const storage = new MemoryStorage();
        recordUpdate(storage, "0.8", "pending");
        recordUpdate(storage, "0.8.36", "failed");
        assert.deepEqual(attempts(storage), []);
        recordUpdate(storage, "0.8.36", "pending", 1);
        recordUpdate(storage, "0.8.36", "failed");
        recordUpdate(storage, "0.8.36", "startup");
        assert.equal(attempts(storage)[0].result, "failed");
    });

    test("keeps twenty rows and survives a storage that refuses", () => {
        const storage = new MemoryStorage();
        for (let i = 0; i < 30; i += 1) recordUpdate(storage, `0.8.${i}`, "pending", i);
        assert.equal(attempts(storage).length, 20);
        assert.equal(attempts(storage)[0].version, "0.8.29");
        const refusing = new MemoryStorage();
        refusing.setItem = () => {
            throw new Error("quota");
        };
        assert.doesNotThrow(() => recordUpdate(refusing, "0.8.36", "pending"));
        assert.deepEqual(Object.keys(resultNames), ["pending", "installed", "cancelled", "failed", "interrupted"]);
    });
});

describe("canDefer and deferredReady", () => {
    const base = {
        runningEdition: "",
        availableVersion: "0.8.36",
        updateProgress: null,
        afterGame: "0.8.36",
        pendingServer: "",
        launchChecking: false,
    };
    const cases = [
        ["game running, nothing else", { runningEdition: "Legacy" }, "0.8.36", true, false],
        ["no game", {}, "0.8.36", false, true],
        ["another version offered", { runningEdition: "Legacy", availableVersion: "0.8.37" }, "0.8.36", false, false],
        ["not a version", { runningEdition: "Legacy", availableVersion: "0.8" }, "0.8", false, false],
        ["empty version", { runningEdition: "Legacy", availableVersion: "" }, "", false, false],
        ["an install runs", { runningEdition: "Legacy", updateProgress: 0 }, "0.8.36", false, false],
        ["an install runs, no game", { updateProgress: 40 }, "0.8.36", false, false],
        ["launch pending", { pendingServer: "Korvel RP" }, "0.8.36", false, false],
        ["launch check running", { launchChecking: true }, "0.8.36", false, false],
        ["nothing deferred", { afterGame: "" }, "0.8.36", false, false],
    ];
    for (const [name, change, version, defer, ready] of cases) {
        test(name, () => {
            const s = { ...base, ...change };
            assert.equal(canDefer(s, version), defer);
            assert.equal(deferredReady(s), ready);
        });
    }
});

describe("update texts", () => {
    test("speed, time and size in the header's forms", () => {
        assert.equal(speedText(1_048_575), "1024 КБ/с");
        assert.equal(speedText(1_048_576), "1.0 МБ/с");
        assert.equal(speedText(1500), "2 КБ/с");
        assert.equal(timeText(59), "59 с");
        assert.equal(timeText(61), "2 мин");
        assert.equal(timeText(60), "1 мин");
        assert.equal(sizeText(17_301_504), "16,5 МБ");
        assert.equal(sizeText(1_048_576), "1 МБ");
        assert.equal(sizeText(5_000), "0 МБ");
    });
});
