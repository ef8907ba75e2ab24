import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { launch } from "./support/browser.js";
import { serve } from "./support/page-server.js";

// The core's side of the legal panels, scripted: the `agreement` actions with their refusals, and the terms gate on
// every dispatch message, so the page can only reach "ready" the way the real core lets it.
function installCore(script) {
    const calls = [];
    window.__calls = calls;
    if (script.storage && !sessionStorage.getItem("__seeded")) {
        sessionStorage.setItem("__seeded", "1");
        localStorage.clear();
        for (const [key, value] of Object.entries(script.storage)) localStorage.setItem(key, value);
    }
    const core = {
        accepted: script.accepted === true,
        shown: false,
        ready: false,
        reporting: script.reporting === true,
        acceptFailures: script.acceptFailures ?? 0,
        reportsOnFailures: script.reportsOnFailures ?? 0,
    };
    window.__core = core;
    const openFirst = "Сначала откройте условия";
    const beforeAcceptance = new Set(["close", "min", "max", "download"]);
    const agreement = (action) => {
        switch (action) {
            case "status":
                return core.accepted;
            case "shown":
                if (core.ready) throw openFirst;
                core.shown = true;
                return core.accepted;
            case "accept":
                if (core.accepted || !core.shown) throw openFirst;
                if (core.acceptFailures > 0) {
                    core.acceptFailures -= 1;
                    throw "Не удалось сохранить выбор. Проверьте доступ к локальным данным.";
                }
                core.accepted = true;
                return true;
            case "offerReports":
                if (!core.accepted) throw openFirst;
                return !core.reporting && script.tray !== true;
            default:
                throw openFirst;
        }
    };
    const dispatch = (message) => {
        if (!core.accepted && !beforeAcceptance.has(message)) throw "Сначала примите условия использования";
        if (message === "ready") core.ready = true;
        if (message === "reportsOn") {
            if (core.reportsOnFailures > 0) {
                core.reportsOnFailures -= 1;
                throw "Не удалось сохранить выбор";
            }
            core.reporting = true;
        }
        return null;
    };
    window.__KORVEL__ = {
        invoke(command, args) {
            const entry = { command, args: JSON.parse(JSON.stringify(args ?? {})) };
            entry.panels = [...document.querySelectorAll("dialog.legalPanel[open]")].map((d) => d.dataset.title);
            calls.push(entry);
            try {
                if (command === "legacy") return Promise.resolve(false);
                if (command === "agreement") return Promise.resolve(agreement(args.action));
                if (command === "dispatch") return Promise.resolve(dispatch(args.message));
                return Promise.resolve(null);
            } catch (reason) {
                entry.refused = reason;
                return Promise.reject(reason);
            }
        },
        listen() {
            return Promise.resolve(() => {});
        },
        unlisten() {},
    };
    window.ostrelPreview = script.preview === true;
    window.previewStarted = 0;
    window.soak = false;
    window.shortSoak = false;
    window.safeMode = false;
}

const previewFixture = fileURLToPath(new URL("./fixtures/legal-preview/", import.meta.url));

let browser;
let server;
let withPreview;

before(async () => {
    browser = await launch();
    server = await serve();
    withPreview = await serve({ overlay: previewFixture });
});

after(async () => {
    await browser?.close();
    await server?.close();
    await withPreview?.close();
});

async function open(script = {}, setup, origin = server.origin) {
    const context = await browser.newContext({ viewport: { width: 1200, height: 760 }, locale: "ru-RU" });
    await context.addInitScript(installCore, script);
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    if (setup) await setup(page);
    await page.goto(origin + "/index.html");
    page.errors = errors;
    page.calls = () => page.evaluate(() => window.__calls);
    page.dispatched = async () => (await page.calls()).filter((c) => c.command === "dispatch").map((c) => c.args.message);
    page.actions = async () => (await page.calls()).filter((c) => c.command === "agreement").map((c) => c.args.action);
    // Ready for the user: "ready" was posted and the start-up splash no longer covers the window.
    page.waitReady = () =>
        page.waitForFunction(
            () => window.__calls.some((c) => c.args?.message === "ready") && document.getElementById("intro")?.hidden !== false,
        );
    return { context, page };
}

