import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { launch } from "./support/browser.js";
import { serve } from "./support/page-server.js";
import { openPage } from "./support/scripted-host.js";

let browser;
let server;

before(async () => {
    browser = await launch();
    server = await serve();
});

after(async () => {
    await browser?.close();
    await server?.close();
});

async function ready(script = {}, options = {}) {
    const opened = await openPage(browser, server, script, options);
    await opened.page.waitReady();
    return opened;
}

const summary = {
    cpu: "AMD Ryzen 7 5800X3D 8-Core Processor",
    gpu: [{ name: "NVIDIA GeForce RTX 4070", vram: 12 }],
    build: 26100,
    ram: 32,
    usable: 32,
    available: 3.2,
    usage: 89,
    volumes: {
        Enhanced: { drive: "E:", free: 100, total: 1000, ssd: true },
        default: { drive: "C:", free: 50, total: 500, ssd: true },
    },
    games: [{ edition: "Enhanced", dir: "E:\\Games\\GTA V Enhanced" }],
    ragePath: "C:\\RAGEMP\\ragemp_v.exe",
};

// Renders the panel for a summary into the page and answers what it shows.
function panel(page, pc, edition) {
    return page.evaluate(
        async ({ pc, edition }) => {
            const { state } = await import("/core/state.js");
            const { diagnostics } = await import("/screens/diagnostics.js");
            state.hardware = pc;
            const element = diagnostics(edition);
            document.querySelector("#content").replaceChildren(element);
            await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
            return {
                text: element.textContent,
                level: element.dataset.level ?? null,
                verdict: element.querySelector(".pcTitles strong")?.textContent ?? null,
                gauges: [...element.querySelectorAll(".gauge")].map((g) => ({
                    value: g.querySelector("strong").textContent,
                    colour: g.querySelector(".gaugeFill").style.stroke,
                })),
                grades: [...element.querySelectorAll(".pcGrade")].map((g) => g.textContent),
            };
        },
        { pc, edition },
    );
}

describe("computer card", { concurrency: 4 }, () => {
    test("waits for the volumes, then grades at each tier", async () => {
        const { context, page } = await ready();
        assert.equal((await panel(page, { cpu: "x" }, "Enhanced")).text, "Проверяем оборудование…");
        const shown = await panel(page, summary, "Enhanced");
        assert.equal(shown.verdict, "ПК соответствует рекомендуемым требованиям");
        assert.equal(shown.level, "2");
        assert.ok(shown.text.includes("GTA V Enhanced  ·  Оценка оборудования"));
        assert.deepEqual(shown.grades, ["Рекоменд.", "Рекоменд.", "Рекоменд.", "Рекоменд.", "Рекоменд."]);
        const cases = [
            [{ ram: 12 }, "ПК соответствует минимальным требованиям", "1"],
            [{ ram: 4 }, "Ниже минимальных требований", "0"],
            [{ build: null }, "Нужна дополнительная проверка", ""],
        ];
        for (const [change, verdict, level] of cases) {
            const result = await panel(page, { ...summary, ...change }, "Enhanced");
            assert.equal(result.verdict, verdict, JSON.stringify(change));
            assert.equal(result.level, level, JSON.stringify(change));
        }
        assert.deepEqual(page.errors, []);
        await context.close();
    });

    test("gauges read 0, 89, 90 and no value, turning warm from 90", async () => {
        const { context, page } = await ready();
        const normal = "rgb(255, 152, 79)";
        const warm = "rgb(243, 166, 80)";
        for (const [usage, text, colour] of [
            [0, "0 %", normal],
            [89, "89 %", normal],
            [90, "90 %", warm],
            [null, "—", normal],
        ]) {
            const shown = await panel(page, { ...summary, usage }, "Enhanced");
            assert.equal(shown.gauges[0].value, text, String(usage));
            assert.equal(shown.gauges[0].colour, colour, String(usage));
        }
        const memory = (await panel(page, summary, "Enhanced")).gauges[1];
        assert.equal(memory.value, "90 %");
        await context.close();
    });

    test("figures the core could not read show as unknown and bring no advice of their own", async () => {
        const { context, page } = await ready();
        const unknown = { ...summary, ram: null, usable: null, available: null, gpu: [{ name: "NVIDIA GeForce RTX 4070", vram: null }] };
        const shown = await panel(page, unknown, "Enhanced");
        assert.equal(shown.gauges[1].value, "—");
        assert.ok(shown.text.includes("Нет данных"), shown.text);
        assert.ok(!shown.text.includes("Свободно 0"), shown.text);
        assert.ok(!shown.text.includes("Свободно меньше 2 ГБ памяти"), shown.text);
        assert.deepEqual(shown.grades.slice(1, 3), ["Уточнить", "Уточнить"], "the card and the memory need a look");
        assert.equal(shown.verdict, "Нужна дополнительная проверка");
        assert.deepEqual(page.errors, []);
        await context.close();
    });
});

