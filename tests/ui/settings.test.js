// The settings page in headless Chromium: frame and panes, search, the developer shortcut, transfer and reset.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { launch } from "./support/browser.js";
import { serve } from "./support/page-server.js";
import { openPage } from "./support/scripted-host.js";

const quiet = { intro: "false" };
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

async function settings(storage = {}, options = {}) {
    const opened = await openPage(browser, server, { storage: { ...quiet, ...storage } }, options);
    await opened.page.waitReady();
    await opened.page.locator("#settings").click();
    await opened.page.locator(".settingsPage").waitFor();
    return opened;
}

const visiblePanes = (page) => page.locator(".settingsPane:visible").evaluateAll((panes) => panes.map((p) => p.dataset.pane));

describe("frame", { concurrency: 4 }, () => {
    test("opens on the game pane; a pane button shows its pane; the sidebar marks settings", async () => {
        const { context, page } = await settings();
        assert.deepEqual(await visiblePanes(page), ["game"]);
        await page.locator('.paneButton[data-pane="interface"]').click();
        assert.deepEqual(await visiblePanes(page), ["interface"]);
        assert.equal(await page.locator(".paneButton.current").getAttribute("data-pane"), "interface");
        assert.equal(await page.getByRole("switch", { name: "Заставка" }).isChecked(), false, "intro is stored as false");
        assert.equal(await page.getByRole("switch", { name: "Смена новостей" }).isChecked(), true, "the default");
        assert.equal(await page.getByRole("group", { name: "Масштаб" }).locator(".chosen").textContent(), "100%");
        await page.getByRole("group", { name: "Масштаб" }).getByRole("button", { name: "110%" }).click();
        assert.equal(await page.evaluate(() => localStorage.getItem("scale")), "110");
        assert.ok((await page.dispatched()).includes("scale:110"));
        assert.equal(await page.locator("#settings").getAttribute("aria-current"), "page");
        assert.deepEqual(page.errors, []);
        await context.close();
    });

    test("paths from the core go in as text and show as paths; autostart never flips by itself", async () => {
        const { context, page } = await settings();
        await page.send({ desktop: { startup: false } });
        await page.evaluate(async () => {
            const { state } = await import("/core/state.js");
            state.games = [{ dir: "C:\\Games\\<b>GTA V</b>", edition: "Legacy", platform: "steam", active: true }];
            state.rage = true;
            state.hardware = { ragePath: "D:\\RAGEMP\\ragemp_v.exe", official: "C:\\Korvel\\KorvelLauncher.exe" };
            (await import("/core/navigation.js")).render();
        });
        await page.locator("#gamePaths summary").click();
        const path = page.locator("#gamePaths .rowDesc.path").first();
        assert.equal(await path.textContent(), "C:\\Games\\<b>GTA V</b>");
        assert.equal(await page.locator("#gamePaths b").count(), 0);
        assert.match(await path.evaluate((e) => getComputedStyle(e).fontFamily), /^Consolas/);
        assert.equal(await page.locator("#gamePaths .rowTitle").first().textContent(), "GTA V Legacy · Steam");
        await page.locator('.paneButton[data-pane="launcher"]').click();
        const autostart = page.getByRole("switch", { name: "Автозапуск с Windows" });
        await autostart.click();
        assert.equal(await autostart.isChecked(), false, "waits for the core");
        assert.ok((await page.dispatched()).includes("autoOn"));
        await page.send({ desktop: { startup: true } });
        assert.equal(await page.getByRole("switch", { name: "Автозапуск с Windows" }).isChecked(), true);
        await context.close();
    });
});

describe("search", { concurrency: 4 }, () => {
    test("a row inside a collapsed card opens that card alone; clearing returns to the game pane with cards as they were", async () => {
        const { context, page } = await settings();
        await page.locator("#gamePaths summary").click();
        const field = page.getByRole("searchbox", { name: "Поиск настроек" });
        await field.fill("кэш");
        assert.deepEqual(await visiblePanes(page), ["launcher"]);
        assert.equal(await page.locator("#launcherData").evaluate((d) => d.open), true);
        assert.deepEqual(await page.locator("#launcherData .settingsRow:visible .rowTitle").allTextContents(), ["Кэш новостей"]);
        assert.equal(await page.locator(".paneButton.current").count(), 0);
        const marked = await page.evaluate(() => [...(CSS.highlights.get("match") ?? [])].map((r) => r.toString()));
        assert.deepEqual(marked, ["Кэш"]);
        assert.equal(await page.evaluate(() => document.activeElement?.type), "search", "typing keeps the focus");
        await field.fill("");
        assert.deepEqual(await visiblePanes(page), ["game"]);
        assert.equal(await page.locator("#gamePaths").evaluate((d) => d.open), true, "opened by the user");
        await page.locator('.paneButton[data-pane="launcher"]').click();
        assert.equal(await page.locator("#launcherData").evaluate((d) => d.open), false, "opened only by the search");
        await field.fill("нет такой настройки");
        assert.equal(await page.getByRole("status").filter({ hasText: "Нет подходящих настроек" }).isVisible(), true);
        await context.close();
    });
});

// Five clicks must land within a short window of the page's clock; paused, a slow machine cannot stretch them
// past it.
async function settingsWithStoppedClock() {
    const opened = await settings({}, { clock: true });
    await opened.page.clock.pauseAt(await opened.page.evaluate(() => Date.now() + 1000));
    return opened;
}

