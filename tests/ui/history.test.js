import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { launch } from "./support/browser.js";
import { serve } from "./support/page-server.js";
import { openPage } from "./support/scripted-host.js";

const overlay = fileURLToPath(new URL("./fixtures/servers-page/", import.meta.url));
const noon = new Date(2026, 11, 20, 12, 0).getTime();
const minute = 60000;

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

const list = [
    { id: "server1", name: "Север", icon: null, players: 900, max: 1000, online: true },
    { id: "server2", name: "Юг", icon: null, players: 500, max: 1000, online: true },
    { id: "server3", name: "Восток", icon: null, players: 300, max: 1500, online: true },
    { id: "server4", name: "Запад", icon: null, players: 0, max: 1000, online: true },
];
const flat = (players, from = noon - 3 * 60 * minute, to = noon - 15 * minute) => {
    const points = [];
    for (let t = from; t <= to; t += 15 * minute) points.push({ time: t, players });
    return points;
};

async function dialogOpen(script = {}) {
    const opened = await openPage(browser, server, script, { clock: { time: noon } });
    const { page } = opened;
    await page.waitReady();
    await page.send({ list, news: [] });
    await page.click("#servers");
    await page.click('.row[data-id="server1"] .serverHistory');
    await page.waitForSelector(".historyPanel");
    return opened;
}

const populationCalls = async (page) =>
    (await page.calls()).filter((c) => c.command === "population").map((c) => c.args.server + ":" + c.args.range);

