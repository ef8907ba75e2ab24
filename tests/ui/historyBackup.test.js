import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { backupFileName, backupFormat, exportHistory, planRestore, restoreTexts, validServerName } from "../../ui/domain/historyBackup.js";

const now = Date.UTC(2026, 11, 1, 12, 0, 0);
const hour = 3600000;
const session = (start, end, edition = "Legacy", server) => ({ start, end, edition, ...(server === undefined ? {} : { server }) });
const file = (sessions, extra = {}) => JSON.stringify({ format: backupFormat, sessions, ...extra });

describe("backup file", () => {
    test("export writes the format and plain rows, named by the UTC date", () => {
        const rows = [session(now - 2 * hour, now - hour, "Enhanced", "Korvel 1"), session(1, 2, "Legacy", null)];
        assert.deepEqual(JSON.parse(exportHistory(rows, now)), {
            format: backupFormat,
            sessions: [session(now - 2 * hour, now - hour, "Enhanced", "Korvel 1"), session(1, 2)],
        });
        assert.equal(backupFileName(Date.UTC(2026, 0, 5, 23, 30)), "Korvel-history-2026-01-05.json");
    });

    test("export refuses what a restore would refuse", () => {
        assert.throws(() => exportHistory([], now));
        assert.throws(() => exportHistory(Array.from({ length: 2001 }, (_, i) => session(i * 10, i * 10 + 5)), now));
        assert.throws(() => exportHistory([session(5, 5)], now));
        assert.throws(() => exportHistory([session(1, 2, "Legacy", "Korvel\n1")], now));
    });

    // The site's names are free text: the demo's own, and the punctuation a site may use.
    const siteNames = ["Korvel | Север", "Korvel | Юг", "Korvel | Восток", "Korvel | Запад", "Korvel #1 (новый)!", "«Юг» & Co: 18+ / RP"];
    test("a history on the site's server names saves and restores whole", () => {
        const rows = siteNames.map((name, i) => session(now - (i + 2) * hour, now - (i + 1) * hour, i % 2 ? "Legacy" : "Enhanced", name));
        const text = exportHistory(rows, now);
        const plan = planRestore(text, "[]", now);
        assert.equal(plan.changes, siteNames.length);
        assert.deepEqual(plan.merged.map((row) => row.server), siteNames);
        assert.deepEqual(planRestore(text, JSON.stringify(plan.merged), now).changes, 0);
    });

    test("the recorder keeps only names a backup carries", () => {
        for (const name of [...siteNames, "я".repeat(64)]) assert.equal(validServerName(name), true, name);
        for (const name of ["", "   ", "я".repeat(65), "Север\u0000", "Юг\t2", "Восток\u0085", "a\ud800b", 7, null]) {
            assert.equal(validServerName(name), false, JSON.stringify(name));
        }
    });
});

describe("restore plan", () => {
    const local = JSON.stringify([session(now - 3 * hour, now - 2 * hour)]);
    const refusals = [
        ["an extra top-level key", file([session(1, 2)], { note: "x" })],
        ["a fifth session key", file([{ ...session(1, 2), note: 1 }])],
        ["an end in the future", file([session(now - 10, now + 1000)])],
        ["a 65-character server", file([session(1, 2, "Legacy", "я".repeat(65))])],
        ["a server of blanks", file([session(1, 2, "Legacy", "   ")])],
        ["a server with a control character", file([session(1, 2, "Legacy", "Korvel\u001b[1")])],
        ["a server with a broken surrogate", file([session(1, 2, "Legacy", "Korvel \udc00")])],
        ["an unsafe integer", file([session(1, 2 ** 53, "Legacy")])],
        ["2,001 rows", file(Array.from({ length: 2001 }, (_, i) => session(i * 10, i * 10 + 5)))],
        ["no rows", file([])],
        ["another format", JSON.stringify({ format: "other", sessions: [session(1, 2)] })],
        ["an unknown edition", file([session(1, 2, "Unknown")])],
        ["not JSON", "{"],
    ];
    for (const [name, text] of refusals) {
        test(`refuses ${name}`, () => assert.deepEqual(planRestore(text, local, now), { error: restoreTexts.format }));
    }

    test("a file of the letters-and-digits names written before still restores: 64 code points with marks", () => {
        const server = "Ё".repeat(60) + "й́12"; // "й" + combining acute: 64 code points
        assert.equal(Array.from(server).length, 64);
        const plan = planRestore(file([session(1, 2, "Legacy", server)]), "[]", now);
        assert.equal(plan.changes, 1);
    });

    test("the same backup twice changes nothing the second time", () => {
        const backup = file([session(now - 5 * hour, now - 4 * hour, "Enhanced", "Korvel 2")]);
        const first = planRestore(backup, local, now);
        assert.equal(first.changes, 1);
        assert.equal(first.total, 2);
        const second = planRestore(backup, JSON.stringify(first.merged), now);
        assert.equal(second.changes, 0);
    });

    test("a longer copy extends a local row; a shorter one is skipped", () => {
        const plan = planRestore(file([session(now - 3 * hour, now - hour), session(now - 3 * hour, now - 2.5 * hour)]), local, now);
        assert.equal(plan.changes, 1);
        assert.deepEqual(plan.merged, [session(now - 3 * hour, now - hour)]);
    });

    test("local rows are never removed, not even unreadable ones, which follow the sorted rows", () => {
        const stored = JSON.stringify([{ start: "x" }, session(now - 9 * hour, now - 8 * hour), 7]);
        const plan = planRestore(file([session(now - 2 * hour, now - hour)]), stored, now);
        assert.deepEqual(plan.merged, [session(now - 2 * hour, now - hour), session(now - 9 * hour, now - 8 * hour), { start: "x" }, 7]);
        assert.equal(plan.total, 4);
    });

    test("stops on duplicate local keys, an unreadable history and an overfull result", () => {
        const twice = JSON.stringify([session(10, 20), session(10, 30)]);
        assert.deepEqual(planRestore(file([session(1, 2)]), twice, now), { error: restoreTexts.duplicates });
        assert.deepEqual(planRestore(file([session(1, 2)]), "{broken", now), { error: restoreTexts.unreadable });
        assert.deepEqual(planRestore(file([session(1, 2)]), '{"a":1}', now), { error: restoreTexts.unreadable });
        const full = JSON.stringify(Array.from({ length: 2000 }, (_, i) => session(1000 + i * 10, 1000 + i * 10 + 5)));
        assert.deepEqual(planRestore(file([session(1, 2)]), full, now), { error: restoreTexts.tooMany });
        assert.equal(planRestore(file([session(1, 2)]), null, now).total, 1);
    });
});
