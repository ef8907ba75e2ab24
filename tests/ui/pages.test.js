import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { launch } from "./support/browser.js";
import { serve } from "./support/page-server.js";
import { openPage, releaseWatchMessages } from "./support/scripted-host.js";

const features = fileURLToPath(new URL("./fixtures/features/", import.meta.url));

// The dispatch messages after start-up ("ready" and the interface scale the appearance sends at start).
const afterStart = async (page) =>
    (await page.dispatched()).filter((m) => m !== "ready" && !m.startsWith("scale:") && !releaseWatchMessages.includes(m));

const shown = (page) => page.evaluate(() => document.querySelector("#content .fixturePage")?.dataset.page);

let browser;
let plain;
let withFeatures;

before(async () => {
    browser = await launch();
    plain = await serve();
    withFeatures = await serve({ overlay: features });
});

after(async () => {
    await browser?.close();
    await plain?.close();
    await withFeatures?.close();
});

async function ready(script, options) {
    const opened = await openPage(browser, options?.server ?? plain, script, options);
    await opened.page.waitReady();
    return opened;
}

const servers = [
    { id: "server1", name: "Первый", players: 1234, max: 2000, online: true },
    { id: "server2", name: "<img src=x onerror=alert(1)>Второй", players: 12, max: 1000, online: true },
];

describe("start-up", { concurrency: 4 }, () => {
    test("connects, renders home and only then posts ready, once", async () => {
        const { context, page } = await ready({});
        const calls = (await page.calls()).filter((c) => !releaseWatchMessages.includes(c.args?.message));
        assert.deepEqual(
            calls.map((c) => c.command),
            ["legacy", "listen", "listen", "dispatch", "dispatch"],
        );
        assert.equal(calls[1].args.name, "ostrel");
        assert.equal(calls[2].args.name, "leaving", "the shell listens for the launcher's end");
        assert.equal(calls[3].args.message, "scale:100", "the appearance applied at start sends the scale");
        assert.equal(calls[4].args.message, "ready");
        assert.equal(calls[4].rendered, "home", "the sidebar showed the home page when ready was posted");
        assert.equal(await page.locator("#intro").isHidden(), true);
        assert.equal(await page.locator("#status").textContent(), "Получаем данные…");
        assert.equal(await page.locator("#name").textContent(), "—");
        assert.deepEqual(page.errors, []);
        await context.close();
    });

    test("a legacy answer of true stops before subscribing", async () => {
        const { context, page } = await openPage(browser, plain, { legacy: true });
        await page.waitForFunction(() => window.__calls.length >= 1);
        await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
        assert.deepEqual(
            (await page.calls()).map((c) => c.command),
            ["legacy"],
        );
        assert.equal(await page.evaluate(() => window.__listening()), false);
        await context.close();
    });

    test("repaired settings are announced once the page is quiet", async () => {
        const { context, page } = await ready({ storage: { scale: "105", favorites: '["server1","server1"]' } });
        await page.locator("output").getByText("Повреждённые настройки восстановлены · 2").waitFor();
        assert.equal(await page.evaluate(() => localStorage.getItem("scale")), null);
        assert.equal(await page.evaluate(() => localStorage.getItem("favorites")), '["server1"]');
        await context.close();
    });

    test("a safe-mode start offers the version archive once the version is known", async () => {
        const { context, page } = await ready({ safeMode: true });
        await page.send({ version: "0.8.35", reporting: false });
        await page.locator("dialog[open] #title").getByText("Безопасный запуск").waitFor();
        await page.getByRole("button", { name: "Открыть архив версий" }).click();
        await page.waitForFunction(() => window.__calls.some((c) => c.args?.message === "releaseArchive"));
        await context.close();
    });
});