const welcomePanel = "dialog.legalWelcome";
const reportPanel = "dialog.legalReports";
const readerPanel = "dialog.legalReader";

describe("first run", { concurrency: 4 }, () => {
    test("the terms panel comes first; the accept button follows the box; accepting lets the start reach ready", async () => {
        const { context, page } = await open();
        const terms = page.locator(welcomePanel);
        await terms.waitFor();
        assert.equal(await terms.evaluate((d) => d.open && d.matches(":modal")), true);
        assert.equal(await terms.getAttribute("class"), "legalPanel legalWelcome legalFirst");
        assert.equal(await page.evaluate(() => document.body.classList.contains("choosingTerms")), true);
        assert.equal(await page.locator("#intro").isVisible(), false, "the splash does not cover the terms");
        assert.equal(await terms.locator("h2").textContent(), "Перед началом работы");
        assert.equal(
            await terms.evaluate((d) => document.getElementById(d.getAttribute("aria-labelledby"))?.textContent),
            "Перед началом работы",
        );
        assert.equal(await terms.locator(".legalClose").count(), 0, "the first-run panel has no close button");
        assert.match(await terms.locator(".legalPoint").nth(1).textContent(), /открывается на korvel\.example\.com в браузере\./);
        assert.deepEqual(await terms.locator(".legalLinks button").allTextContents(), [
            "Соглашение",
            "Конфиденциальность",
            "Права и лицензии",
        ]);
        await page.waitForFunction(() => window.__core.shown);
        const shownCall = (await page.calls()).find((c) => c.args.action === "shown");
        assert.deepEqual(shownCall.panels, ["Перед началом работы"], "shown is reported once the panel is on screen");

        const box = terms.locator("input.legalChoice");
        const accept = terms.getByRole("button", { name: "Принять и продолжить" });
        const leave = terms.getByRole("button", { name: "Выйти" });
        assert.equal(await box.isChecked(), true);
        assert.equal(await box.evaluate((b) => b.compareDocumentPosition(b.nextElementSibling) & Node.DOCUMENT_POSITION_FOLLOWING), 4);
        assert.equal(await accept.isEnabled(), true);
        await box.uncheck();
        assert.equal(await accept.isDisabled(), true);
        assert.equal(await leave.isEnabled(), true);
        await accept.click({ force: true });
        await accept.press("Enter").catch(() => {});
        await box.check();
        assert.equal(await accept.isEnabled(), true);
        assert.equal((await page.actions()).includes("accept"), false, "a disabled button accepts nothing");

        // Nothing behind the panel has started: no ready, and the gate still refuses everything else.
        assert.deepEqual(await page.dispatched(), []);

        await accept.click();
        await page.locator(reportPanel).waitFor();
        assert.equal(await page.locator(welcomePanel).count(), 0, "the accepted panel is removed");
        assert.deepEqual(await page.dispatched(), [], "the report offer still comes before ready");
        await page.keyboard.press("Escape");
        await page.waitReady();
        assert.equal(await page.locator("dialog.legalPanel").count(), 0);
        assert.deepEqual(await page.actions(), ["status", "shown", "accept", "offerReports", "shown"]);
        assert.deepEqual(await page.dispatched(), ["ready"]);
        assert.equal(await page.evaluate(() => localStorage.getItem("reportOfferV3")), "dismissed");
        assert.equal(await page.evaluate(() => document.body.classList.contains("choosingTerms")), false);
        const ready = (await page.calls()).find((c) => c.args.message === "ready");
        assert.equal(ready.refused, undefined, "ready passed the gate");
        assert.deepEqual(page.errors, []);
        await context.close();
    });

    test("Escape and the leave button post close and keep the panel", async () => {
        const { context, page } = await open();
        const terms = page.locator(welcomePanel);
        await terms.waitFor();
        await page.waitForFunction(() => window.__core.shown);
        await page.keyboard.press("Escape");
        await page.waitForFunction(() => window.__calls.some((c) => c.args.message === "close"));
        await page.keyboard.press("Escape");
        await terms.getByRole("button", { name: "Выйти" }).click();
        await page.waitForFunction(() => window.__calls.filter((c) => c.args.message === "close").length === 3);
        assert.equal(await terms.evaluate((d) => d.open && d.isConnected), true, "Escape never closes the terms");
        const closes = (await page.calls()).filter((c) => c.args.message === "close");
        assert.equal(closes.every((c) => c.refused === undefined), true, "close passes the gate");

        await terms.getByRole("button", { name: "Официальный лаунчер" }).click();
        await page.waitForFunction(() => window.__calls.some((c) => c.args.message === "download"));
        assert.equal(await terms.isVisible(), true);
        assert.equal((await page.dispatched()).includes("ready"), false);
        await context.close();
    });

    test("a failed accept shows the error line and can be tried again", async () => {
        const { context, page } = await open({ acceptFailures: 1, reporting: true });
        const terms = page.locator(welcomePanel);
        await terms.waitFor();
        await page.waitForFunction(() => window.__core.shown);
        const error = terms.locator(".legalError");
        assert.equal(await error.isHidden(), true);
        const accept = terms.getByRole("button", { name: "Принять и продолжить" });
        await accept.click();
        await error.waitFor();
        assert.equal(await error.textContent(), "Не удалось сохранить выбор. Проверьте доступ к локальным данным и повторите.");
        assert.equal(await error.getAttribute("role"), "alert");
        assert.equal(await terms.isVisible(), true);
        assert.equal(await accept.isEnabled(), true);
        assert.equal(await terms.locator("input.legalChoice").isEnabled(), true);
        assert.equal(await terms.getByRole("button", { name: "Выйти" }).isEnabled(), true);
        assert.equal((await page.dispatched()).includes("ready"), false);

        await accept.click();
        await page.waitReady();
        assert.equal(await page.locator("dialog.legalPanel").count(), 0, "reporting already on: no offer");
        assert.deepEqual(await page.actions(), ["status", "shown", "accept", "accept", "offerReports"]);
        await context.close();
    });

    test("accepted terms go straight on; a dismissed offer is not shown again", async () => {
        const { context, page } = await open({ accepted: true, storage: { reportOfferV3: "dismissed" } });
        await page.waitReady();
        assert.deepEqual(await page.actions(), ["status"]);
        assert.equal(await page.locator("dialog.legalPanel").count(), 0);
        await context.close();
    });

    test("started with --tray: no report offer at this start", async () => {
        const { context, page } = await open({ accepted: true, tray: true });
        await page.waitReady();
        assert.deepEqual(await page.actions(), ["status", "offerReports"]);
        assert.equal(await page.evaluate(() => localStorage.getItem("reportOfferV3")), null);
        await context.close();
    });
});

