import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { launch } from "./support/browser.js";
import { buildSettings, serve } from "./support/page-server.js";
import { openPage } from "./support/scripted-host.js";

const overlay = fileURLToPath(new URL("./fixtures/servers-page/", import.meta.url));
const picture = await readFile(fileURLToPath(new URL("../../ui/media/vice-city-138.png", import.meta.url)));
// The covers scheme stands here for the core's image cache: every request is seen, each answered with one picture,
// except the posters of the video ids a test puts in `noPoster` (the video site not answering).
const noPoster = new Set();
const covers = (request, response, url) => {
    const video = /\/vi\/([^/]+)\//.exec(url.searchParams.get("src") ?? "")?.[1];
    if (video && noPoster.has(video)) {
        response.writeHead(404, { "content-type": "text/plain" });
        response.end("no poster");
        return;
    }
    response.writeHead(200, { "content-type": "image/png" });
    response.end(picture);
};

let browser;
let server;
let settings;

before(async () => {
    browser = await launch();
    server = await serve({ overlay, coversHere: true, routes: { "/covers/": covers } });
    settings = await buildSettings();
});

after(async () => {
    await browser?.close();
    await server?.close();
});

const images = () => `https://${settings.KORVEL_IMAGES_HOST}/images/news/`;
const story = (n, title = `Новость ${n}`) => ({
    id: "article" + n,
    title,
    date: `2026-12-${String(10 + n).padStart(2, "0")}T12:00:00.000000Z`,
    image: images() + n + "-small.webp",
    large: images() + n + "-large.webp",
});

async function home(list, script = {}, options = {}) {
    const opened = await openPage(browser, server, script, options);
    await opened.page.waitReady();
    await opened.page.send({ project: list });
    await opened.page.waitForSelector(list.length ? ".headline.banner" : ".headline");
    return opened;
}

// Waits for something the page server sees (its request log), not the page; bounded like a locator's wait.
async function until(condition) {
    const deadline = Date.now() + 30000;
    while (!condition()) {
        if (Date.now() > deadline) throw new Error("the page server never saw the requests waited for");
        await new Promise((resolve) => setTimeout(resolve, 20));
    }
}

const position = (page) => page.$eval(".headline.banner", (hero) => Number(hero.dataset.position));
const slide = (page) => page.$$eval(".headline .dot", (dots) => dots.findIndex((dot) => dot.getAttribute("aria-pressed") === "true"));
const settled = (page, value) =>
    page.waitForFunction((v) => {
        const hero = document.querySelector(".headline.banner");
        return hero?.dataset.position === String(v) && hero.dataset.moving === undefined;
    }, value);