describe("developer shortcut", { concurrency: 4 }, () => {
    test("five real clicks on the heading open the section; four do not; hiding it returns to the launcher pane", async () => {
        const { context, page } = await settingsWithStoppedClock();
        const heading = page.locator(".settingsHeading");
        for (let i = 0; i < 4; i++) await heading.click();
        assert.equal(await page.locator('.paneButton[data-pane="developer"]').count(), 0);
        await page.locator(".paneTitle").first().click();
        for (let i = 0; i < 5; i++) await heading.click();
        assert.equal(await page.evaluate(() => localStorage.getItem("developerSettings")), "true");
        assert.deepEqual(await visiblePanes(page), ["developer"]);
        assert.equal(await page.locator("output").textContent(), "Открыты настройки разработчика");
        assert.equal(await page.evaluate(() => document.activeElement?.dataset.pane), "developer");
        await page.getByRole("button", { name: "Скрыть раздел" }).click();
        assert.equal(await page.evaluate(() => localStorage.getItem("developerSettings")), null);
        assert.deepEqual(await visiblePanes(page), ["launcher"]);
        assert.equal(await page.locator("output").textContent(), "Настройки разработчика скрыты");
        await context.close();
    });

    test("five clicks on the sidebar's settings button open it too", async () => {
        const { context, page } = await settingsWithStoppedClock();
        for (let i = 0; i < 5; i++) await page.locator("#settings").click();
        assert.deepEqual(await visiblePanes(page), ["developer"]);
        await context.close();
    });
});

describe("transfer and reset", { concurrency: 4 }, () => {
    test("copy then import round-trips; a bad code changes nothing", async () => {
        const { context, page } = await settings({ scale: "110", onClose: "tray", scheme: "light" });
        await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.origin });
        await page.locator('.paneButton[data-pane="launcher"]').click();
        await page.locator("#launcherData summary").click();
        await page.getByRole("button", { name: "Перенести" }).click();
        await page.getByRole("button", { name: "Скопировать настройки" }).click();
        await page.waitForFunction(() => document.querySelector("output")?.textContent === "Скопировано");
        const code = await page.evaluate(() => navigator.clipboard.readText());
        await page.evaluate(() => {
            localStorage.setItem("scale", "90");
            localStorage.removeItem("onClose");
            localStorage.setItem("glass", "false");
        });
        const field = page.getByRole("textbox", { name: "Код настроек" });
        await field.fill('{"format":"Korvel-1","values":{"favorites":"[]"}}');
        await page.getByRole("button", { name: "Импортировать" }).click();
        assert.equal(await page.locator(".transferNote").textContent(), "Проверьте код и дождитесь завершения запуска игры.");
        assert.equal(await page.evaluate(() => localStorage.getItem("scale")), "90");
        await field.fill(code);
        await page.getByRole("button", { name: "Импортировать" }).click();
        await page.waitForFunction(() => document.querySelector("output")?.textContent === "Настройки применены");
        const stored = await page.evaluate(() => ({ ...localStorage }));
        assert.equal(stored.scale, "110");
        assert.equal(stored.onClose, "tray");
        assert.equal(stored.glass, undefined);
        assert.equal(await page.evaluate(() => document.querySelector("dialog").open), false);
        await context.close();
    });

    test("reset and import are refused while a launch is pending", async () => {
        const { context, page } = await settings({ scale: "120" });
        await page.evaluate(async () => ((await import("/core/state.js")).state.pendingServer = "Первый"));
        await page.locator('.paneButton[data-pane="launcher"]').click();
        await page.locator("#launcherData summary").click();
        await page.getByRole("button", { name: "Восстановить" }).click();
        assert.equal(await page.locator("output").textContent(), "Дождитесь запуска игры");
        assert.equal(await page.evaluate(() => document.querySelector("dialog").open), false);
        await page.getByRole("button", { name: "Перенести" }).click();
        await page.getByRole("textbox", { name: "Код настроек" }).fill('{"format":"Korvel-1","values":{"scale":"90"}}');
        await page.getByRole("button", { name: "Импортировать" }).click();
        assert.equal(await page.locator(".transferNote").textContent(), "Проверьте код и дождитесь завершения запуска игры.");
        assert.equal(await page.evaluate(() => localStorage.getItem("scale")), "120");
        await context.close();
    });

    test("reset removes the settings, gameFor keys and the developer mark, nothing else, and turns autostart off", async () => {
        const storage = { scale: "120", scheme: "light", "gameFor.server1": "Enhanced", developerSettings: "true", favorites: '["server1"]', server: "server1" };
        const { context, page } = await settings(storage);
        await page.send({ desktop: { startup: true } });
        await page.locator('.paneButton[data-pane="launcher"]').click();
        await page.locator("#launcherData summary").click();
        await page.getByRole("button", { name: "Восстановить" }).click();
        await page.locator("dialog").getByRole("button", { name: "Восстановить" }).click();
        const left = await page.evaluate(() => ({ ...localStorage }));
        delete left.oledRadiusMigrated;
        assert.deepEqual(left, { favorites: '["server1"]', server: "server1" });
        assert.ok((await page.dispatched()).includes("autoOff"));
        assert.deepEqual(await visiblePanes(page), ["launcher"]);
        await context.close();
    });
});
