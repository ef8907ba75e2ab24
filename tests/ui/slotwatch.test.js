import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { launch } from "./support/browser.js";
import { serve } from "./support/page-server.js";
import { openPage } from "./support/scripted-host.js";

const overlay = fileURLToPath(new URL("./fixtures/servers-page/", import.meta.url));

let browser;
let server;

before(async () => {
    browser = await launch();
    server = await serve({ overlay });
});

after(async () => {
    await browser?.close();
    await server?.close();
});

const watched = (counts) => ({
    watchSlots: JSON.stringify(Object.keys(counts)),
    slotThresholds: JSON.stringify(Object.entries(counts).map(([id, count]) => ({ id, count }))),
});
const row = (id, players, max = 1000, online = true) => ({ id, name: "Сервер " + id, icon: null, players, max, online });

async function started(storage = {}, script = {}) {
    const opened = await openPage(browser, server, { storage, ...script });
    await opened.page.waitReady();
    await opened.page.evaluate(() => {
        window.__toasts = [];
        new MutationObserver((records) => {
            for (const record of records)
                for (const added of record.addedNodes) if (added.localName === "span") window.__toasts.push(added.textContent);
        }).observe(document.querySelector("output"), { childList: true });
    });
    return opened;
}

const stored = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? "null"), key);
const toasts = (page) => page.evaluate(() => window.__toasts);

describe("free-slot watch", { concurrency: 4 }, () => {
    test("threshold 3 fires at 997 of 1 000, not at 998, and only once", async () => {
        const { context, page } = await started(watched({ server1: 3 }));
        await page.send({ list: [row("server1", 998)], news: [] });
        assert.deepEqual(await stored(page, "slotAlerts"), null);
        assert.deepEqual(await stored(page, "watchSlots"), ["server1"]);
        await page.send({ list: [row("server1", 997)], news: [] });
        const alerts = await stored(page, "slotAlerts");
        assert.equal(alerts.length, 1);
        assert.equal(alerts[0].title, "Сервер server1 · свободно мест 3");
        assert.equal(alerts[0].server, "server1");
        assert.match(alerts[0].id, /^slot-server1-\d+$/);
        assert.equal(new Date(alerts[0].date).toISOString(), alerts[0].date);
        assert.deepEqual(await stored(page, "watchSlots"), []);
        await page.send({ list: [row("server1", 990)], news: [] });
        assert.equal((await stored(page, "slotAlerts")).length, 1);
        assert.deepEqual(
            (await page.dispatched()).filter((m) => m.endsWith("Slots")),
            ["watchSlots", "stopSlots", "stopSlots"],
        );
        assert.deepEqual(await toasts(page), ["Сервер server1 · свободно мест 3"]);
        await context.close();
    });

    test("an offline server never fires; a damaged count reads as 1", async () => {
        const storage = { watchSlots: '["server1","server2"]', slotThresholds: '[{"id":"server2","count":1.5},7]' };
        const { context, page } = await started(storage);
        await page.send({ list: [row("server1", 0, 1000, false), row("server2", 999)], news: [] });
        const alerts = await stored(page, "slotAlerts");
        assert.deepEqual(alerts.map((a) => a.server), ["server2"]);
        assert.deepEqual(await stored(page, "watchSlots"), ["server1"]);
        assert.deepEqual(await stored(page, "slotThresholds"), [{ id: "server1", count: 1 }]);
        await context.close();
    });

    test("ten firing in the tray: one message with eight ids, ten toasts, five stored alerts", async () => {
        const ids = Array.from({ length: 10 }, (_, i) => "server" + (i + 1));
        const { context, page } = await started(watched(Object.fromEntries(ids.map((id) => [id, 1]))));
        await page.send({ inTray: true });
        await page.send({ list: ids.map((id) => row(id, 10)), news: [] });
        await page.waitForFunction(() => window.__calls.some((c) => c.args?.message === "stopSlots"));
        const messages = (await page.dispatched()).filter((m) => m.startsWith("slotsFree:"));
        assert.deepEqual(messages, ["slotsFree:" + ids.slice(0, 8).join(",")]);
        assert.equal((await toasts(page)).length, 10);
        const alerts = await stored(page, "slotAlerts");
        assert.deepEqual(alerts.map((a) => a.server), ["server10", "server9", "server8", "server7", "server6"]);
        await context.close();
    });

    test("very long ids send the first that fit in 160 bytes", async () => {
        const ids = Array.from({ length: 8 }, (_, i) => "server" + String(i + 1).padStart(20, "0"));
        const { context, page } = await started(watched(Object.fromEntries(ids.map((id) => [id, 1]))));
        await page.send({ inTray: true });
        await page.send({ list: ids.map((id) => row(id, 10)), news: [] });
        await page.waitForFunction(() => window.__calls.some((c) => c.args?.message === "stopSlots"));
        const [message] = (await page.dispatched()).filter((m) => m.startsWith("slotsFree:"));
        assert.equal(message, "slotsFree:" + ids.slice(0, 5).join(","));
        assert.ok(Buffer.byteLength(message) <= 160);
        await context.close();
    });

    test("a rejected slotsFree: still saves the reduced map", async () => {
        const { context, page } = await started(watched({ server1: 1, server2: 5 }), {
            rejectDispatch: { "slotsFree:server1": "Неизвестная ссылка" },
        });
        await page.send({ inTray: true });
        await page.send({ list: [row("server1", 10), row("server2", 999)], news: [] });
        await page.waitForFunction(() => localStorage.getItem("watchSlots") === '["server2"]');
        assert.deepEqual(await stored(page, "slotThresholds"), [{ id: "server2", count: 5 }]);
        await context.close();
    });

    test("the editor: range and already-free messages, then a saved threshold", async () => {
        const { context, page } = await started({});
        await page.send({ list: [row("server1", 990, 1000)], news: [] });
        await page.click("#servers");
        const button = page.locator('.row[data-id="server1"] .watchServer');
        assert.equal(await button.textContent(), "10");
        assert.equal(await button.getAttribute("aria-label"), "Свободно мест 10 · Настроить уведомление о местах");
        await button.click();
        assert.equal(await page.locator("#title").textContent(), "Сервер server1 · Свободные места");
        assert.equal(await page.inputValue("dialog input[type=number]"), "11");
        const attempt = async (value) => {
            await page.fill("dialog input[type=number]", value);
            await page.press("dialog input[type=number]", "Enter");
            return page.locator(".slotStatus").textContent();
        };
        // The figure's digit groups are joined by a no-break space inside the sentence.
        assert.equal(await attempt("0"), "Укажите целое число от 1 до 1\u00a0000");
        assert.equal(await attempt("1.5"), "Укажите целое число от 1 до 1\u00a0000");
        assert.equal(await attempt("1001"), "Укажите целое число от 1 до 1\u00a0000");
        assert.equal(await attempt("10"), "Уже свободно мест 10. Укажите больше.");
        await attempt("25");
        assert.equal(await page.locator("dialog").isVisible(), false);
        assert.deepEqual(await stored(page, "slotThresholds"), [{ id: "server1", count: 25 }]);
        assert.equal((await page.dispatched()).at(-1), "watchSlots");
        assert.equal(await button.getAttribute("aria-pressed"), "true");
        assert.equal(await button.getAttribute("data-tip"), "Порог уведомления · 25");
        await button.click();
        await page.click(".slotRemove");
        assert.deepEqual(await stored(page, "watchSlots"), []);
        assert.equal((await page.dispatched()).at(-1), "stopSlots");
        await context.close();
    });
});
