// Lists as long as the core accepts: the servers table, the sidebar's quick list, the news reader's list and the
// home strip keep only the rows in view in the page, and every rule of the lists still holds.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { launch } from "./support/browser.js";
import { serve } from "./support/page-server.js";
import { openPage } from "./support/scripted-host.js";

const overlay = fileURLToPath(new URL("./fixtures/servers-page/", import.meta.url));
// Far more rows than any window shows; the bounds below are loose, the point is that they do not grow with it.
const count = 6000;
const inPage = 80;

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

// Player counts run down with the number and every seventh server is offline with none, so "По онлайну" lists
// the online servers backwards, then the offline ones in list order.
const servers = (players = (n) => count - n + 1) =>
    Array.from({ length: count }, (_, i) => {
        const n = i + 1;
        const online = n % 7 !== 0;
        return { id: "server" + n, name: `Korvel | Сервер ${n}`, icon: null, players: online ? players(n) : 0, max: 100000, online };
    });
const plain = (text) => text.replace(/\s/g, "");
const stories = (total) =>
    Array.from({ length: total }, (_, i) => ({
        id: "article" + (i + 1),
        title: `Новость ${i + 1}` + (i % 3 ? "" : ": длинный заголовок, который займёт в списке две строки или больше"),
        date: "2026-12-20T12:00:00.000000Z",
        image: null,
        large: null,
    }));

async function opened(script = {}, viewport) {
    // Without motion, counters show their values at once.
    const storage = { covers: "false", motion: "false", ...script.storage };
    const result = await openPage(browser, server, { storage }, { viewport });
    await result.page.waitReady();
    return result;
}

async function serversPage(script = {}, list = servers()) {
    const result = await opened(script);
    await result.page.send({ list, news: [] });
    await result.page.click("#servers");
    await result.page.waitForSelector(".serverTable .row");
    return result;
}

// The rendered rows' ids, the spacers around them, and the first row whose lower edge is below the pane's top
// edge plus the sticky heads (the first the user sees).
function tableView(page) {
    return page.evaluate(() => {
        const pane = document.getElementById("content");
        const list = pane.querySelector(".serverTable .rows");
        const heads = pane.querySelector(".serverTable .heads").getBoundingClientRect();
        const rows = [...list.querySelectorAll(".row")];
        const seen = rows.find((row) => row.getBoundingClientRect().bottom > heads.bottom + 1);
        return {
            ids: rows.map((row) => row.dataset.id),
            first: seen?.dataset.id,
            children: [...list.children].map((child) => (child.dataset.windowGap ? "gap:" + child.getAttribute("aria-hidden") : child.dataset.id)),
            scroll: pane.scrollTop,
            height: list.getBoundingClientRect().height,
            rowHeight: rows[0].getBoundingClientRect().height,
        };
    });
}

const scrollPane = (page, top) =>
    page.evaluate(async (value) => {
        document.getElementById("content").scrollTop = value;
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    }, top);

const number = (id) => Number(String(id).replace(/\D/g, ""));

