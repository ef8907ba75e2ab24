import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { launch } from "./support/browser.js";
import { serve } from "./support/page-server.js";
import { openPage } from "./support/scripted-host.js";

let browser;
let site;

before(async () => {
    browser = await launch();
    site = await serve();
});

after(async () => {
    await browser?.close();
    await site?.close();
});

const servers = [
    { id: "server1", name: "Korvel | Север", players: 10, max: 1000, online: true },
    { id: "server3", name: "Korvel | Восток", players: 412, max: 1500, online: true },
];
const legacy = { dir: "C:\\L", edition: "Legacy", platform: "steam", active: false };
const enhanced = { dir: "D:\\E", edition: "Enhanced", platform: "egs", active: true };
const idle = { game: "", pid: 0, rageRunning: false, elapsed: 0, pending: null, waitId: null, timedOut: false };

async function opened(storage = {}, games = [legacy, enhanced], options = {}) {
    const { context, page } = await openPage(browser, site, { storage: { directNoticeV1: "seen", ...storage } }, options);
    await page.waitReady();
    await page.send({ list: servers, news: [] });
    await page.send({ games, rage: true, official: false });
    return { context, page };
}

const modeText = (page) => page.locator("#mode").innerText();
const launches = async (page) => (await page.dispatched()).filter((m) => /^server\d+:/.test(m));

