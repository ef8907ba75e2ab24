// The real pages in a real browser: a running game's session is saved at most every 30 s while statuses come, so
// what a hidden page (the window going to the tray) has not yet stored must be saved then, and a page that goes
// away (the launcher ending, a reload) stores the session up to that moment.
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

const servers = [{ id: "server3", name: "Korvel | Восток", players: 412, max: 1500, online: true }];
const enhanced = { dir: "D:\\E", edition: "Enhanced", platform: "egs", active: true };
const idle = { game: "", pid: 0, rageRunning: false, elapsed: 0, pending: null, waitId: null, timedOut: false };
const running = { ...idle, game: "Enhanced", pid: 5, rageRunning: true };

async function opened() {
    const { context, page } = await openPage(browser, site, { storage: { directNoticeV1: "seen" } }, { clock: true });
    await page.waitReady();
    await page.send({ list: servers, news: [] });
    await page.send({ games: [enhanced], rage: true, official: false });
    // Paused, so only runFor moves the page's Date.now().
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    return { context, page };
}

const stored = async (page) => JSON.parse((await page.evaluate(() => localStorage.getItem("playHistory"))) ?? "[]");

function setVisibility(page, state) {
    return page.evaluate((value) => {
        Object.defineProperty(document, "visibilityState", { configurable: true, get: () => value });
        Object.defineProperty(document, "hidden", { configurable: true, get: () => value === "hidden" });
        document.dispatchEvent(new Event("visibilitychange"));
    }, state);
}

describe("play session saved on page hide and exit", { concurrency: 3 }, () => {
    test("hiding the page stores the session's latest end; showing it again keeps recording the same session", async () => {
        const { context, page } = await opened();
        await page.send(running);
        const [first] = await stored(page);
        assert.equal(first.end, first.start, "the first status is saved at once");
        for (let i = 0; i < 3; i++) {
            await page.clock.runFor(5000);
            await page.send(running);
        }
        assert.equal((await stored(page))[0].end, first.start, "statuses within 30 s are not saved each");

        await setVisibility(page, "hidden");
        const hidden = await stored(page);
        assert.equal(hidden.length, 1);
        assert.deepEqual(hidden[0], { start: first.start, end: first.start + 15000, edition: "Enhanced" });

        // A hidden page in the tray still gets statuses; shown again, the one session goes on.
        await page.clock.runFor(10000);
        await page.send(running);
        await setVisibility(page, "visible");
        await page.clock.runFor(10000);
        await page.send(running);
        await setVisibility(page, "hidden");
        const later = await stored(page);
        assert.equal(later.length, 1, "one session across the hide");
        assert.equal(later[0].end, first.start + 35000);
        assert.deepEqual(page.errors, []);
        await context.close();
    });

    test("a hide with nothing new to store leaves the history as it was", async () => {
        const { context, page } = await opened();
        await setVisibility(page, "hidden");
        assert.equal(await page.evaluate(() => localStorage.getItem("playHistory")), null, "no game, no row");
        await setVisibility(page, "visible");
        await page.send(running);
        await page.clock.runFor(5000);
        await page.send(running);
        await page.send(idle);
        const ended = await stored(page);
        assert.equal(ended[0].end - ended[0].start, 5000, "the game's end saves the session");
        await setVisibility(page, "hidden");
        assert.deepEqual(await stored(page), ended);
        assert.deepEqual(page.errors, []);
        await context.close();
    });

    test("the launcher's end stores the session up to that moment, not only up to the last status", async () => {
        const { context, page } = await opened();
        await page.send(running);
        const [first] = await stored(page);
        await page.clock.runFor(5000);
        await page.send(running);
        await page.clock.runFor(4200); // the next status would come in 0.8 s; the launcher ends first
        await page.sendNamed("leaving");
        assert.deepEqual(await stored(page), [{ start: first.start, end: first.start + 9200, edition: "Enhanced" }]);
        await context.close();
    });

    test("an end long after the last status adds no time the game may not have run, and no game stores nothing", async () => {
        const { context, page } = await opened();
        await page.sendNamed("leaving");
        assert.equal(await page.evaluate(() => localStorage.getItem("playHistory")), null);
        await page.send(running);
        const [first] = await stored(page);
        await page.clock.runFor(5000);
        await page.send(running);
        await page.clock.runFor(20000); // past the gap that ends a session
        await page.sendNamed("leaving");
        assert.deepEqual(await stored(page), [{ start: first.start, end: first.start + 5000, edition: "Enhanced" }]);
        assert.deepEqual(page.errors, []);
        await context.close();
    });

    test("an update's restart stores the session as the new version starts; the old page records on until it ends", async () => {
        const { context, page } = await opened();
        await page.send(running);
        const [first] = await stored(page);
        for (let i = 0; i < 4; i++) {
            await page.clock.runFor(5000);
            await page.send(running);
        }
        await page.clock.runFor(1000);
        // Past the 15 s a new page goes on with: without this save the new version would begin another session.
        await page.send({ progress: 100, phase: "restart" });
        assert.deepEqual(await stored(page), [{ start: first.start, end: first.start + 21000, edition: "Enhanced" }]);
        await page.clock.runFor(2000);
        await page.send(running);
        await page.clock.runFor(1000);
        await page.sendNamed("leaving");
        assert.deepEqual(await stored(page), [{ start: first.start, end: first.start + 24000, edition: "Enhanced" }]);
        assert.deepEqual(page.errors, []);
        await context.close();
    });

    test("a reload stores the session as the page unloads, and the reloaded page goes on with the same one", async () => {
        const { context, page } = await opened();
        await page.send(running);
        const [first] = await stored(page);
        await page.clock.runFor(7000);
        await page.send(running);
        await page.clock.runFor(2000);
        await page.reload({ waitUntil: "commit" });
        assert.deepEqual(await stored(page), [{ start: first.start, end: first.start + 9000, edition: "Enhanced" }]);

        await page.waitReady();
        await page.send({ games: [enhanced], rage: true, official: false });
        await page.clock.runFor(3000);
        await page.send(running);
        await page.sendNamed("leaving");
        const after = await stored(page);
        assert.equal(after.length, 1, "one session across the reload: " + JSON.stringify(after));
        assert.equal(after[0].start, first.start);
        assert.ok(after[0].end > first.start + 9000, "the reloaded page extends it");
        assert.deepEqual(page.errors, []);
        await context.close();
    });
});
