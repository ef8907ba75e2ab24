import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { launch } from "./support/browser.js";
import { buildSettings, serve } from "./support/page-server.js";
import { openPage } from "./support/scripted-host.js";

const overlay = fileURLToPath(new URL("./fixtures/servers-page/", import.meta.url));

let browser;
let server;
let site;

before(async () => {
    browser = await launch();
    server = await serve({ overlay });
    site = (await buildSettings()).KORVEL_SITE_HOST;
});

after(async () => {
    await browser?.close();
    await server?.close();
});

const listed = (overrides = []) => {
    const base = [
        { id: "server1", name: "Korvel | Север", icon: null, players: 999, max: 1000, online: true },
        { id: "server2", name: "Korvel | Юг", icon: null, players: 1000, max: 1000, online: true },
        { id: "server3", name: "Korvel | Восток", icon: null, players: 1010, max: 1000, online: true },
        { id: "server4", name: "Korvel | Запад", icon: null, players: 0, max: 1000, online: false },
    ];
    return overrides.length ? overrides : base;
};

async function serversPage(script = {}, list = listed()) {
    const opened = await openPage(browser, server, script);
    const { page } = opened;
    await page.waitReady();
    await page.send({ list, news: [] });
    await page.click("#servers");
    await page.waitForSelector(".serverTable");
    return opened;
}

const rowIds = (page) => page.$$eval(".serverTable .row", (rows) => rows.map((row) => row.dataset.id));