describe("refresh timer", { concurrency: 4 }, () => {
    const refreshes = async (page) => (await page.dispatched()).filter((m) => m === "refresh").length;

    const cases = [
        ["with the window shown", {}, false, 2],
        ["in the tray while a server is watched", { watchSlots: '["server1"]' }, true, 2],
        ["in the tray with nothing watched", { watchSlots: "[]" }, true, 0],
    ];
    for (const [name, storage, inTray, expected] of cases) {
        test(`posts refresh every two minutes ${name}: ${expected} in four minutes`, async () => {
            // Without the splash the timer starts right as the wait for "ready" ends. The page's clock runs on by
            // itself until it is paused, however long a loaded machine takes, so the times count from "ready":
            // paused a minute after it (a bound no machine reaches), then moved on by hand.
            const { context, page } = await ready({ storage: { intro: "false", ...storage } }, { clock: true });
            const readyAt = (await page.calls()).find((c) => c.args?.message === "ready").time;
            await page.clock.pauseAt(readyAt + 60000);
            if (inTray) await page.send({ inTray: true });
            await page.clock.runFor(59500);
            assert.equal(await refreshes(page), 0);
            await page.clock.runFor(121500);
            assert.equal(await refreshes(page), expected);
            await context.close();
        });
    }
});

describe("settings import from the address", { concurrency: 4 }, () => {
    const fragment = (values) => "#settings=" + encodeURIComponent(JSON.stringify(values));

    test("imports only new text values, never the two notice answers, and clears the fragment", async () => {
        const values = {
            scale: "110",
            onClose: "tray",
            reportOfferV3: "dismissed",
            directNoticeV1: "seen",
            glass: false,
            playHistory: "[]",
        };
        const { context, page } = await ready({ storage: { onClose: "exit" } }, { hash: fragment(values) });
        const stored = await page.evaluate(() => ({ ...localStorage }));
        assert.equal(stored.scale, "110");
        assert.equal(stored.playHistory, "[]");
        assert.equal(stored.onClose, "exit");
        assert.equal(stored.ostrelImported, "1");
        for (const key of ["reportOfferV3", "directNoticeV1", "glass"]) assert.equal(key in stored, false, key);
        assert.equal(await page.evaluate(() => location.href.includes("#")), false);
        assert.equal(await page.evaluate(() => history.length === window.__historyAtStart), true, "no new history entry");
        assert.equal((await page.calls()).some((c) => c.command === "legacy"), false);
        await context.close();
    });

    test("a broken fragment imports nothing, sets no marker and is still cleared", async () => {
        const { context, page } = await ready({}, { hash: "#settings=%7B%22scale%22%3A" });
        const stored = await page.evaluate(() => ({ ...localStorage }));
        delete stored.oledRadiusMigrated; // the appearance's one-time theme fix, made at every first start
        assert.deepEqual(stored, {});
        assert.equal(await page.evaluate(() => location.hash), "");
        await context.close();
    });

    test("#skip neither imports nor asks for the legacy transfer, and stays on the address", async () => {
        const { context, page } = await ready({}, { hash: "#skip" });
        assert.equal((await page.calls()).some((c) => c.command === "legacy"), false);
        assert.equal(await page.evaluate(() => location.hash), "#skip");
        await page.goto(plain.origin + "/index.html");
        await page.waitReady();
        assert.equal((await page.calls())[0].command, "legacy", "the next load without a fragment asks again");
        await context.close();
    });
});

describe("bridge", { concurrency: 4 }, () => {
    test("a rejected dispatch reaches the receiver as {error, command} and never rejects", async () => {
        const { context, page } = await ready({
            rejectDispatch: { focusRage: "RAGE MP не запущен", "server1:Legacy": "Не найден ragemp_v.exe" },
        });
        await page.evaluate(() => import("./core/bridge.js").then((bridge) => bridge.post("focusRage")));
        await page.locator("output").getByText("RAGE MP не запущен").waitFor();

        const settled = await page.evaluate(() =>
            import("./core/bridge.js").then((bridge) => bridge.post("server1:Legacy").then((value) => ({ value }))),
        );
        assert.deepEqual(settled, { value: undefined }, "post fulfils with nothing");
        await page.locator("dialog[open]").getByText("Не найден ragemp_v.exe").waitFor();
        const failures = JSON.parse(await page.evaluate(() => localStorage.getItem("failures")));
        assert.equal(failures.length, 1);
        assert.equal(failures[0].source, "launch");
        assert.equal(failures[0].desc, "Не найден ragemp_v.exe");
        assert.match(failures[0].id, /^err-[0-9a-f-]{36}$/);
        assert.ok((await page.dispatched()).includes("scan"), "a failed launch asks for a fresh scan");
        assert.deepEqual(page.errors, []);
        await context.close();
    });

    test("title-area mouse presses drag and double clicks maximise; buttons do neither", async () => {
        const { context, page } = await ready({});
        const header = page.locator("header");
        const box = await header.boundingBox();
        await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        await page.mouse.dblclick(box.x + box.width / 2, box.y + box.height / 2);
        await page.locator("#notices").click();
        await page.locator("#fallback").click();
        await page.waitForFunction(
            (watch) => window.__calls.filter((c) => c.command === "dispatch" && !watch.includes(c.args.message)).length >= 5,
            releaseWatchMessages,
        );
        assert.deepEqual(await afterStart(page), ["drag", "max", "drag"]);
        await context.close();
    });

    test("with onClose tray the close button and Alt+F4 hide to the tray", async () => {
        const { context, page } = await ready({ storage: { onClose: "tray" } });
        await page.locator('header [data-go="close"]').click();
        await page.keyboard.press("Alt+F4");
        await page.locator('header [data-go="min"]').click();
        await page.waitForFunction(
            (watch) => window.__calls.filter((c) => c.command === "dispatch" && !watch.includes(c.args.message)).length >= 5,
            releaseWatchMessages,
        );
        assert.deepEqual(await afterStart(page), ["tray", "tray", "min"]);
        await context.close();
    });
});