describe("computer card controls", { concurrency: 4 }, () => {
    test("a re-render with the same figures leaves the gauges settled; a changed figure replays only its gauge", async () => {
        const { context, page } = await ready();
        const settled = () => page.evaluate(() => [...document.querySelectorAll(".gauge")].map((g) => g.classList.contains("settled")));
        await panel(page, summary, "Enhanced");
        await panel(page, summary, "Enhanced");
        assert.deepEqual(await settled(), [true, true, true]);
        await panel(page, { ...summary, usage: 40 }, "Enhanced");
        assert.deepEqual(await settled(), [false, true, true]);
        await context.close();
    });

    test("in the settings' computer pane the panel keeps off its card's top and bottom edges", async () => {
        const { context, page } = await ready();
        await page.evaluate(async (pc) => ((await import("/core/state.js")).state.hardware = pc), summary);
        await page.locator("#settings").click();
        await page.locator(".paneButton[data-pane=computer]").click();
        const edges = await page.locator(".settingsBlock > .pcPanel").evaluate((panel) => {
            const card = panel.parentElement.getBoundingClientRect();
            const first = panel.firstElementChild.getBoundingClientRect();
            const last = panel.lastElementChild.getBoundingClientRect();
            return { top: first.top - card.top, bottom: card.bottom - last.bottom };
        });
        assert.ok(edges.top >= 12 && edges.bottom >= 12, JSON.stringify(edges));
        await context.close();
    });

    // "Обновить" waits for the core's answer to "system" and comes back even when the dispatch fails.
    for (const fails of [false, true]) {
        test(`"Обновить" waits for the summary request${fails ? ", which fails" : ""}`, async () => {
            const { context, page } = await ready();
            await panel(page, summary, "Enhanced");
            await page.evaluate((fails) => {
                const host = window.__KORVEL__;
                const invoke = host.invoke.bind(host);
                host.invoke = (command, args) => {
                    if (command !== "dispatch" || args?.message !== "system") return invoke(command, args);
                    invoke(command, args);
                    return new Promise((resolve, reject) => (window.__release = () => (fails ? reject("Нет связи") : resolve(null))));
                };
            }, fails);
            const refresh = page.locator(".pcHead button");
            await refresh.click();
            assert.equal(await refresh.textContent(), "Проверяем…");
            assert.equal(await refresh.isDisabled(), true);
            assert.ok((await page.dispatched()).includes("system"));
            await page.evaluate(() => window.__release());
            await page.locator(".pcHead button", { hasText: "Обновить" }).waitFor();
            assert.equal(await refresh.isDisabled(), false);
            await context.close();
        });
    }
});

