// Themes painted on the page, the theme editor, undo, the light and dark slots and the other visual settings.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { launch } from "./support/browser.js";
import { serve } from "./support/page-server.js";
import { openPage } from "./support/scripted-host.js";
import { encode, presets } from "../../ui/domain/themes.js";

const quiet = { intro: "false" };
const paper = encode(presets.find((p) => p.name === "Бумага").theme);
const ice = encode(presets.find((p) => p.name === "Лёд").theme);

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

async function ready(storage = {}, options = {}) {
    const opened = await openPage(browser, server, { storage: { ...quiet, ...storage }, ...(options.script ?? {}) }, options);
    await opened.page.waitReady();
    return opened;
}

function editor(page) {
    return page.evaluate(async () => {
        const appearance = await import("/screens/appearance.js");
        document.getElementById("content").replaceChildren(appearance.themePanel());
    });
}

const painted = (page) =>
    page.evaluate(() => {
        const style = document.body.style;
        return {
            accent: style.getPropertyValue("--accent"),
            bg: style.getPropertyValue("--bg"),
            light: document.body.classList.contains("light"),
            scheme: localStorage.getItem("scheme"),
            themeLight: localStorage.getItem("themeLight"),
            themeDark: localStorage.getItem("themeDark"),
            sweep: document.documentElement.classList.contains("themeSweep"),
        };
    });

const settled = (page) =>
    page.waitForFunction(() => !document.documentElement.classList.contains("themeSweep") && !document.querySelector(".paletteLight"));

const steps = (page) => page.evaluate(async () => (await import("/screens/appearance.js")).undoSteps());

describe("painting", { concurrency: 4 }, () => {
    test("every preset paints its variables and body classes", async () => {
        const { context, page } = await ready();
        await editor(page);
        for (const { name, theme } of presets) {
            await page.getByRole("button", { name }).click();
            await page.waitForFunction(() => !document.documentElement.classList.contains("themeSweep"));
            const now = await painted(page);
            assert.equal(now.accent, theme.accent, name);
            assert.equal(now.bg, theme.bg, name);
            assert.equal(now.light, name === "Бумага", name);
            assert.equal(await page.locator(".themeChoice.picked").textContent(), name);
            assert.equal(await page.locator(".themeName").textContent(), name);
        }
        assert.deepEqual(page.errors, []);
        await context.close();
    });

    test("a damaged stored theme is removed at start and the slot's built-in theme is painted", async () => {
        const { context, page } = await ready({ themeDark: "Korvel-1:broken", themeLight: paper });
        const now = await painted(page);
        assert.equal(now.themeDark, null);
        assert.equal(now.themeLight, paper, "a good code stays");
        assert.equal(now.bg, "#101114");
        await context.close();
    });

    test("the OLED radius fix runs once per profile", async () => {
        const oled = presets.find((p) => p.name === "OLED").theme;
        const old = encode({ ...oled, radius: 3 });
        const { context, page } = await ready({ themeDark: old });
        assert.equal((await painted(page)).themeDark, encode(oled));
        await page.evaluate((code) => localStorage.setItem("themeDark", code), old);
        await page.evaluate(async () => (await import("/screens/appearance.js")).appearance());
        assert.equal((await painted(page)).themeDark, old, "not again");
        await context.close();
    });

    const motions = [
        ["false", "no-preference", true],
        ["system", "reduce", true],
        ["system", "no-preference", false],
        ["true", "reduce", false],
    ];
    for (const [motion, reduced, still] of motions) {
        test(`motion ${motion} with ${reduced}: still ${still}`, async () => {
            const { context, page } = await openPage(browser, server, { storage: { ...quiet, motion } });
            await page.emulateMedia({ reducedMotion: reduced });
            await page.reload();
            await page.waitReady();
            assert.equal(await page.evaluate(() => document.body.classList.contains("still")), still);
            await context.close();
        });
    }
});