describe("home banner", { concurrency: 4 }, () => {
    test("two stories make four looping pages, arrows wrap both ways", async () => {
        const { context, page } = await home([story(1), story(2)], { storage: { motion: "false" } });
        await page.evaluate(() => document.body.classList.add("still"));
        assert.equal(await page.locator(".bannerPage").count(), 4);
        // Each page sits its slot's number of steps (a page and the gap) from the centre.
        const slots = await page.$$eval(".bannerPage", (pages) =>
            pages.map((p) => Number(/^translateX\(calc\((-?[\d.]+) \* \(100% \+ var\(--bannerGap, 0px\)\)\)\)$/.exec(p.style.transform)?.[1])),
        );
        assert.deepEqual(slots, [0, 1, -2, -1]);
        await page.focus(".headline.banner");
        await page.keyboard.press("ArrowLeft");
        assert.equal(await slide(page), 1);
        await page.keyboard.press("ArrowLeft");
        assert.equal(await slide(page), 0);
        await page.keyboard.press("ArrowRight");
        await page.keyboard.press("ArrowRight");
        await page.keyboard.press("ArrowRight");
        assert.equal(await slide(page), 1);
        assert.equal(await page.locator(".bannerPage:not([inert])").count(), 1);
        assert.equal(await page.locator(".fresh .card").count(), 2);
        assert.deepEqual(page.errors, []);
        await context.close();
    });

    test("dots take the shortest way; opposite goes forward for a higher dot, back for a lower", async () => {
        const { context, page } = await home([story(1), story(2), story(3), story(4)]);
        await page.evaluate(() => document.body.classList.add("still"));
        await page.click(".headline .dot >> nth=2");
        assert.equal(await position(page), 2);
        await page.click(".headline .dot >> nth=0");
        assert.equal(await position(page), 0);
        await page.click(".headline .dot >> nth=3");
        assert.equal(await position(page), -1);
        assert.equal(await slide(page), 3);
        await context.close();
    });

    test("a 47 px drag returns the banner, 48 px moves one page", async () => {
        const { context, page } = await home([story(1), story(2), story(3)]);
        const box = await page.locator(".headline.banner").boundingBox();
        const y = box.y + 40;
        const drag = async (dx, dy = 0) => {
            const x = box.x + box.width / 2;
            await page.mouse.move(x, y);
            await page.mouse.down();
            await page.mouse.move(x + dx / 2, y + dy / 2, { steps: 3 });
            await page.mouse.move(x + dx, y + dy, { steps: 3 });
            await page.mouse.up();
        };
        await drag(-47);
        await settled(page, 0);
        await drag(-48, 20);
        await settled(page, 1);
        assert.equal(await slide(page), 1);
        await drag(60, 0);
        await settled(page, 0);
        await drag(60, 45);
        await settled(page, 0);
        await context.close();
    });

    // The strip's rule: three cards at a time, two up to 1150 px wide, one up to 850 px, and no visible bar.
    test("the fresh strip shows three, two or one whole cards by the window's width, with no scroll bar", async () => {
        const list = [1, 2, 3, 4, 5, 6].map((n) => story(n));
        const cases = [
            [1600, 900, 3],
            [1150, 760, 2],
            [960, 620, 2],
            [850, 620, 1],
        ];
        const { context, page } = await home(list, {}, { viewport: { width: 1600, height: 900 } });
        for (const [width, height, cards] of cases) {
            await page.setViewportSize({ width, height });
            const strip = await page.locator(".fresh").evaluate((element) => {
                const box = element.getBoundingClientRect();
                const inside = [...element.children].filter((card) => {
                    const c = card.getBoundingClientRect();
                    return c.left >= box.left - 0.5 && c.right <= box.right + 0.5;
                });
                return { whole: inside.length, bar: element.offsetHeight - element.clientHeight, scrolls: element.scrollWidth > element.clientWidth };
            });
            assert.deepEqual(strip, { whole: cards, bar: 0, scrolls: true }, `${width} × ${height}`);
        }
        await context.close();
    });

    test("the home page without stories offers a refresh", async () => {
        const { context, page } = await openPage(browser, server, {});
        await page.waitReady();
        await page.send({ offline: true });
        assert.equal(await page.locator(".headline.offlineHero h2").textContent(), "Не удалось получить новости");
        await page.click(".headline button");
        assert.equal((await page.dispatched()).at(-1), "refresh");
        await context.close();
    });
});

async function reader(list, script = {}) {
    const opened = await home(list, script);
    await opened.page.click("#news");
    await opened.page.waitForSelector(".newsReader");
    return opened;
}