describe("journal", { concurrency: 4 }, () => {
    test("repeats within a minute are kept once unless they carry a report id, within 40 and 350", async () => {
        const { context, page } = await ready();
        const entries = await page.evaluate(async () => {
            const { journal } = await import("/screens/diagnostics.js");
            journal("NET-01", "Сервер недоступен", undefined, 1_000_000);
            journal("NET-01", "Сервер недоступен", undefined, 1_030_000);
            journal("NET-01", "Сервер недоступен", "0f8fad5b-d9cb-469f-a165-70867728950e", 1_040_000);
            journal("NET-01", "Сервер недоступен", undefined, 1_200_000);
            return JSON.parse(localStorage.getItem("journal"));
        });
        assert.equal(entries.length, 3);
        assert.equal(entries[1].eventId, "0f8fad5b-d9cb-469f-a165-70867728950e");
        const limits = await page.evaluate(async () => {
            const { journal } = await import("/screens/diagnostics.js");
            for (let i = 0; i < 45; i++) journal("APP-01", i + "x".repeat(400), undefined, 2_000_000 + i);
            return JSON.parse(localStorage.getItem("journal")).map((entry) => entry.message.length);
        });
        assert.equal(limits.length, 40);
        assert.ok(limits.every((length) => length === 350));
        await context.close();
    });

    test("the report hides local paths and copies by the document command when the clipboard refuses", async () => {
        const { context, page } = await ready();
        await page.evaluate(async () => {
            const { journal, showJournal } = await import("/screens/diagnostics.js");
            journal("GTA-01", "Нет файла C:\\Users\\someone\\GTA V\\GTA5.exe", undefined, Date.now());
            journal("RAGE-01", "Нет файла Z:/home/someone/ragemp_v.exe", "id-1", Date.now());
            Object.defineProperty(navigator, "clipboard", {
                value: { writeText: () => Promise.reject(new Error("refused")) },
            });
            document.execCommand = () => true;
            showJournal();
        });
        const text = await page.locator("textarea[aria-label='Диагностика']").inputValue();
        assert.ok(!/someone/.test(text), text);
        assert.equal((text.match(/\[локальный путь\]/g) ?? []).length, 2);
        assert.ok(text.includes("ID отчёта Sentry · id-1"));
        assert.ok(text.startsWith("Korvel Launcher "));
        await page.getByRole("button", { name: "Скопировать отчёт" }).click();
        await page.getByRole("button", { name: "Скопировано" }).waitFor();
        await context.close();
    });
});

describe("service check", { concurrency: 4 }, () => {
    test("each row settles at its first event and the rest fail after 20 seconds", async () => {
        const { context, page } = await ready({}, { clock: true });
        await page.evaluate(async () => {
            const { showServices } = await import("/screens/diagnostics.js");
            showServices();
        });
        const dispatched = await page.dispatched();
        for (const message of ["refresh", "projects", "devRefresh", "history"]) assert.ok(dispatched.includes(message), message);
        await page.send({ list: [], offline: true });
        await page.send({ project: [], unavailable: true });
        await page.send({ patches: [{ id: 1 }] });
        await page.send({ list: [{ id: "server1" }], offline: false }); // too late: the row has settled
        const rows = () =>
            page.evaluate(() => [...document.querySelectorAll(".serviceRow")].map((row) => row.dataset.ok ?? ""));
        assert.deepEqual(await rows(), ["false", "false", "true", ""]);
        assert.equal(await page.getByRole("button", { name: "Проверить ещё раз" }).isDisabled(), true);
        await page.clock.runFor(20_000);
        assert.deepEqual(await rows(), ["false", "false", "true", "false"]);
        assert.equal(await page.getByRole("button", { name: "Проверить ещё раз" }).isDisabled(), false);
        await context.close();
    });

    // What a self-check run answers: no server list, no news, one patch with nothing in it, an empty release list.
    test("the self-check run's four answers pass exactly the Dev Blog and GitHub rows", async () => {
        const { context, page } = await ready({}, { clock: true });
        await page.evaluate(async () => (await import("/screens/diagnostics.js")).showServices());
        for (const event of [{ offline: true }, { project: [] }, { patches: [{}] }, { history: [] }]) await page.send(event);
        const rows = await page.evaluate(() =>
            [...document.querySelectorAll(".serviceRow")].map((row) => [row.firstChild.textContent, row.dataset.ok, row.querySelector(".serviceState").textContent]),
        );
        assert.deepEqual(rows, [
            ["Серверы Korvel", "false", "Нет ответа"],
            ["Новости", "false", "Нет ответа"],
            ["Dev Blog", "true", "Доступно"],
            ["Обновления GitHub", "true", "Доступно"],
        ]);
        // Settled by the events alone, before any time-out.
        assert.equal(await page.getByRole("button", { name: "Проверить ещё раз" }).isDisabled(), false);
        await context.close();
    });
});