describe("receiver", { concurrency: 4 }, () => {
    test("the start-up snapshot passes every step: flag, version, game, official, full render", async () => {
        const { context, page } = await ready({ storage: { minimize: "true", tray: "true" } });
        await page.send({
            pid: 4242,
            rageRunning: true,
            official: true,
            rage: true,
            edition: "Legacy",
            game: "Legacy",
            version: "0.8.35",
            reporting: true,
        });
        assert.equal(await page.locator("output").isHidden(), true, "no toast for the snapshot's reporting flag");
        assert.equal(await page.evaluate(() => document.body.classList.contains("playing")), true);
        assert.equal(await page.locator("#badge").textContent(), "1", "the installed-version notice counts");
        assert.deepEqual(await afterStart(page), [], "no window action for the snapshot");

        await page.send({ game: "", pid: 0, rageRunning: true });
        await page.send({ game: "Legacy", pid: 7, rageRunning: true });
        assert.deepEqual(await afterStart(page), ["tray"], "a launch status that starts a game hides the window");
        await context.close();
    });

    test("reporting answers toast only once the version is known", async () => {
        const { context, page } = await ready({});
        await page.send({ reporting: true });
        assert.equal(await page.locator("output").isHidden(), true);
        await page.send({ version: "0.8.35" });
        await page.send({ reporting: true });
        await page.locator("output").getByText("Диагностика Sentry включена").waitFor();
        await page.send({ reporting: false });
        await page.locator("output").getByText("Отправка отключена. Очередь очищена.").waitFor();
        await context.close();
    });

    test("desktop posts rendered only after the version; cacheBytes toasts only alone", async () => {
        const { context, page } = await ready({});
        await page.send({ desktop: { startup: false } });
        assert.equal((await page.dispatched()).includes("rendered"), false);
        await page.send({ cacheBytes: 10, system: { games: [] } });
        assert.equal(await page.locator("output").isHidden(), true);
        await page.send({ version: "0.8.35" });
        await page.send({ desktop: { startup: true } });
        assert.ok((await page.dispatched()).includes("rendered"));
        await page.send({ cacheBytes: 0 });
        await page.locator("output").getByText("Кэш очищен").waitFor();
        await context.close();
    });

    test("integrity ends the payload before any later key", async () => {
        const { context, page } = await ready({});
        await page.send({ integrity: null, alreadyRunning: true, list: servers, version: "1.0.0" });
        await page.locator("output").getByText("Подпись релиза и SHA-256 файла проверены").waitFor();
        assert.equal(await page.locator("#short .quick").count(), 0, "the list in the same payload is not applied");
        assert.equal(await page.locator("#badge").textContent(), "", "nor the version");
        await context.close();
    });

    test("server names from the list are shown as text", async () => {
        const { context, page } = await ready({ storage: { server: "server9" } });
        await page.send({ list: servers, news: [] });
        await page.locator("#short .quick").nth(1).waitFor();
        assert.equal(await page.locator("#short img").count(), 0);
        assert.equal(await page.locator("#short .quickName").nth(1).textContent(), servers[1].name);
        assert.equal(await page.locator("#status").textContent(), "1 246 онлайн");
        assert.equal(await page.locator("#name").textContent(), "Недоступен", "the stored server left the list");
        await page.send({ offline: true });
        assert.equal(await page.locator("#status").textContent(), "Данные недоступны");
        assert.equal(await page.locator("#serverTime").textContent(), "Нет связи");
        assert.equal(await page.locator("#short .quickPlayers").first().textContent(), "—");
        await context.close();
    });

    test("leaving the tray with stale data shows offline and refreshes", async () => {
        const { context, page } = await ready({});
        await page.send({ inTray: true });
        assert.equal(await page.evaluate(() => document.body.classList.contains("asleep")), true);
        await page.send({ inTray: false });
        assert.equal(await page.locator("#status").textContent(), "Обновляем…");
        assert.ok((await page.dispatched()).includes("refresh"));
        await context.close();
    });
});