describe("servers table", { concurrency: 4 }, () => {
    test("holds a bounded number of rows, at the list's full height, in list order", async () => {
        const { context, page } = await serversPage();
        const top = await tableView(page);
        assert.ok(top.ids.length < inPage, top.ids.length + " rows in the page");
        assert.equal(top.ids[0], "server1");
        assert.deepEqual(top.children.slice(1, -1), top.ids, "rows sit between the two spacers in order");
        assert.deepEqual([top.children[0], top.children.at(-1)], ["gap:true", "gap:true"], "spacers are hidden from assistive technology");
        // The rows are as tall together as every row would be: the scroll bar is the whole list's.
        assert.ok(Math.abs(top.height - count * top.rowHeight) < count, `${top.height} for ${count} × ${top.rowHeight}`);

        await scrollPane(page, 2500 * top.rowHeight);
        const middle = await tableView(page);
        assert.ok(middle.ids.length < inPage);
        assert.ok(Math.abs(number(middle.first) - 2501) <= 2, "about row 2501 at the top, got " + middle.first);
        const ids = middle.ids.map(number);
        assert.deepEqual(ids, ids.map((_, i) => ids[0] + i), "a contiguous run of rows");

        await page.keyboard.press("End");
        await scrollPane(page, 1e9);
        const end = await tableView(page);
        assert.equal(end.ids.at(-1), "server" + count, "the last server is drawn at the end");
        assert.deepEqual(page.errors, []);
        await context.close();
    });

    test("ordering, search and filters work on the whole list, not on the rows drawn", async () => {
        const { context, page } = await serversPage();
        await page.click("text=По онлайну");
        assert.deepEqual((await tableView(page)).ids.slice(0, 3), ["server1", "server2", "server3"]);
        await scrollPane(page, 1e9);
        // Offline servers count no players and go last, in list order.
        assert.equal((await tableView(page)).ids.at(-1), "server" + (count - (count % 7)));

        await page.fill(".serverTools input[type=search]", "сервер 5999");
        assert.deepEqual((await tableView(page)).ids, ["server5999"]);
        await page.fill(".serverTools input[type=search]", "");
        await page.click(".availableSlots");
        const free = await tableView(page);
        assert.ok(free.ids.every((id) => number(id) % 7 !== 0), "only servers with free places");
        assert.deepEqual(page.errors, []);
        await context.close();
    });

    test("a star far down the list stores the favourite, which then leads the list; the selection shows when drawn", async () => {
        const { context, page } = await serversPage();
        const { rowHeight } = await tableView(page);
        await scrollPane(page, 4000 * rowHeight);
        await page.click('.row[data-id="server4003"] .star');
        assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem("favorites"))), ["server4003"]);
        await scrollPane(page, 0);
        const top = await tableView(page);
        assert.equal(top.ids[0], "server4003");
        assert.equal(await page.locator('.row[data-id="server4003"] .star').getAttribute("aria-pressed"), "true");

        await page.click('.row[data-id="server4003"] .pick');
        assert.equal(await page.evaluate(() => localStorage.getItem("server")), "server4003");
        await page.click("#servers");
        assert.equal(await page.locator('.row[data-id="server4003"]').getAttribute("class"), "row selected");
        await context.close();
    });

    test("a new window size keeps the row at the top in view there, and a view at the end at the end", async () => {
        const { context, page } = await serversPage();
        const { rowHeight } = await tableView(page);
        const resize = async (width) => {
            await page.setViewportSize({ width, height: 700 });
            await page.evaluate(() => new Promise((resolve) => setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(resolve)), 50)));
        };
        await scrollPane(page, 2500 * rowHeight);
        const before = (await tableView(page)).first;
        // Narrower, the rows measure otherwise (the names take another number of lines).
        await resize(820);
        const after = await tableView(page);
        assert.ok(Math.abs(after.rowHeight - rowHeight) > 1, `rows of ${after.rowHeight} px after ${rowHeight} px`);
        assert.ok(Math.abs(number(after.first) - number(before)) <= 1, `${before} at the top before, ${after.first} after`);

        await scrollPane(page, 1e9);
        await resize(1200);
        const end = await page.evaluate(() => {
            const pane = document.getElementById("content");
            const rows = [...pane.querySelectorAll(".serverTable .row")];
            return { last: rows.at(-1).dataset.id, below: rows.at(-1).getBoundingClientRect().bottom - pane.getBoundingClientRect().bottom };
        });
        assert.equal(end.last, "server" + count);
        assert.ok(end.below <= 1, `the last row ends ${end.below} px below the pane`);
        await context.close();
    });

    test("a new list keeps the scroll position, and the focused control keeps the focus", async () => {
        const { context, page } = await serversPage();
        const { rowHeight } = await tableView(page);
        await scrollPane(page, 3000 * rowHeight);
        const before = await tableView(page);
        await page.focus(`.row[data-id="${before.first}"] .star`);
        await page.send({ list: servers((n) => count - n + 2), news: [] });
        const after = await tableView(page);
        assert.equal(after.scroll, before.scroll);
        assert.equal(after.first, before.first);
        assert.deepEqual(
            await page.evaluate(() => [document.activeElement?.className, document.activeElement?.closest(".row")?.dataset.id]),
            ["star", before.first],
        );
        const players = await page.locator(`.row[data-id="${before.first}"] .players strong`).textContent();
        assert.equal(plain(players), String(count - number(before.first) + 2), "the row shows the new list");
        await context.close();
    });

    test("Tab walks on past the rows drawn at first, and the rows follow the focus", async () => {
        const { context, page } = await serversPage();
        const first = await tableView(page);
        await page.focus(`.row[data-id="${first.ids.at(-1)}"] .star`);
        const start = number(first.ids.at(-1));
        for (let i = 0; i < 60; i++) await page.keyboard.press("Tab");
        const where = await page.evaluate(() => document.activeElement?.closest(".row")?.dataset.id ?? document.activeElement?.tagName);
        assert.ok(number(where) > start + 5, "the focus went on to " + where);
        const box = await page.evaluate(() => {
            const pane = document.getElementById("content").getBoundingClientRect();
            const focused = document.activeElement.getBoundingClientRect();
            return { inside: focused.top >= pane.top && focused.bottom <= pane.bottom };
        });
        assert.equal(box.inside, true, "the focused row is in view");
        assert.ok((await tableView(page)).ids.length < inPage);
        await context.close();
    });
});