describe("slots and undo", { concurrency: 4 }, () => {
    test("Бумага while dark switches to light and fills themeLight; one undo restores both", async () => {
        const { context, page } = await ready({ scheme: "dark" });
        await editor(page);
        await page.getByRole("button", { name: "Бумага" }).click();
        await settled(page);
        let now = await painted(page);
        assert.deepEqual([now.scheme, now.themeLight, now.light], ["light", paper, true]);
        await page.getByRole("button", { name: "Отменить" }).click();
        await settled(page);
        now = await painted(page);
        assert.deepEqual([now.scheme, now.themeLight, now.light], ["dark", null, false]);
        assert.equal(await steps(page), 0);
        assert.equal(await page.getByRole("button", { name: "Отменить" }).isHidden(), true);
        await context.close();
    });

    test("re-choosing the current theme adds no step; under auto it sets the scheme and adds one", async () => {
        const { context, page } = await ready({ scheme: "dark" });
        await editor(page);
        await page.getByRole("button", { name: "Korvel" }).click();
        assert.equal(await steps(page), 0);
        await page.getByRole("button", { name: "Как в системе" }).click();
        assert.equal((await painted(page)).scheme, "auto");
        await page.getByRole("button", { name: "Korvel" }).click();
        assert.equal(await steps(page), 1);
        assert.equal((await painted(page)).scheme, "dark");
        await context.close();
    });

    test("two quick changes end on the second theme with no sweep left", async () => {
        const { context, page } = await ready();
        await editor(page);
        await page.evaluate(async () => {
            const { install } = await import("/screens/appearance.js");
            const { presets: all } = await import("/domain/themes.js");
            install(all[2].theme);
            install(all[3].theme);
        });
        await page.waitForFunction(() => !document.documentElement.classList.contains("themeSweep") && !document.querySelector(".paletteLight"));
        const now = await painted(page);
        assert.equal(now.accent, presets[3].theme.accent);
        assert.equal(await steps(page), 2);
        await context.close();
    });

    test("an engine without view transitions still shows the light over the new theme, then removes it", async () => {
        const { context, page } = await ready();
        await editor(page);
        const during = await page.evaluate(async () => {
            document.startViewTransition = undefined;
            const { install } = await import("/screens/appearance.js");
            const { presets: all } = await import("/domain/themes.js");
            install(all[2].theme);
            return {
                sweep: document.documentElement.classList.contains("themeSweep"),
                light: document.querySelectorAll(".paletteLight").length,
                bg: document.body.style.getPropertyValue("--bg"),
            };
        });
        assert.deepEqual(during, { sweep: true, light: 1, bg: presets[2].theme.bg });
        await settled(page);
        assert.equal((await painted(page)).accent, presets[2].theme.accent);
        await context.close();
    });

    test("under auto a system switch to light shows the light slot with the sweep; under dark nothing changes", async () => {
        for (const [scheme, expectBg, expectSweep] of [
            ["auto", presets[11].theme.bg, true],
            ["dark", "#0c151e", false],
        ]) {
            const { context, page } = await openPage(browser, server, { storage: { ...quiet, scheme, themeLight: paper, themeDark: ice } });
            await page.emulateMedia({ colorScheme: "dark" });
            await page.reload();
            await page.waitReady();
            assert.equal((await painted(page)).bg, "#0c151e", "the dark slot while the system is dark");
            await page.evaluate(() => {
                window.__sweeps = 0;
                new MutationObserver(() => {
                    if (document.documentElement.classList.contains("themeSweep")) window.__sweeps += 1;
                }).observe(document.documentElement, { attributes: true, attributeFilter: ["class"] });
            });
            await page.emulateMedia({ colorScheme: "light" });
            await page.waitForTimeout(300);
            await page.waitForFunction(() => !document.documentElement.classList.contains("themeSweep"));
            const now = await painted(page);
            assert.equal(now.bg, expectBg, scheme);
            assert.equal((await page.evaluate(() => window.__sweeps)) > 0, expectSweep, scheme);
            await context.close();
        }
    });
});

describe("editor", { concurrency: 4 }, () => {
    test("a copied theme code applies back; a bad one gets its toast; a bad colour restores its field", async () => {
        const { context, page } = await ready({ themeDark: ice });
        await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.origin });
        await editor(page);
        await page.getByRole("button", { name: "Скопировать код" }).click();
        await page.waitForFunction(() => document.querySelector("output")?.textContent === "Код темы скопирован");
        const copied = await page.evaluate(() => navigator.clipboard.readText());
        assert.equal(copied, ice);
        await page.getByRole("button", { name: "Korvel" }).click();
        const field = page.getByRole("textbox", { name: "Код темы" });
        await field.fill("Korvel-1:nonsense");
        await page.getByRole("button", { name: "Применить" }).click();
        assert.equal(await page.locator("output").textContent(), "Неверный код темы Korvel");
        await page.getByRole("textbox", { name: "Код темы" }).fill(copied);
        await page.getByRole("textbox", { name: "Код темы" }).press("Enter");
        await page.waitForFunction(() => document.querySelector("output")?.textContent === "Тема применена");
        assert.equal((await painted(page)).themeDark, ice);
        const accent = page.getByRole("textbox", { name: "Акцент" });
        await accent.fill("zzz");
        await accent.press("Enter");
        assert.equal(await page.locator("output").textContent(), "Введите цвет в формате #FF8A36");
        assert.equal(await page.getByRole("textbox", { name: "Акцент" }).inputValue(), "#74CFFF");
        await page.getByRole("textbox", { name: "Акцент" }).fill(" 00FF00 ");
        await page.getByRole("textbox", { name: "Акцент" }).press("Enter");
        assert.equal((await painted(page)).accent, "#00ff00");
        await context.close();
    });

    test("safe mode shows only the recovery button, sends scale:100 and leaves stored values alone", async () => {
        const { context, page } = await ready({ scale: "120", themeDark: ice, season: "on" }, { script: { safeMode: true } });
        await editor(page);
        assert.deepEqual(await page.locator("#content button").allTextContents(), ["Вернуть сохранённое оформление"]);
        const now = await painted(page);
        assert.equal(now.bg, "#101114");
        assert.equal(now.themeDark, ice);
        assert.ok((await page.dispatched()).includes("scale:100"));
        assert.equal(await page.evaluate(() => document.body.classList.contains("winter")), false);
        assert.equal(await page.evaluate(() => document.body.classList.contains("still")), true);
        await page.getByRole("button", { name: "Вернуть сохранённое оформление" }).click();
        assert.ok((await page.dispatched()).includes("scale:120"));
        assert.equal((await painted(page)).bg, "#0c151e");
        assert.equal(await page.evaluate(() => document.body.classList.contains("winter")), true);
        await context.close();
    });

    // Local months decide: in Vladivostok (UTC+10) 1 December 00:30 is still 30 November in UTC, 1 March 00:30
    // still February.
    for (const [date, winter] of [
        [[2026, 11, 1, 0, 30], true],
        [[2027, 1, 28, 23, 30], true],
        [[2027, 2, 1, 0, 30], false],
        [[2026, 10, 30, 23, 30], false],
    ]) {
        test(`season auto at ${date.slice(0, 3).join("-")} local time: winter ${winter}`, async () => {
            const utc = new Date(Date.UTC(...date) - 10 * 3600 * 1000);
            const { context, page } = await ready({ season: "auto" }, { clock: utc, timezoneId: "Asia/Vladivostok" });
            assert.equal(await page.evaluate(() => document.body.classList.contains("winter")), winter);
            await context.close();
        });
    }
});
