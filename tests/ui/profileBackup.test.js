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

const hour = 3600000;
const history = (now) => JSON.stringify([{ start: now - 3 * hour, end: now - 2 * hour, edition: "Legacy" }]);
const backup = (now) =>
    JSON.stringify({
        format: "Korvel-Launcher/sessions-v1",
        sessions: [{ start: now - 6 * hour, end: now - 5 * hour, edition: "Enhanced", server: "Korvel 1" }],
    });

async function openBackup(script = {}) {
    const opened = await openPage(browser, server, script);
    await opened.page.waitReady();
    await opened.page.evaluate(async () => (await import("/screens/profileBackup.js")).showBackup());
    return opened;
}

function choose(page, name, text) {
    return page.locator("input[type=file]").setInputFiles({ name, mimeType: "application/json", buffer: Buffer.from(text) });
}

const status = (page) => page.locator(".backupStatus").textContent();

describe("history backup dialog", { concurrency: 4 }, () => {
    test("a copy of sessions on the demo site's servers downloads under the UTC date and restores elsewhere", async () => {
        const now = Date.now();
        const names = ["Korvel | Север", "Korvel | Юг", "Korvel | Восток", "Korvel | Запад"];
        const rows = names.map((server, i) => ({ start: now - (2 * i + 3) * hour, end: now - (2 * i + 2) * hour, edition: "Enhanced", server }));
        const { context, page } = await openBackup({ storage: { playHistory: JSON.stringify(rows) } });
        const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Сохранить копию" }).click()]);
        assert.equal(download.suggestedFilename(), `Korvel-history-${new Date().toISOString().slice(0, 10)}.json`);
        const text = await (await download.createReadStream()).toArray().then((parts) => Buffer.concat(parts).toString());
        assert.equal(await status(page), "", "no failure text");
        await context.close();

        const other = await openBackup();
        await choose(other.page, download.suggestedFilename(), text);
        await other.page.getByRole("button", { name: "Объединить" }).click();
        await other.page.locator("output").getByText("История игры восстановлена").waitFor();
        const restored = JSON.parse(await other.page.evaluate(() => localStorage.getItem("playHistory")));
        assert.deepEqual(restored, rows);
        await other.context.close();
    });

    // The host saves the download and reports the file; the toast shows over the still open dialog.
    test("a saved copy names its file and folder over the dialog; a copy not written says so", async () => {
        const now = Date.now();
        const { context, page } = await openBackup({ storage: { playHistory: history(now) } });
        const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Сохранить копию" }).click()]);
        const name = download.suggestedFilename();
        await page.send({ savedFile: { name, folder: "C:\\Users\\Игрок\\Downloads", saved: true } });
        const toast = page.locator("output");
        assert.equal(await toast.textContent(), `Сохранено: «${name}» в папке C:\\Users\\Игрок\\Downloads`);
        assert.deepEqual(await toast.evaluate((line) => [line.matches(":popover-open"), document.querySelector("dialog").open]), [true, true]);
        // Read out too: inside the modal dialog, so not made inert by it.
        assert.equal(await page.getByRole("status").filter({ hasText: "Сохранено" }).count(), 1);
        assert.equal(await toast.evaluate((line) => line.closest("dialog") !== null), true);
        await page.send({ savedFile: { name, folder: "C:\\Users\\Игрок\\Downloads", saved: false } });
        assert.equal(await toast.textContent(), `Не удалось сохранить «${name}» в папку C:\\Users\\Игрок\\Downloads`);
        assert.equal(await toast.isVisible(), true);
        await context.close();
    });

    test("with no sessions says so instead of saving", async () => {
        const { context, page } = await openBackup();
        await page.getByRole("button", { name: "Сохранить копию" }).click();
        assert.equal(await status(page), "Пока нет сессий для сохранения.");
        await context.close();
    });

    test("merges a backup, then finds nothing new in it the second time", async () => {
        const now = Date.now();
        const { context, page } = await openBackup({ storage: { playHistory: history(now) } });
        await choose(page, "copy.json", backup(now));
        await page.getByRole("button", { name: "Объединить" }).waitFor();
        assert.equal(await status(page), "Новых или дополненных сессий · 1. Всего после объединения · 2. Текущие записи сохранятся.");
        await page.getByRole("button", { name: "Объединить" }).click();
        await page.locator("output").getByText("История игры восстановлена").waitFor();
        const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("playHistory")));
        assert.equal(stored.length, 2);
        await page.evaluate(async () => (await import("/screens/profileBackup.js")).showBackup());
        await choose(page, "copy.json", backup(now));
        await page.locator(".backupStatus").getByText("Все сессии из файла уже есть в истории.").waitFor();
        await context.close();
    });

    test("refuses while a game runs, a file over 1 MiB, and a history changed meanwhile", async () => {
        const now = Date.now();
        const { context, page } = await openBackup({ storage: { playHistory: history(now) } });
        await page.evaluate(async () => ((await import("/core/state.js")).state.runningEdition = "Legacy"));
        await choose(page, "copy.json", backup(now));
        await page.locator(".backupStatus").getByText("Для восстановления завершите игру.").waitFor();
        await page.evaluate(async () => ((await import("/core/state.js")).state.runningEdition = ""));

        await choose(page, "big.json", " ".repeat(1048577));
        await page.locator(".backupStatus").getByText("Файл превышает 1 МБ.").waitFor();

        await choose(page, "copy.json", backup(now));
        await page.getByRole("button", { name: "Объединить" }).waitFor();
        await page.evaluate(() => localStorage.setItem("playHistory", "[]"));
        await page.getByRole("button", { name: "Объединить" }).click();
        await page.locator(".backupStatus").getByText("История изменилась. Выберите файл заново.").waitFor();
        assert.equal(await page.evaluate(() => localStorage.getItem("playHistory")), "[]");
        await context.close();
    });
});
