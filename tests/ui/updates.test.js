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

const hex = (n) => n.toString(16).padStart(24, "0");

function patch(n, date, lines = ["Изменения", "- Правка " + n]) {
    return { id: "p-" + hex(n), date, title: "Правка " + n, lines, count: lines.filter((l) => l.startsWith("- ")).length };
}

async function updatesPage(payloads) {
    const { context, page } = await openPage(browser, server, {});
    await page.waitReady();
    for (const payload of payloads) await page.send(payload);
    await page.locator("#updates").click();
    await page.locator("#content .updates").waitFor();
    return { context, page };
}

const texts = (page, selector) => page.locator(selector).allTextContents();

describe("updates page", { concurrency: 4 }, () => {
    test("the archive shows 20 at a time and adds more below without rebuilding", async () => {
        const entries = Array.from({ length: 45 }, (_, i) => patch(i + 1, "2025-12-" + String(28 - (i % 28)).padStart(2, "0")));
        const { context, page } = await updatesPage([{ patches: entries }]);
        const blocks = page.locator("#content .entry");
        assert.equal(await blocks.count(), 20);
        assert.equal(await page.locator(".archiveCount").textContent(), "20 из 45");
        assert.equal(await page.locator(".archiveCount").getAttribute("aria-live"), "polite");
        assert.equal((await page.locator(".archiveMore").textContent()).trim(), "Показать ещё 20");
        await page.evaluate(() => (document.querySelector("#content .entry").dataset.mark = "kept"));
        await page.locator(".archiveMore").click();
        assert.equal(await blocks.count(), 40);
        assert.equal((await page.locator(".archiveMore").textContent()).trim(), "Показать ещё 5");
        assert.equal(
            await page.evaluate(() => document.querySelector(".entries").lastElementChild.className),
            "archiveMore",
        );
        await page.locator(".archiveMore").click();
        assert.equal(await blocks.count(), 45);
        assert.equal(await page.locator(".archiveMore").count(), 0);
        assert.equal(await page.locator(".archiveCount").textContent(), "45 из 45");
        assert.equal(await page.evaluate(() => document.querySelector("#content .entry").dataset.mark), "kept");
        // Only the first entry of the whole list is open.
        assert.equal(await page.locator("#content .entry details[open]").count(), 1);
        assert.deepEqual(page.errors, []);
        await context.close();
    });

    test("a stored year no longer listed shows all years, and a chosen year keeps the focus", async () => {
        const entries = [patch(1, "2026-02-01"), patch(2, "2025-06-01"), patch(3, "2025-01-01"), patch(4, "2024-03-03")];
        const { context, page } = await updatesPage([]);
        await page.evaluate(async () => {
            const { state } = await import("./core/state.js");
            state.archiveYear = "2019";
        });
        await page.send({ patches: entries });
        assert.equal(await page.locator("#content .entry").count(), 4);
        assert.deepEqual(await texts(page, ".yearFilter button"), ["Все годы", "2026", "2025", "2024"]);
        assert.equal(await page.locator(".yearFilter").getAttribute("aria-label"), "Год публикации");
        assert.equal(await page.locator('.yearFilter [aria-pressed="true"]').textContent(), "Все годы");
        await page.locator('.yearFilter button[data-year="2025"]').click();
        assert.equal(await page.locator("#content .entry").count(), 2);
        assert.equal(await page.evaluate(() => document.activeElement?.dataset.year), "2025");
        assert.equal(await page.locator('.yearFilter [aria-pressed="true"]').textContent(), "2025");
        assert.equal(await page.locator(".subtitle").textContent(), "Dev Blog Korvel · 2024–2026");
        await context.close();
    });

    test("without the blog the game tab lists project news without promotions", async () => {
        const news = [
            { id: "article1", title: "Зимнее обновление", date: "2026-12-18T15:00:00Z" },
            { id: "article2", title: "БОЛЬШОЙ РОЗЫГРЫШ АВТОМОБИЛЕЙ", date: "2026-12-17T15:00:00Z" },
            { id: "article3", title: "Скидки на всё", date: "2026-12-16T15:00:00Z" },
            { id: "article4", title: "ЧЁРНАЯ ПЯТНИЦА в магазине", date: "2026-12-15T15:00:00Z" },
            { id: "article5", title: "Новые правила", date: "2026-12-14T15:00:00Z" },
        ];
        const { context, page } = await updatesPage([
            { patches: [], unavailable: "patches" },
            { project: news },
        ]);
        assert.deepEqual(await texts(page, "#content .entry .heading strong"), ["Зимнее обновление", "Новые правила"]);
        assert.deepEqual(await texts(page, "#content .entry .kind"), ["Новость", "Новость"]);
        assert.equal(await page.locator(".subtitle").textContent(), "Dev Blog недоступен · новости проекта");
        await context.close();
    });

    test("a news entry asks for its text once and lays out the answer as text", async () => {
        const news = [{ id: "article7", title: "Открытие сервера", date: "2026-12-11T12:30:00Z" }];
        // On the updates page already, so only this page asks (the home banner asks for its own stories).
        const { context, page } = await updatesPage([{ patches: [] }]);
        await page.send({ project: news });
        await page.waitForFunction(() => window.__calls.some((c) => c.args?.message === "excerpt:article7"));
        await page.locator("#content .entry summary").click();
        await page.locator("#content .entry summary").click();
        const asked = (await page.dispatched()).filter((m) => m === "excerpt:article7");
        assert.equal(asked.length, 1);
        await page.send({
            articleId: "article7",
            lines: ["<b>Вступление</b>", "Что нового:", "- скидка 1 500 рублей", "– бонус на 10 дней", "лишнее"],
            video: null,
        });
        const area = page.locator("#excerptarticle7");
        assert.equal(await area.locator("mark").count(), 2);
        assert.deepEqual(await texts(page, "#excerptarticle7 mark"), ["1 500", "10 дней"]);
        assert.equal(await area.locator("b").count(), 0, "markup in a remote line stays text");
        assert.equal(await page.locator("#content .entry .intro").textContent(), "<b>Вступление</b>");
        assert.equal(await page.locator("#content .entry .count").textContent(), "2 изм.");
        assert.equal(await page.locator("#content .entry .tags").textContent(), "Что нового:");
        assert.deepEqual(await texts(page, "#excerptarticle7 .topic header strong"), ["Что нового:"]);
        await area.locator("button.source").click();
        assert.ok((await page.dispatched()).includes("article7"));
        await context.close();
    });

    test("blog titles come from their headings; a single topic has no header", async () => {
        const one = patch(1, "2026-03-01", ["Город", "- Мосты через реку", "- Пробки"]);
        const two = patch(2, "2026-02-01", ["Город", "- Мосты", "Транспорт", "- Машины"]);
        const { context, page } = await updatesPage([{ patches: [one, two] }]);
        assert.deepEqual(await texts(page, "#content .entry .heading strong"), ["Город", "Обновление Korvel"]);
        assert.deepEqual(await texts(page, "#content .entry .previewPatch"), ["Правка 1", "Правка 2"]);
        const first = page.locator("#excerpt" + one.id);
        assert.equal(await first.locator(".topic header").count(), 0);
        assert.equal(await first.locator(".topics.single").count(), 1);
        assert.equal(await page.locator("#content .entry .count").first().textContent(), "2 изм.");
        assert.deepEqual((await page.dispatched()).filter((m) => m.startsWith("excerpt:")), []);
        await page.locator("#content .entry summary").nth(1).click();
        // The opened entry draws its topics after the toggle event.
        await page.locator("#excerpt" + two.id + " .topic header").nth(1).waitFor();
        assert.equal(await page.locator("#excerpt" + two.id + " .topic header").count(), 2);
        await context.close();
    });

    test("topics go to the lighter column, the left one on a tie", async () => {
        const cases = [
            { items: [[10], [10]], columns: [0, 1] },
            { items: [[100, 100], [10], [10]], columns: [0, 1, 1] },
            { items: [[10], [300], [10], [10]], columns: [0, 1, 0, 0] },
        ];
        const { context, page } = await updatesPage([]);
        for (const [n, c] of cases.entries()) {
            const lines = [];
            c.items.forEach((lengths, t) => {
                lines.push("Тема " + t);
                for (const length of lengths) lines.push("- " + "ж".repeat(length));
            });
            await page.send({ patches: [patch(100 + n, "2026-01-0" + (n + 1), lines)] });
            const placed = await page.evaluate(() =>
                [...document.querySelectorAll(".topics .column")].flatMap((column, side) =>
                    [...column.querySelectorAll(".topic header strong")].map((title) => [title.textContent, side]),
                ),
            );
            placed.sort();
            assert.deepEqual(
                placed.map(([, side]) => side),
                c.columns,
                JSON.stringify(c.items),
            );
        }
        await context.close();
    });

    test("the launcher tab shows releases, the installed one and the plain fallback", async () => {
        const { context, page } = await updatesPage([{ version: "0.9.1" }]);
        await page.evaluate(async () => {
            const { state } = await import("./core/state.js");
            state.releases = [
                { tag: "v0.9.1", date: "2026-12-01T10:00:00Z", body: "" },
                { tag: "v0.9.0", date: "2026-11-01T10:00:00Z", body: "" },
            ];
        });
        await page.getByRole("button", { name: "Лаунчер" }).click();
        assert.deepEqual(await texts(page, "#content .entry .heading strong"), ["Korvel Launcher 0.9.1", "Korvel Launcher 0.9.0"]);
        assert.equal(await page.locator("#content .entry .installed").count(), 1);
        assert.deepEqual(await texts(page, "#content .entry .release p"), ["Описание доступно на GitHub.", "Описание доступно на GitHub."]);
        assert.equal(await page.locator(".subtitle").textContent(), "Релизы лаунчера с GitHub");
        await context.close();
    });

    test("the summary's latest button shows the newest blog entry's change count", async () => {
        // Tall enough for the summary to show the button.
        const { context, page } = await openPage(browser, server, {}, { viewport: { width: 1200, height: 900 } });
        await page.waitReady();
        await page.send({ patches: [patch(1, "2026-03-01", ["Город", "- а", "- б", "- в"])] });
        await page.locator("#latest:not([hidden])").waitFor();
        assert.match(await page.locator("#latest").textContent(), /3 изм\./u);
        await context.close();
    });
});