describe("report offer", { concurrency: 4 }, () => {
    test("allowing sends reportsOn; a refusal shows the error line and the panel stays", async () => {
        const { context, page } = await open({ accepted: true, reportsOnFailures: 1 });
        const offer = page.locator(reportPanel);
        await offer.waitFor();
        assert.equal(await offer.getAttribute("class"), "legalPanel legalReports legalFirst");
        const allow = offer.getByRole("button", { name: "Разрешить отправку" });
        const decline = offer.getByRole("button", { name: "Продолжить без отчётов" });
        await offer.locator("input.legalChoice").uncheck();
        assert.equal(await allow.isDisabled(), true);
        assert.equal(await offer.evaluate((d) => d.classList.contains("declining")), true);
        assert.equal(await decline.isEnabled(), true);
        await offer.locator("input.legalChoice").check();

        await allow.click();
        await offer.locator(".legalError").waitFor();
        assert.equal(await offer.isVisible(), true);
        await allow.click();
        await page.waitReady();
        assert.equal(await page.evaluate(() => window.__core.reporting), true);
        assert.deepEqual(
            (await page.dispatched()).filter((m) => m === "reportsOn"),
            ["reportsOn", "reportsOn"],
        );
        assert.equal(await page.evaluate(() => localStorage.getItem("reportOfferV3")), "dismissed");
        await context.close();
    });

    test("from the settings: its own reject label, and the close button closes it", async () => {
        const { context, page } = await open({ accepted: true, storage: { reportOfferV3: "dismissed" } });
        await page.waitReady();
        await page.evaluate(async () => (await import("/screens/legal.js")).askReporting());
        const offer = page.locator(reportPanel);
        assert.equal(await offer.getAttribute("class"), "legalPanel legalReports");
        assert.equal(await offer.getByRole("button", { name: "Оставить выключенным" }).count(), 1);
        await offer.getByRole("button", { name: "Закрыть" }).click();
        assert.equal(await offer.count(), 0);
        assert.equal((await page.dispatched()).includes("reportsOn"), false);
        await context.close();
    });
});