describe("navigation", { concurrency: 4 }, () => {
    async function scrollPane(page, top) {
        await page.evaluate((value) => {
            document.getElementById("content").scrollTop = value;
        }, top);
    }
    const paneTop = (page) => page.evaluate(() => document.getElementById("content").scrollTop);

    test("each page keeps its scroll offset; settings always opens at the top", async () => {
        const { context, page } = await ready({}, { server: withFeatures });
        await page.locator("#servers").click();
        assert.equal(await shown(page), "servers");
        assert.equal(await page.evaluate(() => document.querySelector("main").classList.contains("wide")), true);
        await scrollPane(page, 400);
        await page.locator("#home").click();
        assert.equal(await shown(page), "home");
        assert.equal(await paneTop(page), 0);
        await page.locator("#servers").click();
        assert.equal(await paneTop(page), 400);

        await page.locator("#settings").click();
        assert.equal(await shown(page), "settings");
        assert.ok((await page.dispatched()).includes("system"), "the settings page asks for the hardware summary");
        await scrollPane(page, 300);
        await page.locator("#home").click();
        await page.locator("#settings").click();
        assert.equal(await paneTop(page), 0);
        await context.close();
    });

    test("clicking the current page's button changes nothing", async () => {
        const { context, page } = await ready({}, { server: withFeatures });
        await page.locator("#servers").click();
        await scrollPane(page, 250);
        const build = await page.evaluate(() => document.querySelector("#content .fixturePage").dataset.build);
        for (let i = 0; i < 5; i++) await page.locator("#servers").click();
        assert.equal(await page.evaluate(() => document.querySelector("#content .fixturePage").dataset.build), build);
        assert.equal(await paneTop(page), 250);
        assert.equal(await page.locator(".movingMark").count(), 0);
        await context.close();
    });

    test("Escape returns home from any page, but not past an open dialog", async () => {
        const { context, page } = await ready({}, { server: withFeatures });
        await page.locator("#servers").click();
        await page.keyboard.press("Escape");
        assert.equal(await shown(page), "home");
        assert.equal(await page.locator("#home").getAttribute("aria-current"), "page");

        await page.locator("#news").click();
        await page.evaluate(() => import("./core/dom.js").then((dom) => dom.popup("Проверка", [])));
        await page.keyboard.press("Escape");
        assert.equal(await page.locator("dialog").isHidden(), true);
        assert.equal(await shown(page), "news", "Escape closed only the dialog");
        await context.close();
    });

    test("the sidebar marks the shown page, the settings button included", async () => {
        const { context, page } = await ready({}, { server: withFeatures });
        const marked = () =>
            page.evaluate(() =>
                [...document.querySelectorAll("aside button")]
                    .filter((b) => b.classList.contains("active") || b.hasAttribute("aria-current"))
                    .map((b) => [b.id, b.classList.contains("active"), b.getAttribute("aria-current")]),
            );
        assert.deepEqual(await marked(), [["home", true, "page"]]);
        await page.locator("#settings").click();
        assert.deepEqual(await marked(), [["settings", true, "page"]]);
        await page.locator("#profile").click();
        assert.deepEqual(await marked(), [["profile", true, "page"]]);
        await context.close();
    });

    // A stored server that left the list is "gone"; one still listed is the selected server.
    for (const [stored, expected] of [
        ["server9", "Недоступен"],
        ["server1", "Первый"],
    ]) {
        test(`the footer shows ${expected} for a stored ${stored}`, async () => {
            const { context, page } = await ready({ storage: { server: stored } });
            assert.equal(await page.locator("#name").textContent(), "—", "no list yet");
            await page.send({ list: servers, news: [] });
            await page.locator("#short .quick").nth(1).waitFor();
            assert.equal(await page.locator("#name").textContent(), expected);
            await context.close();
        });
    }

    test("the footer and the quick list follow the selected server", async () => {
        const { context, page } = await ready({ storage: { server: "server2" } }, { server: withFeatures });
        await page.send({ list: servers, news: [] });
        assert.equal(await page.locator("#name").textContent(), servers[1].name);
        assert.equal(await page.locator("#short .quick.selected").getAttribute("data-id"), "server2");
        await context.close();
    });
});