describe("news reader", { concurrency: 4 }, () => {
    test("search folds Ё to е; Enter opens the first visible row", async () => {
        const { context, page } = await reader([story(1, "Новый ежегодный турнир"), story(2, "Зимние гонки")]);
        await page.fill(".newsSide input[type=search]", "ЁЖЕГОДНЫЙ");
        const shown = () => page.$$eval(".newsRow:not([hidden])", (rows) => rows.map((row) => row.dataset.id));
        assert.deepEqual(await shown(), ["article1"]);
        await page.fill(".newsSide input[type=search]", "лето");
        assert.equal(await page.locator(".nothing").isHidden(), false);
        await page.fill(".newsSide input[type=search]", "гонки");
        await page.press(".newsSide input[type=search]", "Enter");
        assert.equal(await page.locator(".newsStory").getAttribute("data-story"), "article2");
        await context.close();
    });

    test("reading the 251st story drops the oldest read id", async () => {
        const earlier = JSON.stringify(Array.from({ length: 250 }, (_, i) => "article" + (1000 + i)));
        const { context, page } = await reader([story(1), story(2)], { storage: { readArticles: earlier } });
        await page.send({ articleId: "article1", lines: ["Текст"], video: null, savedStory: false });
        const read = await page.evaluate(() => JSON.parse(localStorage.getItem("readArticles")));
        assert.equal(read.length, 250);
        assert.equal(read[0], "article1");
        assert.equal(read.at(-1), "article1248");
        assert.equal(await page.locator('.newsRow[data-id="article1"] .readMark').getAttribute("aria-label"), "Прочитано");
        await context.close();
    });

    test("a failed excerpt shows a retry and asks again; reopening asks again too", async () => {
        const { context, page } = await reader([story(1), story(2)]);
        const asks = async () => (await page.dispatched()).filter((m) => m === "excerpt:article1").length;
        assert.equal(await asks(), 1);
        await page.send({ articleId: "article1", lines: [], video: null, savedStory: false });
        assert.equal(await page.locator(".storyText .unavailable").textContent(), "Описание недоступно.");
        assert.equal(await page.locator(".storyMedia .coverButton").count(), 1, "a known empty text still shows the cover");
        await page.click(".storyText button");
        assert.equal(await asks(), 2);
        await page.send({ articleId: "article1", lines: [], video: null, savedStory: false });
        await page.click('.newsRow[data-id="article2"]');
        await page.click('.newsRow[data-id="article1"]');
        assert.equal(await asks(), 3);
        assert.equal(await page.locator(".storyText .loading").textContent(), "Загружаем публикацию…");
        await context.close();
    });

    test("a saved copy is marked and can be refreshed; remote text stays text", async () => {
        const { context, page } = await reader([story(1, "<img src=x onerror=alert(1)>Заголовок"), story(2)]);
        await page.send({ articleId: "article1", lines: ["<b>жирный</b>", "второй"], video: null, savedStory: true });
        assert.equal(await page.locator(".savedCopy span").textContent(), "Сохранённая копия · сайт недоступен");
        assert.deepEqual(await page.$$eval(".storyText p", (ps) => ps.map((p) => p.textContent)), ["<b>жирный</b>", "второй"]);
        assert.equal(await page.locator(".newsStory b, .newsStory img[src=x]").count(), 0);
        await page.click(".savedCopy button");
        assert.equal(await page.locator(".savedCopy button").isDisabled(), true);
        assert.equal(await page.locator(".savedCopy button").textContent(), "Обновляем…");
        await page.send({ articleId: "article1", lines: ["свежий"], video: null, savedStory: false });
        assert.equal(await page.locator(".savedCopy").count(), 0);
        await context.close();
    });

    test("the video frame plays from the privacy-enhanced host, which the page's policy allows, and the tray stops it", async () => {
        const embed = `https://${settings.KORVEL_VIDEO_NOCOOKIE_HOST}/embed/`;
        const { context, page } = await reader([story(1), story(2)], { storage: { covers: "false" } });
        // The embed page as the video site would answer it, so a frame the policy lets through shows it.
        await context.route(embed + "**", (route) => route.fulfill({ contentType: "text/html", body: "<p id=played>видео</p>" }));
        const policy = await page.$eval('meta[http-equiv="Content-Security-Policy"]', (meta) => meta.content);
        assert.match(policy, new RegExp(`(^|; )frame-src ${embed.replace(/[.]/g, "\\.")};`));
        await page.evaluate(() => {
            window.__violations = [];
            document.addEventListener("securitypolicyviolation", (event) => window.__violations.push(event.violatedDirective));
        });
        await page.send({ articleId: "article1", lines: ["Текст"], video: "dQw4w9WgXcQ", savedStory: false });
        assert.equal(await page.locator(".storyMedia .play .caption").textContent(), "Смотреть видео");
        await page.click(".storyMedia .play");
        const frame = await page.$eval(".videoFrame", (f) => ({
            src: f.getAttribute("src"),
            allow: f.getAttribute("allow"),
            sandbox: f.getAttribute("sandbox"),
            referrer: f.getAttribute("referrerpolicy"),
        }));
        assert.deepEqual(frame, {
            src: embed + "dQw4w9WgXcQ?autoplay=1&playsinline=1",
            allow: "autoplay; encrypted-media; picture-in-picture; fullscreen",
            sandbox: "allow-scripts allow-same-origin allow-presentation",
            referrer: "strict-origin-when-cross-origin",
        });
        await page.frameLocator(".videoFrame").locator("#played").waitFor();
        assert.deepEqual(await page.evaluate(() => window.__violations), []);
        await page.send({ inTray: true });
        assert.equal(await page.locator(".videoFrame").count(), 0);
        assert.equal(await page.locator(".storyMedia .play").count(), 1);
        await page.send({ articleId: "article2", lines: ["x"], video: "too-short", savedStory: false });
        await context.close();
    });
});