describe("documents", { concurrency: 4 }, () => {
    test("the reader shows each text in blocks, licences as plain text, over the first-run panel", async () => {
        const { context, page } = await open();
        await page.locator(welcomePanel).waitFor();
        await page.locator(welcomePanel).getByRole("button", { name: "Конфиденциальность" }).click();
        const reader = page.locator(readerPanel);
        await reader.locator(".legalText h3").first().waitFor();
        assert.deepEqual(await reader.locator(".legalTabs button").allTextContents(), [
            "Соглашение",
            "Конфиденциальность",
            "Права на материалы",
            "Отчёты об ошибках",
            "Лицензии",
        ]);
        assert.deepEqual(
            await reader.locator(".legalTabs button").evaluateAll((tabs) => tabs.map((t) => t.getAttribute("aria-pressed"))),
            ["false", "true", "false", "false", "false"],
        );
        assert.equal(await reader.locator(".legalText h3").first().textContent(), "Политика конфиденциальности");
        assert.equal(await reader.locator(".legalText section").first().locator("p").textContent(), "Редакция 4");
        assert.ok((await reader.locator(".legalText").textContent()).length >= 500);
        assert.equal(await reader.locator(".legalText").getAttribute("aria-live"), "polite");

        await reader.getByRole("button", { name: "Лицензии" }).click();
        await reader.locator("pre.legalLicenses").waitFor();
        assert.match(await reader.locator("pre.legalLicenses").textContent(), /WebView2Loader/);

        await page.keyboard.press("Escape");
        assert.equal(await reader.count(), 0);
        assert.equal(await page.locator(welcomePanel).isVisible(), true, "closing the reader leaves the terms open");
        assert.deepEqual(await page.dispatched(), [], "Escape in the reader posts nothing");
        await context.close();
    });

    test("a text that cannot be read shows the repair line; a quick switch shows only the last tab", async () => {
        let releaseTerms;
        const termsHeld = new Promise((resolve) => (releaseTerms = resolve));
        const { context, page } = await open({ accepted: true, reporting: true }, async (p) => {
            await p.route("**/legal/rights.txt", (route) => route.fulfill({ status: 404, body: "nope" }));
            await p.route("**/legal/terms.txt", async (route) => {
                await termsHeld;
                await route.continue();
            });
        });
        await page.waitReady();
        await page.evaluate(async () => (await import("/screens/legal.js")).showDocuments("terms"));
        const reader = page.locator(readerPanel);
        assert.equal(await reader.locator(".legalText").textContent(), "Загрузка документа…");
        await reader.getByRole("button", { name: "Права на материалы" }).click();
        await reader.locator(".legalFailed").waitFor();
        assert.equal(await reader.locator(".legalText").textContent(), "Не удалось прочитать документ. Восстановите установку.");
        releaseTerms();
        await page.waitForResponse("**/legal/terms.txt");
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
        assert.equal(
            await reader.locator(".legalText").textContent(),
            "Не удалось прочитать документ. Восстановите установку.",
            "the late terms text is dropped",
        );
        await reader.getByRole("button", { name: "Отчёты об ошибках" }).click();
        await reader.locator(".legalText h3").first().waitFor();
        assert.equal(await reader.locator(".legalText h3").first().textContent(), "Согласие на отправку отчётов об ошибках");
        await reader.getByRole("button", { name: "Назад" }).click();
        assert.equal(await reader.count(), 0);
        await context.close();
    });
});