describe("notification tray", { concurrency: 4 }, () => {
    const now = () => new Date().toISOString();
    const storedFailures = () =>
        JSON.stringify([
            { id: "err-a", date: now(), title: "L-01 · Запуск", source: "launch", desc: "Ошибка раз", kind: "circle-alert", count: 3 },
            { id: "err-b", date: now(), title: "I-01 · Установка", source: "install", desc: "Ошибка два", kind: "circle-alert", count: 1 },
            { id: "err-c", date: now(), title: "без описания", source: "", kind: "circle-alert" },
        ]);

    test("counts unread entries, groups them and marks them read", async () => {
        const { context, page } = await ready({ storage: { failures: storedFailures(), readItems: '["err-b"]' } });
        await page.send({ version: "0.8.35" });
        assert.equal(await page.locator("#badge").textContent(), "2");

        await page.locator("#notices").click();
        const tray = page.locator("#noticeTray");
        assert.equal(await page.locator("#notices").getAttribute("aria-expanded"), "true");
        assert.equal(await tray.locator(".notice").count(), 3);
        assert.equal(await tray.locator(".noticeDay").first().textContent(), "Сегодня");
        assert.ok((await tray.locator(".noticeError .noticeType").allTextContents()).includes("Ошибки · ×3"));
        await tray.getByRole("button", { name: "Непрочитанные · 2" }).click();
        assert.equal(await tray.locator(".notice").count(), 2);

        await page.keyboard.press("Escape");
        assert.equal(await tray.isHidden(), true);
        await page.locator("#notices").click();
        assert.equal(await tray.locator(".notice").count(), 3, "the tray opens on all entries again");

        await tray.getByRole("button", { name: "Прочитать все" }).click();
        assert.equal(await page.locator("#badge").textContent(), "");
        assert.equal(await tray.getByRole("button", { name: "Прочитать все" }).isDisabled(), true);
        await tray.getByRole("button", { name: "Непрочитанные · 0" }).click();
        assert.equal(await tray.locator(".noticeEmpty").textContent(), "Все уведомления прочитаны");
        await context.close();
    });

    test("Escape with the tray open closes only the tray", async () => {
        const { context, page } = await ready({}, { server: withFeatures });
        await page.locator("#servers").click();
        await page.locator("#notices").click();
        await page.locator("#noticeTray .noticeEmpty").getByText("Пока нет уведомлений").waitFor();
        await page.keyboard.press("Escape");
        assert.equal(await page.locator("#noticeTray").isHidden(), true);
        assert.equal(await shown(page), "servers");
        assert.equal(await page.evaluate(() => document.activeElement.id), "notices");
        await context.close();
    });

    test("the version entry waits for the running version, then offers the newer one", async () => {
        const { context, page } = await ready({});
        const history = [{ tag: "v0.9.0", date: new Date().toISOString(), body: "Новое\nещё" }];
        await page.send({ history, available: "0.9.0" });
        assert.equal(await page.locator("#badge").textContent(), "", "no version entry before the version is known");
        await page.send({ version: "0.8.35" });
        assert.equal(await page.locator("#badge").textContent(), "1");
        await page.locator("#notices").click();
        const entry = page.locator("#noticeTray .notice");
        assert.equal(await entry.locator(".noticeTitle").textContent(), "Доступна версия 0.9.0");
        assert.equal(await entry.locator(".noticeType").textContent(), "Лаунчер");
        assert.equal(await entry.locator(".noticeDesc").textContent(), "Скачать с GitHub и перезапустить");
        await context.close();
    });

    test("with alerts off the badge stays empty", async () => {
        const { context, page } = await ready({ storage: { failures: storedFailures(), alerts: "false" } });
        await page.send({ version: "0.8.35" });
        assert.equal(await page.locator("#badge").textContent(), "");
        await context.close();
    });

    test("a damaged stored list reads as no notices", async () => {
        const { context, page } = await ready({ storage: { failures: "{broken", readItems: "7", slotAlerts: '{"a":1}' } });
        assert.equal(await page.locator("#badge").textContent(), "");
        await page.locator("#notices").click();
        await page.locator("#noticeTray").getByText("Пока нет уведомлений").waitFor();
        assert.deepEqual(page.errors, []);
        await context.close();
    });
});


