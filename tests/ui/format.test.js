import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { clean, clock, num, shortDay, stamp } from "../../ui/core/format.js";

describe("num", () => {
    const cases = [
        [0, "0"],
        [999, "999"],
        [1234, "1 234"],
        [1200000, "1 200 000"],
        [-1234567, "-1 234 567"],
        [3.5, "3,5"],
        [2.12345, "2,123"],
        ["4096", "4 096"],
    ];
    for (const [value, expected] of cases) {
        test(`${JSON.stringify(value)} reads ${JSON.stringify(expected)}`, () => assert.equal(num(value), expected));
    }

    test("separates groups with ordinary spaces only", () => {
        assert.match(num(1200000), /^\d{1,3}( \d{3})+$/);
        assert.doesNotMatch(num(123456789), /[\u00a0\u202f]/);
    });
});

describe("clean", () => {
    const cases = [
        ["  Обновление 2.0 🔥  ", "Обновление 2.0"],
        ["❤️ Праздник", "Праздник"],
        ["Зима ❄\uFE0F", "Зима"],
        ["Сервер №1", "Сервер №1"],
        [undefined, ""],
    ];
    for (const [text, expected] of cases) {
        test(`${JSON.stringify(text)} becomes ${JSON.stringify(expected)}`, () => assert.equal(clean(text), expected));
    }
});

describe("dates", () => {
    const cases = [
        ["2025-03-05", "5 марта 2025 г."],
        ["2024-12-31 23:59:00", "31 декабря 2024 г."],
        ["2025-01-01T00:30:00", "1 января 2025 г."],
        ["2025-05-09garbage", "9 мая 2025 г."],
        ["not a date", ""],
        ["", ""],
    ];
    for (const [text, expected] of cases) {
        test(`stamp(${JSON.stringify(text)}) is ${JSON.stringify(expected)}`, () => assert.equal(stamp(text), expected));
    }

    test("short day and clock", () => {
        const date = new Date(2025, 10, 7, 9, 5);
        assert.equal(shortDay(date), "7 ноя");
        assert.equal(clock(date), "09:05");
        assert.equal(clock(new Date(NaN)), "");
    });

    // Time zones are fixed per process, so each zone runs in a child node.
    const zoneCases = [
        ["Pacific/Kiritimati", "2025-03-01", "1 марта 2025 г."],
        ["Pacific/Pago_Pago", "2025-03-01", "1 марта 2025 г."],
        ["Pacific/Pago_Pago", "2025-03-01T05:00:00Z", "28 февраля 2025 г."],
        ["Europe/Moscow", "2025-03-01T22:00:00Z", "2 марта 2025 г."],
    ];
    const formatUrl = new URL("../../ui/core/format.js", import.meta.url).href;
    for (const [zone, text, expected] of zoneCases) {
        test(`stamp(${text}) in ${zone} is ${expected}`, () => {
            const script = `import(${JSON.stringify(formatUrl)}).then((m) => process.stdout.write(m.stamp(${JSON.stringify(text)})))`;
            const child = spawnSync(process.execPath, ["-e", script], {
                env: { ...process.env, TZ: zone },
                cwd: fileURLToPath(new URL(".", import.meta.url)),
                encoding: "utf8",
            });
            assert.equal(child.status, 0, child.stderr);
            assert.equal(child.stdout, expected);
        });
    }
});