describe("population history dialog", { concurrency: 4 }, () => {
    test("today and 24 hours share one request; nothing new within 5 minutes, reopened or failed", async () => {
        const { context, page } = await dialogOpen({ population: { "server1:24h": [{ reject: "нет" }, { resolve: flat(100) }] } });
        await page.click("text=24 часа");
        await page.click("text=Сегодня");
        assert.deepEqual(await populationCalls(page), ["server1:24h"]);
        await page.click("#dismiss");
        await page.click('.row[data-id="server1"] .serverHistory');
        assert.deepEqual(await populationCalls(page), ["server1:24h"], "a failure is cached too");
        assert.equal(await page.locator(".historyPanel").getAttribute("data-source"), "local");
        await page.clock.fastForward("05:01");
        await page.click("text=24 часа");
        assert.deepEqual(await populationCalls(page), ["server1:24h", "server1:24h"]);
        await page.waitForFunction(() => document.querySelector(".historyPanel")?.dataset.source === "masterlist");
        assert.equal(await page.locator(".plotFoot .source").textContent(), "GTA Master List");
        await page.click("text=7 дней");
        assert.deepEqual((await populationCalls(page)).at(-1), "server1:7d");
        assert.deepEqual(page.errors, []);
        await context.close();
    });

    test("chips: own chip disabled, no fourth, removing the second of three recolours the third", async () => {
        const { context, page } = await dialogOpen({ population: { default: { resolve: flat(100) } } });
        const chip = (id) => page.locator(`.historyPanel .chip[data-id="${id}"]`);
        assert.equal(await chip("server1").isDisabled(), true);
        await chip("server2").click();
        await chip("server3").click();
        assert.equal(await chip("server4").isDisabled(), true);
        const dot = (id) => chip(id).locator(".dot").evaluate((d) => getComputedStyle(d).backgroundColor);
        assert.equal(await dot("server3"), "rgb(193, 152, 255)");
        await chip("server2").click();
        assert.equal(await dot("server3"), "rgb(83, 216, 218)");
        assert.equal(await chip("server4").isDisabled(), false);
        await context.close();
    });

    test("the fill is 32 % for one line and 8 % for several, read from the pixels", async () => {
        const { context, page } = await dialogOpen({ population: { "server1:24h": [{ resolve: flat(100) }], default: { resolve: [] } } });
        await page.waitForFunction(() => document.querySelector(".historyPanel")?.dataset.source === "masterlist");
        await page.evaluate(() => {
            window.__fill = () => {
                const canvas = document.querySelector(".populationPlot");
                const ratio = canvas.width / canvas.clientWidth;
                const x = Math.round(canvas.clientWidth * 0.45 * ratio);
                const y = Math.round(60 * ratio);
                return canvas.getContext("2d").getImageData(x, y, 1, 1).data[3] / 255;
            };
        });
        // The plot redraws on a later frame: wait (bounded) for the awaited fill, then read it for the message.
        const alpha = async (expected, tolerance) => {
            const near = ([want, within]) => Math.abs(window.__fill() - want) < within;
            await page.waitForFunction(near, [expected, tolerance], { timeout: 10000 }).catch(() => {});
            return page.evaluate(() => window.__fill());
        };
        const oneLine = 0.32 * (1 - 46 / 218);
        const one = await alpha(oneLine, 0.02);
        assert.ok(Math.abs(one - oneLine) < 0.02, `one line: ${one}`);
        // Server 4 has 0 players: its line lies on the baseline and leaves the scale and the first fill alone.
        await page.locator('.historyPanel .chip[data-id="server4"]').click();
        const severalLines = 0.08 * (1 - 46 / 218);
        const several = await alpha(severalLines, 0.01);
        assert.ok(Math.abs(several - severalLines) < 0.01, `several lines: ${several}`);
        await context.close();
    });

    test("the weekday summary only for 7 and 30 days with a known capacity; arrow keys move the hint", async () => {
        const week = flat(250, noon - 6 * 24 * 60 * minute, noon - 60 * minute);
        const { context, page } = await dialogOpen({ population: { default: { resolve: week } } });
        assert.equal(await page.locator(".weekdays").isHidden(), true);
        await page.click("text=7 дней");
        await page.waitForSelector(".weekdays .weekCell");
        assert.equal(await page.locator(".weekdays h3").textContent(), "Средняя заполненность Север · от текущего лимита");
        assert.deepEqual(await page.$$eval(".weekCell strong", (cells) => cells.map((c) => c.textContent)), Array(7).fill("25%"));
        await page.click("text=24 часа");
        assert.equal(await page.locator(".weekdays").isHidden(), true);
        await page.click("text=7 дней");
        // The plot redraws on the next frame: until then it still describes the 24-hour series.
        const last = String(week.length - 1);
        await page.waitForFunction((v) => document.querySelector(".populationPlot").getAttribute("aria-valuemax") === v, last);
        await page.focus(".populationPlot");
        const now = () => page.locator(".populationPlot").getAttribute("aria-valuenow");
        await page.keyboard.press("Home");
        await page.waitForFunction(() => document.querySelector(".populationPlot").getAttribute("aria-valuenow") === "0");
        await page.keyboard.press("ArrowRight");
        await page.waitForFunction(() => document.querySelector(".populationPlot").getAttribute("aria-valuenow") === "1");
        await page.keyboard.press("End");
        await page.waitForFunction((v) => document.querySelector(".populationPlot").getAttribute("aria-valuenow") === v, last);
        assert.equal(await now(), last);
        assert.match(await page.locator(".plotCaption").textContent(), /250 онлайн/);
        await context.close();
    });

    test("the exported PNG is 1600 × 760 under its name", async () => {
        const { context, page } = await dialogOpen({ population: { default: { resolve: flat(100) } } });
        await page.waitForFunction(() => !document.querySelector(".savePng").disabled);
        const [download] = await Promise.all([page.waitForEvent("download"), page.click(".savePng")]);
        assert.equal(download.suggestedFilename(), "Korvel-Север-today.png");
        const bytes = await readFile(await download.path());
        assert.equal(bytes.subarray(1, 4).toString(), "PNG");
        assert.equal(bytes.readUInt32BE(16), 1600);
        assert.equal(bytes.readUInt32BE(20), 760);
        await context.close();
    });

    test("Сохранить PNG names the file and folder the image went to, over the dialog, or says it was not made", async () => {
        const { context, page } = await dialogOpen({ population: { default: { resolve: flat(100) } } });
        await page.waitForFunction(() => !document.querySelector(".savePng").disabled);
        await Promise.all([page.waitForEvent("download"), page.click(".savePng")]);
        await page.send({ savedFile: { name: "Korvel-Север-today.png", folder: "Z:\\home\\игрок\\Загрузки", saved: true } });
        const toast = page.locator("output");
        assert.equal(await toast.textContent(), "Сохранено: «Korvel-Север-today.png» в папке Z:\\home\\игрок\\Загрузки");
        assert.equal(await toast.evaluate((line) => line.matches(":popover-open")), true);
        assert.equal(await page.locator(".historyPanel").isVisible(), true);
        // An image the page could not encode never reaches the host.
        await page.evaluate(() => {
            HTMLCanvasElement.prototype.toBlob = function (done) {
                setTimeout(() => done(null));
            };
        });
        await page.click(".savePng");
        await toast.getByText("Не удалось сохранить «Korvel-Север-today.png»", { exact: true }).waitFor();
        await context.close();
    });

    test("another popup replacing the panel stops its timer at once", async () => {
        const { context, page } = await dialogOpen({ population: { default: { resolve: flat(100) } } });
        await page.evaluate(async () => (await import("/core/dom.js")).popup("Другое", []));
        const before = (await populationCalls(page)).length;
        await page.clock.fastForward("10:00");
        assert.equal((await populationCalls(page)).length, before);
        await context.close();
    });
});