describe("video posters", { concurrency: 4 }, () => {
    test("a banner story with a video, no poster and no cover shows the missing cover without a script fault", async () => {
        noPoster.add("noPoster001");
        const bare = { ...story(7), image: null, large: null };
        const { context, page } = await home([bare, story(8)]);
        await page.send({ articleId: "article7", lines: ["Текст"], video: "noPoster001", savedStory: false });
        await page.locator('.art[data-story="article7"] .cover.failed').first().waitFor();
        await page.waitForTimeout(300);
        assert.deepEqual(page.errors, []);
        assert.deepEqual((await page.dispatched()).filter((m) => m.startsWith("jsFault")), []);
        await context.close();
    });

    test("a poster the video site did not give is asked for again after the next news refresh", async () => {
        noPoster.add("retryPost01");
        const list = [story(5), story(6)];
        const { context, page } = await reader(list);
        const asked = () => server.requests.filter((url) => url.includes(encodeURIComponent("/vi/retryPost01/"))).length;
        await page.send({ articleId: "article5", lines: ["Текст"], video: "retryPost01", savedStory: false });
        await page.locator(".storyMedia .play").waitFor();
        await until(() => asked() >= 3);
        await page.waitForTimeout(200);
        assert.equal(await page.locator(".storyMedia .play img.poster").count(), 0);
        const failed = asked();
        assert.equal(failed, 3, "each size once");
        // Selecting the story again does not ask while the news is as it was.
        await page.click('.newsRow[data-id="article6"]');
        await page.click('.newsRow[data-id="article5"]');
        await page.waitForTimeout(200);
        assert.equal(asked(), failed);
        noPoster.delete("retryPost01");
        await page.send({ project: list });
        await page.locator(".storyMedia .play img.poster").waitFor();
        assert.ok(asked() > failed);
        await page.click("#home");
        await page.locator('.art[data-story="article5"] img.poster').first().waitFor();
        assert.deepEqual(page.errors, []);
        await context.close();
    });
});

describe("covers", { concurrency: 1 }, () => {
    test("with covers off no image is requested on either page", async () => {
        const before = server.requests.length;
        const { context, page } = await reader([story(1), story(2), story(138)], { storage: { covers: "false" } });
        await page.send({ articleId: "article1", lines: ["Текст"], video: "dQw4w9WgXcQ", savedStory: false });
        await page.click("#home");
        await page.waitForTimeout(1700);
        const imageRequests = server.requests.slice(before).filter((url) => url.startsWith("/covers") || url.startsWith("/media/"));
        assert.deepEqual(imageRequests, []);
        assert.equal(await page.locator("#content img").count(), 0);
        await context.close();
    });

    test("only storage URLs under /images/news/ go to the covers scheme, as parsed; anything else fails", async () => {
        const good = story(1);
        const odd = [
            { ...story(2), image: false, large: false },
            { ...story(3), image: `https://evil.example.org/images/news/3.webp`, large: { href: good.large } },
            { ...story(4), image: `http://${settings.KORVEL_IMAGES_HOST}/images/news/4.webp`, large: 7 },
            { ...story(5), image: `https://${settings.KORVEL_IMAGES_HOST}/images/other/5.webp`, large: null },
        ];
        const before = server.requests.length;
        const { context, page } = await reader([good, ...odd]);
        await page.send({ articleId: "article1", lines: ["Текст"], video: null, savedStory: false });
        await page.waitForSelector(".storyMedia .coverButton .cover");
        await page.waitForTimeout(300);
        const covers = server.requests.slice(before).filter((url) => url.startsWith("/covers"));
        const sources = [...new Set(covers.map((url) => new URL(url, "http://x").searchParams.get("src")))];
        assert.deepEqual(sources.sort(), [good.image, good.large].sort());
        const thumbs = await page.$$eval(".newsRow .thumb", (all) => all.map((t) => t.classList.contains("failed")));
        assert.deepEqual(thumbs, [false, true, true, true, true]);
        await context.close();
    });
});
