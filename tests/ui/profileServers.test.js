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

const servers = [
    { id: "server1", name: "Первый", players: 10, max: 100, online: true },
    { id: "server2", name: "Второй", players: 0, max: 100, online: false },
    { id: "server3", name: "Третий", players: 5, max: 100, online: true },
];

async function profile(storage) {
    const opened = await openPage(browser, server, { storage });
    await opened.page.waitReady();
    await opened.page.evaluate(async (list) => {
        const { state } = await import("/core/state.js");
        state.servers = list;
        state.page = "profile";
        (await import("/screens/profile.js")).showProfile(Date.now());
    }, servers);
    return opened;
}

describe("profile page, servers", { concurrency: 4 }, () => {
    test("moving a favourite stores the order and keeps the focus on the moved entry", async () => {
        const { context, page } = await profile({ favorites: '["server1","server2","server3"]' });
        const order = () => page.locator(".favouriteRow").evaluateAll((rows) => rows.map((row) => row.dataset.id));
        assert.deepEqual(await order(), ["server1", "server2", "server3"]);
        await page.locator('.favouriteRow[data-id="server3"] button[aria-label="Поднять"]').click();
        assert.deepEqual(await order(), ["server1", "server3", "server2"]);
        assert.equal(await page.evaluate(() => localStorage.getItem("favorites")), '["server1","server3","server2"]');
        const focused = await page.evaluate(() => document.activeElement?.closest(".favouriteRow")?.dataset.id);
        assert.equal(focused, "server3");
        await context.close();
    });

    // At either end the pressed button is disabled; the focus stays on the moved entry all the same.
    const ends = [
        ["server2", "Поднять", ["server2", "server1", "server3"], "Опустить"],
        ["server2", "Опустить", ["server1", "server3", "server2"], "Поднять"],
        ["server1", "Опустить", ["server2", "server1", "server3"], "Опустить"],
    ];
    for (const [id, label, order, focused] of ends) {
        test(`"${label}" on ${id} keeps the focus on its entry, on "${focused}"`, async () => {
            const { context, page } = await profile({ favorites: '["server1","server2","server3"]' });
            await page.locator(`.favouriteRow[data-id="${id}"] button[aria-label="${label}"]`).click();
            assert.deepEqual(await page.locator(".favouriteRow").evaluateAll((rows) => rows.map((row) => row.dataset.id)), order);
            const active = await page.evaluate(() => [document.activeElement?.closest(".favouriteRow")?.dataset.id, document.activeElement?.getAttribute("aria-label")]);
            assert.deepEqual(active, [id, focused]);
            await context.close();
        });
    }

    test("play again names the last server and is disabled while that server is offline", async () => {
        const online = await profile({ lastServer: "server1" });
        assert.equal(await online.page.locator(".playAgain").textContent(), "Снова играть · Первый");
        assert.equal(await online.page.locator(".playAgain").isDisabled(), false);
        await online.context.close();
        const offline = await profile({ lastServer: "server2" });
        assert.equal(await offline.page.locator(".playAgain").isDisabled(), true);
        await offline.context.close();
        const official = await profile({ lastServer: "server1", launchMode: "official" });
        assert.equal(await official.page.locator(".playAgain").count(), 0);
        await official.context.close();
    });
});