describe("quick list", { concurrency: 4 }, () => {
    const quick = (page) =>
        page.evaluate(() => {
            const list = document.getElementById("short");
            const rows = [...list.querySelectorAll(".quick")];
            const seen = rows.find((row) => row.getBoundingClientRect().bottom > list.getBoundingClientRect().top + 1);
            return {
                ids: rows.map((row) => row.dataset.id),
                first: seen?.dataset.id,
                selected: rows.filter((row) => row.classList.contains("selected")).map((row) => row.dataset.id),
                scroll: list.scrollTop,
                pitch: rows[1].getBoundingClientRect().top - rows[0].getBoundingClientRect().top,
            };
        });
    const scrollQuick = (page, top) =>
        page.evaluate(async (value) => {
            document.getElementById("short").scrollTop = value;
            await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        }, top);

    test("holds a bounded number of rows, follows its scrolling, marks the selection and keeps its offset", async () => {
        const { context, page } = await opened({ storage: { server: "server2003", favorites: '["server5000"]' } });
        await page.send({ list: servers(), news: [] });
        const top = await quick(page);
        assert.ok(top.ids.length < inPage, top.ids.length + " rows in the page");
        assert.deepEqual(top.ids.slice(0, 2), ["server5000", "server1"], "favourites first");

        await scrollQuick(page, 2001 * top.pitch);
        const middle = await quick(page);
        assert.ok(Math.abs(number(middle.first) - 2001) <= 2, "about server 2001 at the top, got " + middle.first);
        assert.deepEqual(middle.selected, ["server2003"]);

        await page.focus(`.quick[data-id="${middle.first}"]`);
        await page.send({ list: servers((n) => n), news: [] });
        const again = await quick(page);
        assert.equal(await page.evaluate(() => document.activeElement?.dataset.id), middle.first, "the focused row keeps the focus");
        assert.equal(again.scroll, middle.scroll);
        assert.equal(again.first, middle.first);
        assert.equal(plain(await page.locator('.quick[data-id="server2003"] .quickPlayers').textContent()), "2003/100000");
        await context.close();
    });

    test("scrolled to the end at once, shows the last row whole, though the rows there are taller than the first", async () => {
        const { context, page } = await opened();
        // The last rows' names take two lines, so the rows measure taller than the estimate made at the top.
        const list = servers().map((item, i) => (i >= count - 40 ? { ...item, name: item.name + " с длинным названием на две строки" } : item));
        await page.send({ list, news: [] });
        await page.waitForSelector("#short .quick");
        await scrollQuick(page, 1e9);
        const last = await page.evaluate((last) => {
            const list = document.getElementById("short");
            const row = list.querySelector(`.quick[data-id="server${last}"]`);
            const box = list.getBoundingClientRect();
            return row && { below: row.getBoundingClientRect().bottom - box.bottom, left: list.scrollHeight - list.clientHeight - list.scrollTop };
        }, count);
        assert.ok(last, "the last row is drawn");
        assert.ok(last.below <= 1 && last.left <= 1, `the last row ends ${last.below} px below the list, ${last.left} px left to scroll`);
        await context.close();
    });
});