describe("version history", { concurrency: 4 }, () => {
    // 5 March 2026 09:05 and 2 March 2026 18:40 in Moscow (UTC+3 all year).
    const installedAt = Date.UTC(2026, 2, 5, 6, 5);
    const firstAt = Date.UTC(2026, 2, 2, 15, 40);

    const shown = (page) =>
        page.evaluate(async () => {
            (await import("/screens/diagnostics.js")).versionHistory();
            const body = document.querySelector("#body");
            return {
                title: document.querySelector("#title").textContent,
                open: document.querySelector("dialog").open,
                lines: [...body.children].map((item) => (item.matches(".versionRow") ? [...item.children].map((c) => c.textContent).join(" | ") : "# " + item.textContent)),
            };
        });

    test("lists the update attempts, then each version's first start with the newest marked current", async () => {
        const storage = {
            updateAttempts: JSON.stringify([
                { version: "0.8.36", result: "failed", at: installedAt + 3600000 },
                { version: "0.8.35", result: "installed", at: installedAt },
                { version: "bad", result: "installed", at: installedAt },
            ]),
            localVersions: JSON.stringify([
                { version: "0.8.35", at: installedAt + 60000 },
                { version: "0.8.34", at: firstAt },
            ]),
        };
        const { context, page } = await ready({ storage }, { timezoneId: "Europe/Moscow" });
        assert.deepEqual(await shown(page), {
            title: "История версий",
            open: true,
            lines: [
                "# Обновления",
                "0.8.36 · Ошибка | 05.03.2026, 10:05",
                "0.8.35 · Установлено | 05.03.2026, 09:05",
                "# Первый запуск на этом ПК",
                "0.8.35 · Текущая | 05.03.2026, 09:06",
                "0.8.34 | 02.03.2026, 18:40",
            ],
        });
        await context.close();
    });

    test("without update attempts shows only the first starts, and nothing at all on a fresh PC", async () => {
        const storage = { localVersions: JSON.stringify([{ version: "0.8.34", at: firstAt }, { nope: 1 }]) };
        const { context, page } = await ready({ storage }, { timezoneId: "Europe/Moscow" });
        assert.deepEqual((await shown(page)).lines, ["# Первый запуск на этом ПК", "0.8.34 · Текущая | 02.03.2026, 18:40"]);
        await context.close();
        const fresh = await ready({}, { timezoneId: "Europe/Moscow" });
        assert.deepEqual((await shown(fresh.page)).lines, ["# Первый запуск на этом ПК"]);
        await fresh.context.close();
    });
});

describe("version memory", { concurrency: 4 }, () => {
    test("remembers each new version once and never in a self-check run", async () => {
        const { context, page } = await ready();
        const versions = await page.evaluate(async () => {
            const { rememberVersion } = await import("/screens/diagnostics.js");
            for (const version of ["0.8.34", "0.8.34", "0.8.35", "1.2"]) rememberVersion(version, 5000);
            return JSON.parse(localStorage.getItem("localVersions")).map((entry) => entry.version);
        });
        assert.deepEqual(versions, ["0.8.35", "0.8.34"]);
        await context.close();
        const preview = await ready({ preview: true });
        const written = await preview.page.evaluate(async () => {
            const { rememberVersion } = await import("/screens/diagnostics.js");
            rememberVersion("0.8.35");
            return localStorage.getItem("localVersions");
        });
        assert.equal(written, null);
        await preview.context.close();
    });
});