describe("servers page", { concurrency: 4 }, () => {
    test("players cells: 99 % one short of full, 100 % full, >100% above", async () => {
        const { context, page } = await serversPage();
        const cells = await page.$$eval(".serverTable .row .players", (cells) => cells.map((cell) => cell.textContent));
        assert.deepEqual(cells, ["999 / 1 00099%", "1 000 / 1 000100%", "1 010 / 1 000>100%", "Недоступен"]);
        const levels = await page.$$eval(".serverTable .row .percent", (cells) => cells.map((cell) => cell.className));
        assert.deepEqual(levels, ["percent bad", "percent bad", "percent bad"]);
        const free = await page.$$eval(".serverTable .row .slots", (cells) => cells.map((cell) => cell.textContent));
        assert.deepEqual(free, ["1", "Мест нет", "Мест нет", "—"]);
        assert.deepEqual(page.errors, []);
        await context.close();
    });

    test("orderings: by players, and by ping with unmeasured servers last in list order", async () => {
        // Players, ping and list order all differ, and the two unmeasured servers stand in list order against
        // their players, so each ordering can be told from the others.
        const list = [
            { id: "server1", name: "Korvel | Север", icon: null, players: 100, max: 1000, online: true },
            { id: "server2", name: "Korvel | Юг", icon: null, players: 400, max: 1000, online: true },
            { id: "server3", name: "Korvel | Восток", icon: null, players: 300, max: 1000, online: true },
            { id: "server4", name: "Korvel | Запад", icon: null, players: 200, max: 1000, online: true },
        ];
        const { context, page } = await serversPage({ storage: { ping: "true" } }, list);
        await page.click("text=По онлайну");
        assert.deepEqual(await rowIds(page), ["server2", "server3", "server4", "server1"]);
        await page.send({ ping: "server3", ms: 150 });
        await page.send({ ping: "server4", ms: 30 });
        await page.click("text=По пингу");
        assert.deepEqual(await rowIds(page), ["server4", "server3", "server1", "server2"]);
        const pings = await page.$$eval(".serverTable .row .ping", (cells) => cells.map((cell) => [cell.textContent, cell.className]));
        assert.deepEqual(pings, [
            ["30 мс", "ping good"],
            ["150 мс", "ping bad"],
            ["—", "ping neutral"],
            ["—", "ping neutral"],
        ]);
        await page.click("text=По умолчанию");
        assert.deepEqual(await rowIds(page), ["server1", "server2", "server3", "server4"]);
        const probes = (await page.dispatched()).filter((message) => message.startsWith("ping:"));
        // The launch controls probe the selected (default) server when the list arrives; the page then probes
        // once per 29 s, online servers only.
        assert.deepEqual(probes, ["ping:server3", "ping:server1", "ping:server2", "ping:server3", "ping:server4"]);
        await context.close();
    });

    test("filters and both empty notices", async () => {
        const { context, page } = await serversPage();
        await page.click(".availableSlots");
        assert.deepEqual(await rowIds(page), ["server1"]);
        await page.fill(".serverTools input[type=search]", "юг");
        assert.equal(await page.locator(".serverNotice p").textContent(), "Нет подходящих серверов");
        assert.equal(await page.locator(".serverTable .heads").isHidden(), true);
        await page.click("text=Сбросить фильтры");
        assert.deepEqual(await rowIds(page), ["server1", "server2", "server3", "server4"]);
        assert.equal(await page.evaluate(() => document.activeElement?.type), "search");
        await page.click("#favorites");
        assert.equal(await page.locator(".serverNotice p").textContent(), "Нет подходящих серверов");
        await page.click("#favorites");
        await page.click(".availableSlots");
        await page.send({ offline: true });
        assert.equal(await page.locator(".serverNotice p").textContent(), "Нет свежих данных о серверах");
        await page.click(".serverNotice button");
        assert.equal((await page.dispatched()).at(-1), "refresh");
        await context.close();
    });

    test("typing keeps the field's focus and redraws only the rows", async () => {
        const { context, page } = await serversPage();
        await page.evaluate(() => {
            window.__head = document.querySelector(".serverHead");
        });
        await page.click(".serverTools input[type=search]");
        await page.keyboard.type("сев");
        assert.deepEqual(await rowIds(page), ["server1"]);
        assert.equal(await page.evaluate(() => document.activeElement?.type), "search");
        assert.equal(await page.evaluate(() => window.__head === document.querySelector(".serverHead")), true);
        await page.keyboard.press("Backspace");
        assert.equal(await page.inputValue(".serverTools input[type=search]"), "се");
        await context.close();
    });

    test("choosing stores the server, except during a pending launch, which only toasts", async () => {
        const { context, page } = await serversPage();
        await page.send({ game: "", pending: "Korvel | Север", waitId: "w1" });
        await page.click('.row[data-id="server2"] .pick');
        assert.equal(await page.locator("output").textContent(), "Идёт запуск Korvel | Север");
        assert.equal(await page.evaluate(() => localStorage.getItem("server")), null);
        assert.equal(await page.locator(".serverTable").count(), 1, "the chooser stays open");
        await page.send({ game: "", pending: null, waitId: null });
        await page.click('.row[data-id="server2"] .pick');
        assert.equal(await page.evaluate(() => localStorage.getItem("server")), "server2");
        assert.equal(await page.locator("#name").textContent(), "Korvel | Юг");
        await page.click("#servers");
        assert.equal(await page.locator('.row[data-id="server2"]').getAttribute("class"), "row selected");
        await context.close();
    });

    test("stars, then drag and arrows reorder the favourites", async () => {
        const { context, page } = await serversPage();
        for (const id of ["server3", "server1", "server2"]) await page.click(`.row[data-id="${id}"] .star`);
        const favourites = () => page.evaluate(() => JSON.parse(localStorage.getItem("favorites")));
        assert.deepEqual(await favourites(), ["server3", "server1", "server2"]);
        assert.deepEqual(await rowIds(page), ["server3", "server1", "server2", "server4"]);
        assert.equal(await page.locator(".dragFavorite").count(), 3);

        await page.focus('.row[data-id="server2"] .dragFavorite');
        await page.keyboard.press("ArrowUp");
        assert.deepEqual(await favourites(), ["server3", "server2", "server1"]);
        assert.equal(await page.evaluate(() => document.activeElement?.closest(".row")?.dataset.id), "server2");
        await page.keyboard.press("ArrowUp");
        await page.keyboard.press("ArrowUp");
        assert.deepEqual(await favourites(), ["server2", "server3", "server1"]);

        const handle = await page.locator('.row[data-id="server1"] .dragFavorite').boundingBox();
        const target = await page.locator('.row[data-id="server2"]').boundingBox();
        await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
        await page.mouse.down();
        await page.mouse.move(target.x + 200, target.y + 5, { steps: 5 });
        assert.equal(await page.locator('.row[data-id="server2"]').getAttribute("class"), "row dropAbove");
        await page.mouse.up();
        assert.deepEqual(await favourites(), ["server1", "server2", "server3"]);

        // A drop on a row that is not a favourite changes nothing.
        const moved = await page.locator('.row[data-id="server3"] .dragFavorite').boundingBox();
        const plain = await page.locator('.row[data-id="server4"]').boundingBox();
        await page.mouse.move(moved.x + 5, moved.y + 5);
        await page.mouse.down();
        await page.mouse.move(plain.x + 200, plain.y + 10, { steps: 5 });
        await page.mouse.up();
        assert.deepEqual(await favourites(), ["server1", "server2", "server3"]);

        await page.click('.row[data-id="server1"] .star');
        assert.deepEqual(await favourites(), ["server2", "server3"]);
        await context.close();
    });

    test("badges: a built-in mark, a site icon, and hostile icon URLs that keep the letter", async () => {
        const good = `https://${site}/sidico/12.png?v=3`;
        const hostile = [
            `https://evil.example.org/sidico/1.png`,
            `http://${site}/sidico/1.png`,
            `https://${site}/sidico/1.png?v=3&x=1`,
            `https://${site}/sidico/1.png.evil.example.org/2.png`,
            `https://${site}.evil.example.org/sidico/1.png`,
            `https://${site}/sidico/../1.png`,
            `javascript:alert(1)`,
            ` https://${site}/sidico/1.png`,
        ];
        const list = [
            { id: "server1", name: "Korvel | Север", icon: good, players: 1, max: 10, online: true },
            { id: "server2", name: "<b>Юг</b>", icon: good, players: 1, max: 10, online: true },
            ...hostile.map((icon, i) => ({ id: "server" + (i + 3), name: "Ж" + i, icon, players: 1, max: 10, online: true })),
        ];
        const { context, page } = await openPage(browser, server, {});
        const requested = [];
        page.on("request", (request) => requested.push(request.url()));
        await page.route(`https://${site}/**`, (route) => route.fulfill({ status: 404, body: "" }));
        await page.waitReady();
        await page.send({ list, news: [] });
        await page.click("#servers");
        await page.waitForSelector(".serverTable");
        const badges = await page.$$eval(".serverTable .row .serverBadge", (all) =>
            all.map((badge) => [badge.textContent, badge.querySelector("svg") !== null, badge.getAttribute("aria-hidden")]),
        );
        assert.deepEqual(badges[0], ["", true, "true"]);
        assert.deepEqual(badges[1], ["<", false, "true"]);
        for (let i = 0; i < hostile.length; ++i) assert.deepEqual(badges[i + 2], ["Ж", false, "true"], hostile[i]);
        assert.equal(await page.locator(".serverTable b").count(), 0);
        await page.waitForTimeout(100);
        const iconRequests = requested.filter((url) => !url.startsWith(server.origin));
        assert.deepEqual([...new Set(iconRequests)], [good]);
        await context.close();
    });
});