describe("news reader and home strip", { concurrency: 4 }, () => {
    const reader = (page) =>
        page.evaluate(() => [...document.querySelectorAll(".newsList .newsRow")].map((row) => [row.dataset.id, row.getAttribute("aria-pressed"), Boolean(row.querySelector(".readMark"))]));

    test("the reader draws the rows in view (of rows of two heights), searches the whole list and opens a story far down", async () => {
        const { context, page } = await opened({ storage: { readArticles: '["article2500"]' } });
        await page.send({ project: stories(count) });
        await page.click("#news");
        await page.waitForSelector(".newsList .newsRow");
        const top = await reader(page);
        assert.ok(top.length < inPage, top.length + " rows in the page");
        assert.deepEqual(top[0], ["article1", "true", false]);

        await page.fill(".newsSide input[type=search]", "новость 2500");
        assert.deepEqual(await reader(page), [["article2500", "false", true]], "the read mark of a row drawn later");
        await page.press(".newsSide input[type=search]", "Enter");
        assert.equal(await page.locator(".newsStory").getAttribute("data-story"), "article2500");
        await page.fill(".newsSide input[type=search]", "");

        // A refresh that brings another story keeps the reader where the user scrolled it (give or take the new
        // story's row, which pushes the rest down).
        await scrollPane(page, 40000);
        const seen = () =>
            page.evaluate(() => {
                const pane = document.getElementById("content").getBoundingClientRect();
                return [...document.querySelectorAll(".newsList .newsRow")].find((row) => row.getBoundingClientRect().bottom > pane.top)?.dataset.id;
            });
        const before = number(await seen());
        assert.ok(before > 500, "scrolled down to " + before);
        await page.send({ project: [{ ...stories(1)[0], id: "article99999", title: "Свежая" }, ...stories(count)] });
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        assert.ok(Math.abs(number(await seen()) - before) <= 1, `row ${before} in view before, ${await seen()} after`);

        // Scrolled far down, rows come in order and in view.
        await scrollPane(page, 1e9);
        const end = await reader(page);
        assert.equal(end.at(-1)[0], "article" + count);
        const ids = end.map(([id]) => number(id));
        assert.deepEqual(ids, ids.map((_, i) => ids[0] + i));
        assert.deepEqual(page.errors, []);
        await context.close();
    });

    test("a story opened from the notifications far down the list shows; its row is pressed when drawn", async () => {
        const { context, page } = await opened();
        await page.send({ project: stories(count) });
        await page.evaluate(async () => (await import("./screens/news.js")).openArticle({ id: "article4321" }));
        await page.waitForSelector('.newsStory[data-story="article4321"]');
        assert.ok((await reader(page)).length < inPage);
        await page.fill(".newsSide input[type=search]", "новость 4321");
        assert.deepEqual(await reader(page), [["article4321", "true", false]]);
        await context.close();
    });

    test("the home strip draws the cards in view, scrolls by keys past them and keeps its offset on a rebuild", async () => {
        const { context, page } = await opened();
        await page.send({ project: stories(count) });
        await page.waitForSelector(".fresh .card");
        const cards = () => page.$$eval(".fresh .card", (all) => all.map((card) => card.querySelector("strong").textContent));
        assert.ok((await cards()).length < inPage);

        await page.focus(".fresh .card");
        for (let i = 0; i < 40; i++) await page.keyboard.press("ArrowRight");
        assert.equal(await page.evaluate(() => document.activeElement.querySelector("strong")?.textContent), "Новость 41");
        // The focused card is where the user sees it, whole, inside the strip's box.
        const placed = await page.evaluate(() => {
            const strip = document.querySelector(".fresh").getBoundingClientRect();
            const card = document.activeElement.getBoundingClientRect();
            return [card.left - strip.left, strip.right - card.right];
        });
        assert.ok(placed.every((room) => room >= -1), "card inside the strip: " + placed);
        const offset = await page.$eval(".fresh", (strip) => strip.scrollLeft);
        assert.ok(offset > 0);

        // Another story arrives: the home page is built again, the strip where it was.
        await page.evaluate(() => document.activeElement.blur());
        await page.send({ project: [{ ...stories(1)[0], id: "article99999", title: "Свежая" }, ...stories(count)] });
        await page.waitForFunction(() => document.querySelector(".fresh")?.scrollLeft > 0);
        assert.equal(await page.$eval(".fresh", (strip) => strip.scrollLeft), offset);
        const shown = await cards();
        assert.ok(shown.includes("Новость 41") && shown.length < inPage);
        assert.deepEqual(page.errors, []);
        await context.close();
    });
});