describe("direct launch and profile", { concurrency: 4 }, () => {
    test("the notice runs the launch only once confirmed, and only asks once", async () => {
        const { context, page } = await open({ accepted: true, reporting: true });
        await page.waitReady();
        await page.evaluate(async () => {
            const legal = await import("/screens/legal.js");
            window.__launches = 0;
            window.__legal = legal;
            legal.confirmDirect(() => (window.__launches += 1));
        });
        const notice = page.locator("dialog.legalDirect");
        assert.equal(await notice.locator("h2").textContent(), "Прямой запуск");
        await notice.getByRole("button", { name: "Отмена" }).click();
        assert.equal(await notice.count(), 0);
        assert.equal(await page.evaluate(() => window.__launches), 0);
        assert.equal(await page.evaluate(() => localStorage.getItem("directNoticeV1")), null);

        await page.evaluate(() => window.__legal.confirmDirect(() => (window.__launches += 1)));
        await page.keyboard.press("Escape");
        assert.equal(await notice.count(), 0);
        await page.evaluate(() => window.__legal.confirmDirect(() => (window.__launches += 1)));
        await notice.getByRole("button", { name: "Продолжить через RAGE MP" }).click();
        assert.equal(await page.evaluate(() => window.__launches), 1);
        assert.equal(await page.evaluate(() => localStorage.getItem("directNoticeV1")), "seen");

        await page.evaluate(() => window.__legal.confirmDirect(() => (window.__launches += 1)));
        assert.equal(await page.evaluate(() => window.__launches), 2);
        assert.equal(await notice.count(), 0, "seen: no notice");
        await context.close();
    });

    test("the privacy strip and the document button", async () => {
        const { context, page } = await open({ accepted: true, reporting: true });
        await page.waitReady();
        const texts = await page.evaluate(async () => {
            const legal = await import("/screens/legal.js");
            const strip = legal.profilePrivacy();
            document.body.append(strip);
            return [...strip.children].map((c) => c.textContent);
        });
        assert.deepEqual(texts, [
            "Не запрашиваем пароль Korvel",
            "Вход в кабинет на korvel.example.com",
            "Профиль и статистика на этом ПК",
            "Документы",
        ]);
        await page.locator(".privacyStrip").getByRole("button", { name: "Документы" }).click();
        const reader = page.locator(readerPanel);
        await reader.locator(".legalText h3").first().waitFor();
        assert.equal(await reader.locator(".legalTabs [aria-pressed=true]").textContent(), "Конфиденциальность");
        await context.close();
    });
});

describe("self-check run", () => {
    test("the self-check module drives both panels, even after a dismissed offer, and nothing is remembered", async () => {
        const { context, page } = await open(
            { preview: true, storage: { reportOfferV3: "dismissed" } },
            undefined,
            withPreview.origin,
        );
        await page.waitReady();
        const seen = await page.evaluate(async () => (await import("/preview.js")).seen);
        assert.deepEqual(seen.slice(0, 2), [
            ["welcome", "legalPanel legalWelcome legalFirst", true],
            ["reports", "legalPanel legalReports legalFirst", true],
        ]);
        assert.deepEqual(await page.actions(), ["status", "shown", "accept", "offerReports", "shown"]);
        assert.equal(await page.locator("dialog.legalPanel").count(), 0);
        await context.close();

        const fresh = await open({ preview: true }, undefined, withPreview.origin);
        await fresh.page.waitReady();
        assert.equal(
            await fresh.page.evaluate(() => localStorage.getItem("reportOfferV3")),
            null,
            "a declined offer is not remembered in a self-check run",
        );
        await fresh.context.close();
    });
});
