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

const body = [
    "Korvel Launcher 0.8.36 · быстрее",
    "",
    "## Добавлено",
    "- <img src=x onerror=window.__hit=1>разметка",
    "- второе",
    "## Изменено",
    "- третье",
    "## Исправлено",
    "- четвёртое",
    "- пятое",
].join("\n");
const history = [
    { tag: "v0.8.36", date: "2026-12-01T10:00:00Z", body },
    { tag: "v0.8.35", date: "2026-11-01T10:00:00Z", body: "Прошлый выпуск" },
];
const offer = { history, available: "0.8.36", updateSize: 17_301_504, unsigned: false };

async function ready(script = {}) {
    const opened = await openPage(browser, server, script);
    await opened.page.waitReady();
    await opened.page.send({ version: "0.8.35" });
    return opened;
}
const barText = (page) => page.locator("#updateNow").textContent();

describe("releases page", { concurrency: 4 }, () => {
    test("watches and checks at start only while the check setting is on", async () => {
        const on = await ready();
        await on.page.waitForFunction(() => window.__calls.some((c) => c.args?.message === "history"));
        const sent = await on.page.dispatched();
        assert.ok(sent.indexOf("watchReleases") >= 0 && sent.indexOf("watchReleases") < sent.indexOf("history"));
        await on.context.close();

        const off = await ready({ storage: { check: "false" } });
        await off.page.waitForFunction(() => window.__calls.some((c) => c.args?.message === "stopReleases"));
        const quiet = await off.page.dispatched();
        assert.ok(!quiet.includes("history") && !quiet.includes("watchReleases"));
        await off.context.close();
    });

    test("an offer opens the prompt, whose button installs; markup in the description stays text", async () => {
        const { context, page } = await ready();
        await page.send(offer);
        assert.equal((await barText(page)).trim(), "Обновить до 0.8.36");
        await page.locator("#updateNow").click();
        assert.equal(await page.locator("#title").textContent(), "Обновление лаунчера");
        const highlights = await page.locator("dialog .releasePrompt .highlights li").allTextContents();
        assert.deepEqual(highlights, ["<img src=x onerror=window.__hit=1>разметка", "третье", "четвёртое"]);
        assert.equal(await page.locator("dialog img").count(), 0);
        assert.equal(await page.evaluate(() => window.__hit), undefined);
        assert.equal(await page.locator("dialog .allChanges summary").textContent(), "Все изменения");
        assert.equal(await page.locator("dialog .updateNote").textContent(), "После установки лаунчер перезапустится.");
        assert.match(await page.locator("dialog .releaseHead").textContent(), /0\.8\.35 → 0\.8\.36Подпись проверена/u);
        assert.equal(await page.locator("dialog .releaseActions .installRelease .size").textContent(), "16,5 МБ");
        await page.locator("dialog .releaseActions .installRelease").click();
        assert.ok((await page.dispatched()).includes("install:0.8.36"));
        assert.equal((await barText(page)).trim(), "Проверяем выпуск…");
        assert.deepEqual(page.errors, []);
        await context.close();
    });

    // The header's accent marks the offer; the glyph leads the text on its line; the bar fills with the download.
    test("an offered update lights the header button, its glyph before the text, and a download fills its bar", async () => {
        const { context, page } = await ready();
        const look = () =>
            page.locator("#updateNow").evaluate((button) => {
                const glyph = button.querySelector("i[data-glyph]").getBoundingClientRect();
                const text = button.querySelector("span").getBoundingClientRect();
                const accent = getComputedStyle(document.body).getPropertyValue("--accent").trim();
                const probe = document.createElement("i");
                probe.style.color = accent;
                document.body.append(probe);
                const accentColour = getComputedStyle(probe).color;
                probe.remove();
                return {
                    accent: getComputedStyle(button).backgroundColor === accentColour,
                    before: glyph.right <= text.left,
                    oneLine: Math.abs(glyph.top + glyph.height / 2 - (text.top + text.height / 2)) < 2,
                    bar: getComputedStyle(button, "::after").width,
                };
            });
        await page.send(offer);
        assert.deepEqual(await look(), { accent: true, before: true, oneLine: true, bar: "auto" });
        await page.send({ progress: 50, phase: "download", downloadId: "0f8fad5b-d9cb-469f-a165-70867728950e" });
        const downloading = await look();
        const width = await page.locator("#updateNow").evaluate((b) => b.getBoundingClientRect().width);
        assert.ok(Math.abs(parseFloat(downloading.bar) - width / 2) < 1, `${downloading.bar} of ${width}`);
        await context.close();
    });

    test("progress events drive the phase texts and the cancel button", async () => {
        const { context, page } = await ready();
        await page.send(offer);
        await page.send({ progress: 0, phase: "download", downloadId: "0f8fad5b-d9cb-469f-a165-70867728950e" });
        assert.equal(await page.locator("#cancelDownload").isVisible(), true);
        assert.equal((await barText(page)).trim(), "Загрузка  0%");
        await page.send({ progress: 42, phase: "download", speed: 1_048_576, eta: 61 });
        assert.equal((await barText(page)).trim(), "42% · 1.0 МБ/с · ~2 мин");
        assert.equal(
            await page.locator("#updateNow").getAttribute("data-tip"),
            "Загрузка обновления · 1.0 МБ/с · осталось около 2 мин",
        );
        assert.equal(await page.locator("#updateNow").evaluate((b) => b.style.getPropertyValue("--progress")), "42%");
        await page.send({ progress: 0, phase: "retry" });
        assert.equal((await barText(page)).trim(), "Повтор загрузки…");
        await page.send({ progress: 50, phase: "download", speed: 2048, eta: 30 });
        await page.locator("#cancelDownload").click();
        assert.ok((await page.dispatched()).includes("cancelDownload:0f8fad5b-d9cb-469f-a165-70867728950e"));
        assert.equal((await barText(page)).trim(), "Отменяем…");
        assert.equal(await page.locator("#cancelDownload").isDisabled(), true);
        await page.send({ progress: 100, phase: "verify" });
        assert.equal((await barText(page)).trim(), "Проверяем файл…");
        assert.equal(await page.locator("#cancelDownload").isVisible(), false);
        for (const [phase, text] of [["install", "Установка…"], ["restart", "Перезапуск…"]]) {
            await page.send({ progress: 100, phase });
            assert.equal((await barText(page)).trim(), text);
        }
        await context.close();
    });

    test("an install deferred to the game's end waits for the game and a pending launch", async () => {
        const { context, page } = await ready();
        await page.send({ game: "Legacy", pending: null, waitId: null });
        await page.send(offer);
        await page.locator("#updateNow").click();
        assert.equal(
            await page.locator("dialog .updateNote").textContent(),
            "Лаунчер перезапустится. Игра останется открытой.",
        );
        await page.getByRole("button", { name: "После игры" }).click();
        assert.equal((await barText(page)).trim(), "После игры · 0.8.36");
        await page.send({ game: "", pending: "Korvel RP", waitId: "w" });
        assert.ok(!(await page.dispatched()).some((m) => m.startsWith("installAfter:")));
        await page.send({ game: "", pending: null, waitId: null });
        assert.ok((await page.dispatched()).includes("installAfter:0.8.36"));
        await context.close();
    });

    test("a deferred install is dropped when the offer changes", async () => {
        const { context, page } = await ready();
        await page.send({ game: "Legacy", pending: null, waitId: null });
        await page.send(offer);
        await page.locator("#updateNow").click();
        await page.getByRole("button", { name: "После игры" }).click();
        await page.send({ ...offer, available: "0.8.37" });
        assert.equal(await page.locator("output").textContent(), "Выпуск изменился. Выберите обновление заново.");
        assert.equal((await barText(page)).trim(), "Обновить до 0.8.37");
        await context.close();
    });

    test("the status line follows the check and the offer", async () => {
        const { context, page } = await ready({ storage: { check: "false" } });
        const note = () => page.evaluate(async () => (await import("./screens/releases.js")).updateNote());
        assert.equal(await note(), "Проверка ещё не выполнялась");
        await page.evaluate(async () => (await import("./screens/releases.js")).checkUpdates(true));
        assert.equal(await note(), "Проверяем GitHub…");
        await page.send({ releaseError: true });
        assert.equal(await note(), "Не удалось проверить GitHub");
        for (const [payload, text] of [
            [{ history: [], available: null, updateSize: null, unsigned: false }, "GitHub недоступен"],
            [{ history, available: null, updateSize: null, unsigned: true }, "Новый выпуск без проверенной подписи"],
            [offer, "Доступна версия 0.8.36"],
            [{ history, available: null, updateSize: null, unsigned: false }, "Установлена актуальная версия"],
        ]) {
            await page.send(payload);
            assert.equal(await note(), text);
        }
        await page.send(offer);
        await page.send({ progress: 10, phase: "download" });
        assert.equal(await note(), "Обновление…");
        await context.close();
    });

    test("the news of an update shows once per version", async () => {
        const first = await ready();
        await first.page.send({ version: "0.8.35", releaseNotes: "Вступление\n\n## Добавлено\n- новое" });
        await first.page.waitForFunction(() => document.querySelector("#title")?.textContent === "Что нового в 0.8.35");
        assert.deepEqual(await first.page.locator("dialog .releasePrompt .highlights li").allTextContents(), ["новое"]);
        assert.equal(await first.page.evaluate(() => localStorage.getItem("seenNotes")), "0.8.35");
        await first.context.close();

        const again = await ready({ storage: { seenNotes: "0.8.35" } });
        await again.page.send({ version: "0.8.35", releaseNotes: "Вступление" });
        await again.page.waitForTimeout(1500);
        assert.notEqual(await again.page.locator("#title").textContent(), "Что нового в 0.8.35");
        await again.context.close();
    });
});
