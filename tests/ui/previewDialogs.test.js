// The self-check run's later steps against the real pages: the dialogs pass their own checks, the news step skips
// the fourth story when the feed is short, and a missing piece fails with the step's text.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { launch } from "./support/browser.js";
import { buildSettings, serve } from "./support/page-server.js";
import { openPage } from "./support/scripted-host.js";

const picture = await readFile(fileURLToPath(new URL("../../ui/media/vice-city-138.png", import.meta.url)));
const absent = fileURLToPath(new URL("./fixtures/preview-dialogs/", import.meta.url));
const covers = (request, response) => {
    response.writeHead(200, { "content-type": "image/png" });
    response.end(picture);
};

let browser;
let server;
let bare;
const settings = await buildSettings();

before(async () => {
    browser = await launch();
    server = await serve({ coversHere: true, routes: { "/covers/": covers } });
    bare = await serve({ overlay: absent });
});

after(async () => {
    await browser?.close();
    await server?.close();
    await bare?.close();
});

const story = (id, title) => ({
    id,
    title,
    date: "2026-12-20T18:00:00.000000Z",
    image: `https://${settings.KORVEL_IMAGES_HOST}/images/news/${id}-small.png`,
    large: `https://${settings.KORVEL_IMAGES_HOST}/images/news/${id}-large.png`,
});
const feed = [
    story("article138", "Вайс-Сити: неоновые ночи"),
    story("article412", "Зимнее обновление"),
    story("article409", "Открываем сервер «Восток»"),
    story("article405", "Конкурс скриншотов"),
];
const text = ["Первая строка новости.", "Вторая строка новости."];

async function ready(on = server, storage = {}) {
    const opened = await openPage(browser, on, { storage: { intro: "false", ...storage } });
    await opened.page.waitReady();
    await opened.page.send({ version: "0.8.35" });
    await opened.page.send({ history: [{ tag: "v0.8.35", date: "2026-12-01T10:00:00Z", body: "Исправления" }] });
    return opened;
}

// Runs steps of the ordinary run by name in the page, in order, as the run does; answers the result object or the
// first failure as the run reports it.
function runSteps(page, names) {
    return page.evaluate(async (wanted) => {
        const { dialogSteps } = await import("/preview/dialogSteps.js");
        const result = {};
        try {
            for (const name of wanted) await dialogSteps.find((step) => step.name === name)(result);
            return { result };
        } catch (error) {
            return { error: String(error) };
        }
    }, names);
}

const captures = async (page) => (await page.calls()).filter((c) => c.command === "capture").map((c) => c.args.name);

describe("self-check dialog steps", { concurrency: 3 }, () => {
    test("the menu, release prompt, tray and service check pass and restore what they borrowed", async () => {
        const { context, page } = await ready(server, { readItems: JSON.stringify(["old"]) });
        const outcome = await runSteps(page, ["communityMenu", "releasePrompt", "notificationTray", "serviceCheck"]);
        assert.deepEqual(outcome, { result: { log: true } });
        assert.deepEqual(await captures(page), ["community", "release", "notifications", "journal"]);
        const after = await page.evaluate(async () => {
            const { state } = await import("/core/state.js");
            return {
                version: state.version,
                offer: state.availableVersion,
                afterGame: state.afterGame,
                game: state.runningEdition,
                releases: state.releases.length,
                read: localStorage.getItem("readItems"),
                dialog: document.querySelector("dialog").open,
                tray: document.getElementById("noticeTray").hidden,
            };
        });
        const before = { version: "0.8.35", offer: "", afterGame: "", game: "", releases: 1, read: '["old"]' };
        assert.deepEqual(after, { ...before, dialog: false, tray: true });
        const posted = await page.dispatched();
        assert.ok(!posted.some((m) => m.startsWith("install")), posted.join());
        assert.deepEqual(page.errors, []);
        await context.close();
    });

    test("the appearance step checks every preset and puts the stored theme back", async () => {
        const { context, page } = await ready(server, { scheme: "dark" });
        const outcome = await runSteps(page, ["appearanceStep"]);
        assert.equal(outcome.error, undefined);
        assert.equal(outcome.result.themesChecked, 12);
        assert.equal(outcome.result.themeSweep, true);
        assert.deepEqual(await captures(page), ["appearance", "themeSweep", "oled", "color", "sharing"]);
        const stored = await page.evaluate(() => [
            localStorage.getItem("scheme"),
            localStorage.getItem("themeDark"),
            document.body.style.getPropertyValue("--bg"),
        ]);
        assert.deepEqual(stored, ["dark", null, "#101114"]);
        await context.close();
    });

    test("the news step skips the fourth story of a short feed and needs the packed cover", async () => {
        const cases = [
            { name: "three stories", stories: feed.slice(0, 3), video: null, shots: ["news"] },
            { name: "four with a video", stories: feed, video: "article412", shots: ["news", "movie", "article"] },
            {
                name: "four stories without the packed one",
                stories: [story("article1", "Первая"), ...feed.slice(1)],
                video: null,
                error: "Error: Wrong resolution in Vice City story",
                shots: ["news", "article"],
            },
        ];
        for (const c of cases) {
            const { context, page } = await ready();
            await page.send({ project: c.stories });
            for (const { id } of c.stories) {
                const video = id === c.video ? "Xq3Zt8LpW0a" : null;
                await page.send({ articleId: id, lines: text, video, savedStory: false });
            }
            const outcome = await runSteps(page, ["newsPage"]);
            if (c.error) {
                assert.deepEqual(outcome, { error: c.error }, c.name);
            } else {
                assert.equal(outcome.error, undefined, c.name);
                const { story: seen } = outcome.result;
                assert.equal(seen.shifts.length, 2, c.name);
                assert.equal(seen.savedPreview, true, c.name);
                assert.equal(seen.video, c.video !== null, c.name);
            }
            assert.deepEqual(await captures(page), c.shots, c.name);
            await context.close();
        }
    });

    test("a step whose page module is missing fails with its own text", async () => {
        const cases = [
            ["releasePrompt", "Error: Release layout"],
            ["serviceCheck", "Error: Service status"],
            ["computerStep", "Error: Gauge replay"],
        ];
        const { context, page } = await ready(bare);
        for (const [name, error] of cases) assert.deepEqual(await runSteps(page, [name]), { error }, name);
        assert.deepEqual(await captures(page), []);
        await context.close();
    });
});