describe("launch controls", { concurrency: 4 }, () => {
    test("the default server is ready with the picker; a double click posts one launch", async () => {
        const { context, page } = await opened();
        assert.match(await modeText(page), /Готово к запуску\s*GTA V Enhanced · RAGE MP/);
        const group = page.locator("#editions [role=group]");
        assert.equal(await group.getAttribute("aria-label"), "Версия GTA V для следующего запуска");
        assert.deepEqual(await group.locator("button").allInnerTexts(), ["Legacy", "Enhanced"]);
        assert.equal(await group.locator("button", { hasText: "Enhanced" }).getAttribute("aria-pressed"), "true");

        await page.locator("#play").dblclick();
        await page.waitForFunction(() => window.__calls.some((c) => c.args?.message === "server3:Enhanced"));
        assert.deepEqual(await launches(page), ["server3:Enhanced"]);
        assert.match(await modeText(page), /Korvel \| Восток · Проверка/);
        assert.equal(await page.locator("#play").isDisabled(), true);
        assert.equal(await page.locator("#editions button").first().isDisabled(), true);
        assert.deepEqual(page.errors, []);
        await context.close();
    });

    test("editions are remembered per server; one installation shows its name; official mode none", async () => {
        const { context, page } = await opened();
        await page.locator("#editions button", { hasText: "Legacy" }).click();
        const stored = await page.evaluate(() => ({ ...localStorage }));
        assert.equal(stored["gameFor.server3"], "Legacy");
        assert.equal(stored["gameFor.server1"], undefined);
        assert.match(await modeText(page), /GTA V Legacy · RAGE MP/);

        await page.send({ games: [enhanced], rage: true, official: false });
        assert.equal(await page.locator("#editions b").innerText(), "Enhanced");

        await page.evaluate(() => localStorage.setItem("launchMode", "official"));
        await page.send({ games: [enhanced], rage: true, official: false });
        assert.equal(await page.locator("#editions").isHidden(), true);
        assert.match(await modeText(page), /Официальный клиент\s*Укажите файл лаунчера/);
        await context.close();
    });

    test("a pending launch shows the wait actions; the counter keeps the button; stop-wait posts once", async () => {
        const { context, page } = await opened();
        const wait = { ...idle, rageRunning: true, pending: "Korvel | Восток", waitId: "w-1", elapsed: 12 };
        await page.send(wait);
        assert.equal(await page.locator("#waitActions").isVisible(), true);
        assert.equal(await page.locator("#focusRage").isVisible(), true);
        assert.equal(await page.locator("#editions").isHidden(), true);
        assert.match(await page.locator("#play").innerText(), /Запуск · 12 с/);
        await page.evaluate(() => (window.__play = document.getElementById("play").firstChild));

        await page.send({ ...wait, elapsed: 13 });
        assert.match(await page.locator("#play").innerText(), /Запуск · 13 с/);
        assert.equal(await page.evaluate(() => window.__play === document.getElementById("play").firstChild), true);

        await page.send({ ...wait, elapsed: 45 });
        assert.match(await modeText(page), /Проверьте вход в игровой магазин/);

        await page.locator("#focusRage").click();
        await page.locator("#stopWait").click();
        await page.waitForFunction(() => window.__calls.some((c) => c.args?.message === "stopWait:w-1"));
        const sent = await page.dispatched();
        assert.ok(sent.includes("focusRage"));
        assert.equal(sent.filter((m) => m.startsWith("stopWait:")).length, 1);
        await context.close();
    });

    test("the mode line shows its label above its hint, apart, in every view", async () => {
        const views = [
            ["ready", null, "Готово к запуску"],
            ["pending", { ...idle, rageRunning: true, pending: "Korvel | Восток", waitId: "w-1" }, "Ожидание GTA V"],
            ["running", { ...idle, game: "Enhanced", pid: 5, elapsed: 2 }, "GTA V Enhanced запущена"],
        ];
        // The narrow width takes the small-window rules of the style sheet.
        for (const width of [1320, 900]) {
            const { context, page } = await opened();
            await page.setViewportSize({ width, height: 820 });
            for (const [name, status, label] of views) {
                if (status) await page.send(status);
                const parts = await page.evaluate(() =>
                    [...document.querySelectorAll("#mode > *")].map((part) => {
                        const box = part.getBoundingClientRect();
                        return { text: part.textContent, top: box.top, bottom: box.bottom, height: box.height };
                    }),
                );
                const where = `${name} at ${width} px`;
                assert.equal(parts.length, 2, where);
                const [shown, hint] = parts;
                assert.match(shown.text, new RegExp(label), where);
                assert.ok(hint.text.length > 0, where);
                assert.ok(shown.height > 0 && hint.height > 0, where);
                assert.ok(hint.top >= shown.bottom, `${where}: the hint is not below: ${JSON.stringify(parts)}`);
                assert.match(await modeText(page), new RegExp(label + "\\n"), where);
            }
            await context.close();
        }
    });

    test("a running game asks before closing and posts its pid", async () => {
        const { context, page } = await opened();
        await page.send({ ...idle, game: "Legacy", pid: 77 });
        assert.equal(await page.locator("#play").getAttribute("data-phase"), "running");
        await page.locator("#play").click();
        await page.locator("dialog[open]").getByText("Закрыть GTA V Legacy?").waitFor();
        await page.locator("dialog[open] button.exitGame").click();
        await page.waitForFunction(() => window.__calls.some((c) => c.args?.message === "closeGame:77"));
        assert.equal(await page.locator("dialog[open]").count(), 0);
        await context.close();
    });

    test("the ping time is coloured at 69, 70, 139 and 140 ms", async () => {
        const { context, page } = await opened({ ping: "true" });
        const levels = [];
        for (const ms of [69, 70, 139, 140]) {
            levels.push(
                await page.evaluate(async (value) => {
                    const { state } = await import("./core/state.js");
                    const { launchStatus } = await import("./shell/launch.js");
                    state.timings = { server3: value };
                    launchStatus();
                    const ping = document.querySelector("#mode .ping");
                    return [ping.textContent, ping.className, ping.title];
                }, ms),
            );
        }
        assert.deepEqual(levels, [
            [" · 69 мс", "ping good", "ICMP · время ответа узла сервера"],
            [" · 70 мс", "ping warn", "ICMP · время ответа узла сервера"],
            [" · 139 мс", "ping warn", "ICMP · время ответа узла сервера"],
            [" · 140 мс", "ping bad", "ICMP · время ответа узла сервера"],
        ]);
        await context.close();
    });

    test("the session clock pauses in the tray and catches up when shown", async () => {
        const { context, page } = await opened({}, [legacy, enhanced], { clock: true });
        // An installed clock still follows wall time; paused, only runFor moves the session's seconds.
        await page.clock.pauseAt(await page.evaluate(() => Date.now() + 5000));
        await page.send({ ...idle, game: "Enhanced", pid: 5 });
        await page.clock.runFor(5000);
        assert.match(await modeText(page), /GTA V · 00:00:05/);
        await page.send({ inTray: true });
        await page.clock.runFor(10_000);
        assert.match(await modeText(page), /GTA V · 00:00:05/);
        await page.send({ inTray: false });
        await page.clock.runFor(1000);
        assert.match(await modeText(page), /GTA V · 00:00:16/);
        await context.close();
    });

    test("a change while the direct-launch notice is open refuses the launch", async () => {
        const { context, page } = await opened({ directNoticeV1: "" });
        await page.locator("#play").click();
        await page.getByText("Продолжить через RAGE MP").waitFor();
        await page.evaluate(() => localStorage.setItem("server", "server1"));
        await page.getByText("Продолжить через RAGE MP").click();
        await page.locator("output").getByText("Параметры изменились. Проверьте выбор перед запуском.").waitFor();
        assert.deepEqual(await launches(page), []);
        await context.close();
    });
    test("a launched game is recorded as a play session with its server", async () => {
        const { context, page } = await opened();
        await page.send({ ...idle, rageRunning: true, pending: "Korvel | Восток", waitId: "w-1", elapsed: 20 });
        await page.send({ ...idle, game: "Enhanced", pid: 5, rageRunning: true });
        const rows = JSON.parse(await page.evaluate(() => localStorage.getItem("playHistory")));
        assert.equal(rows.length, 1);
        assert.equal(rows[0].edition, "Enhanced");
        assert.equal(rows[0].server, "Korvel | Восток");
        await context.close();
    });
});