describe("page faults", { concurrency: 4 }, () => {
    const fired = (page, command) =>
        page.waitForFunction((name) => window.__calls.filter((c) => c.command === name).length >= 2, command);

    test("an error and an unhandled rejection are forwarded as fault messages and the page carries on", async () => {
        const { context, page } = await ready({}, { server: withFeatures });
        await page.evaluate(() => {
            setTimeout(() => {
                throw new Error("boom");
            });
            Promise.reject(new Error("boom"));
        });
        await page.waitForFunction(() => window.__calls.filter((c) => /^jsFault:/.test(c.args?.message)).length >= 2);
        const faults = (await page.dispatched()).filter((m) => m.startsWith("jsFault:")).sort();
        assert.deepEqual(faults, ["jsFault:error:boom", "jsFault:promise:boom"]);
        await page.locator("#servers").click();
        assert.equal(await shown(page), "servers");
        await context.close();
    });

    test("in a self-check run faults are reported through the report command", async () => {
        const { context, page } = await ready({ preview: true });
        await page.evaluate(() => {
            setTimeout(() => {
                throw new Error("boom");
            });
            Promise.reject("plain reason");
        });
        await fired(page, "report");
        const reports = (await page.calls()).filter((c) => c.command === "report").map((c) => c.args.data.error);
        assert.ok(reports.some((text) => text.includes("boom")), reports.join());
        assert.ok(reports.includes("plain reason"), reports.join());
        assert.equal((await page.dispatched()).some((m) => m.startsWith("jsFault:")), false);
        await context.close();
    });
});

describe("element helpers", { concurrency: 4 }, () => {
    test("buttons move a trailing arrow into an icon; segments expose their pressed state", async () => {
        const { context, page } = await ready({});
        const result = await page.evaluate(async () => {
            const dom = await import("./core/dom.js");
            const more = dom.button("Все новости  ›");
            const blog = dom.button("Dev Blog ↗");
            const plainLabel = dom.button("Обновить ›список");
            const picked = [];
            const group = dom.segments({ a: "Один", b: "Два" }, "b", (key) => picked.push(key));
            document.body.append(group);
            const [first, second] = group.querySelectorAll("button");
            second.classList.remove("chosen");
            first.classList.add("chosen");
            first.click();
            const unknown = dom.icon("no-such-glyph");
            return {
                more: [more.firstChild.textContent, more.querySelector("i")?.dataset.glyph],
                blog: [blog.firstChild.textContent, blog.querySelector("i")?.dataset.glyph],
                plainLabel: [plainLabel.textContent, plainLabel.querySelector("i")],
                role: group.getAttribute("role"),
                pressed: [first.getAttribute("aria-pressed"), second.getAttribute("aria-pressed")],
                picked,
                unknown: [unknown.dataset.glyph, unknown.getAttribute("aria-hidden"), unknown.querySelector("svg")?.getAttribute("viewBox")],
            };
        });
        assert.deepEqual(result.more, ["Все новости", "chevron-right"]);
        assert.deepEqual(result.blog, ["Dev Blog", "arrow-up-right"]);
        assert.deepEqual(result.plainLabel, ["Обновить ›список", null]);
        assert.equal(result.role, "group");
        assert.deepEqual(result.pressed, ["true", "false"]);
        assert.deepEqual(result.picked, ["a"]);
        assert.deepEqual(result.unknown, ["no-such-glyph", "true", "0 0 24 24"]);
        await context.close();
    });

    test("a new toast replaces the current one", async () => {
        const { context, page } = await ready({});
        await page.evaluate(async () => {
            const dom = await import("./core/dom.js");
            dom.toast("Первое");
            dom.toast("<b>Второе</b>");
        });
        assert.equal(await page.locator("output").textContent(), "<b>Второе</b>");
        assert.equal(await page.locator("output b").count(), 0);
        await context.close();
    });
});
