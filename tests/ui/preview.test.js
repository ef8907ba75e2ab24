import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launch } from "./support/browser.js";
import { generatedDir, serve } from "./support/page-server.js";

// The core of a self-check run as the page meets it: terms never accepted at start, the terms gate on dispatch,
// `capture` and `report` recorded rather than acted on, and host events the test raises.
function installCore(script) {
    const calls = [];
    const listeners = new Map();
    window.__calls = calls;
    const core = { accepted: false, shown: false, reporting: false };
    window.__core = core;
    const beforeAcceptance = new Set(["close", "min", "max", "download"]);
    const agreement = (action) => {
        if (action === "status") return core.accepted;
        if (action === "shown") return (core.shown = true), core.accepted;
        if (action === "accept" && core.shown) return (core.accepted = true);
        if (action === "offerReports" && core.accepted) return !core.reporting;
        throw "Сначала откройте условия";
    };
    window.__KORVEL__ = {
        invoke(command, args) {
            calls.push({ command, args: JSON.parse(JSON.stringify(args ?? {})) });
            try {
                if (command === "agreement") return Promise.resolve(agreement(args.action));
                if (command === "dispatch") {
                    const open = core.accepted || beforeAcceptance.has(args.message) || script.leakGate;
                    if (!open) throw "Сначала примите условия использования";
                    if (args.message === "reportsOn") core.reporting = true;
                }
                return Promise.resolve(null);
            } catch (error) {
                return Promise.reject(error);
            }
        },
        listen(name, handler) {
            listeners.set(name, handler);
            return Promise.resolve(() => listeners.delete(name));
        },
        unlisten(name) {
            listeners.delete(name);
        },
    };
    window.__emit = (name, payload) => listeners.get(name)?.(payload);
    window.__startupSteps = script.startupSteps ?? [];
    window.__emptyPage = script.emptyPage ?? null;
    window.__notesWithItems = script.notesWithItems === true;
    window.ostrelPreview = true;
    window.previewStarted = Date.now() - 1500;
    window.soak = script.soak === true;
    window.shortSoak = script.shortSoak === true;
    window.safeMode = false;
    localStorage.setItem("ostrelImported", "1");
}

const allSteps = ["desktop", "servers", "news", "blog"];
const overlay = fileURLToPath(new URL("./fixtures/preview/", import.meta.url));

let browser;
let server;

before(async () => {
    browser = await launch();
    server = await serve({ overlay });
});

after(async () => {
    await server?.close();
    await browser?.close();
});

async function open(script = {}, from = server) {
    const context = await browser.newContext({ viewport: { width: 1200, height: 760 }, locale: "ru-RU" });
    await context.clock.install();
    await context.addInitScript(installCore, script);
    const page = await context.newPage();
    await page.goto(from.origin + "/index.html", { waitUntil: "commit" });
    const calls = () => page.evaluate(() => window.__calls);
    const named = async (command) => (await calls()).filter((c) => c.command === command);
    const page_ = {
        page,
        context,
        calls,
        captures: async () => (await named("capture")).map((c) => c.args.name),
        reports: async () => (await named("report")).map((c) => c.args.data),
        emit: (name, payload) => page.evaluate(([n, p]) => window.__emit(n, p), [name, payload]),
        ready: () => page.waitForFunction(() => window.__calls.some((c) => c.args?.message === "ready")),
    };
    page_.firstReport = async () => {
        await page.waitForFunction(() => window.__calls.some((c) => c.command === "report"), null, { timeout: 20000 });
        return (await page_.reports())[0];
    };
    return page_;
}

// What the core sends once the pages are ready: the running version and the release list.
async function readyCore(run, extra = {}) {
    await run.ready();
    await run.emit("ostrel", { version: "0.8.35", ...extra });
    await run.emit("ostrel", { history: [] });
}

describe("self-check run", () => {
    test("the legal panels are checked in order, then the guard ends a run that never became ready", async () => {
        for (const steps of [[], ["desktop", "servers"]]) {
            const run = await open({ startupSteps: steps });
            await readyCore(run);
            assert.deepEqual(await run.captures(), ["welcome", "legal", "reports"]);
            const core = await run.page.evaluate(() => window.__core);
            assert.equal(core.accepted, true);
            assert.equal(core.reporting, false, "the offer was declined");
            assert.deepEqual(await run.reports(), []);
            await run.page.clock.fastForward(75000);
            assert.deepEqual(await run.firstReport(), { error: "preview timeout", steps });
            await run.page.clock.fastForward(5000);
            assert.equal((await run.reports()).length, 1);
            await run.context.close();
        }
    });

    test("a self-check module that does not load ends the run at once with its cause", async () => {
        const answer = (status, body) => (request, response) => {
            response.writeHead(status, { "content-type": "text/javascript; charset=utf-8", "cache-control": "no-store" });
            response.end(body);
        };
        const cases = [
            { name: "a syntax error", route: answer(200, "export const broken = ;\n") },
            { name: "missing", route: answer(404, "") },
        ];
        for (const c of cases) {
            const broken = await serve({ overlay, routes: { "/preview.js": c.route } });
            try {
                const run = await open({}, broken);
                // Reported by the page's own fault hook, without the guard's time passing and before any panel.
                const report = await run.firstReport();
                assert.deepEqual(Object.keys(report), ["error"], c.name);
                assert.match(report.error, /^Error: The self-check module preview did not load: /, c.name);
                assert.deepEqual(await run.captures(), [], c.name);
                assert.equal(await run.page.locator(".legalPanel").count(), 0, c.name + ": no panel waits for a person");
                await run.context.close();
            } finally {
                await broken.close();
            }
        }
    });

    test("the first failing check is the one report and nothing runs after it", async () => {
        const cases = [
            {
                name: "terms gate open before acceptance",
                script: { leakGate: true },
                error: "Error: Release monitor started before acceptance",
                captures: [],
            },
            {
                name: "a step this build does not check yet",
                script: { startupSteps: allSteps },
                error: "Error: Server list layout",
                captures: ["welcome", "legal", "reports", "direct"],
            },
        ];
        for (const c of cases) {
            const run = await open(c.script);
            if (!c.script.leakGate) await readyCore(run);
            assert.deepEqual(await run.firstReport(), { error: c.error }, c.name);
            await run.page.clock.fastForward(80000);
            assert.equal((await run.reports()).length, 1, c.name);
            assert.deepEqual(await run.captures(), c.captures, c.name);
            const messages = (await run.calls()).filter((x) => x.command === "dispatch").map((x) => x.args.message);
            if (c.script.leakGate) assert.ok(!messages.includes("ready"), c.name);
            await run.context.close();
        }
    });

    test("the release-notes step runs only when the core sent notes", async () => {
        const cases = [
            { name: "no notes", extra: {}, error: "Error: Server list layout" },
            {
                name: "notes listed",
                extra: { releaseNotes: ["Новое", "Исправлено"] },
                items: true,
                error: "Error: Server list layout",
            },
            {
                name: "notes without items",
                extra: { releaseNotes: ["Новое"] },
                items: false,
                error: "Error: Missing update notes",
            },
        ];
        for (const c of cases) {
            const run = await open({ startupSteps: allSteps, notesWithItems: c.items });
            await readyCore(run, c.extra);
            assert.deepEqual(await run.firstReport(), { error: c.error }, c.name);
            if (c.items) assert.equal(await run.page.evaluate(() => document.querySelector("dialog").open), false);
            await run.context.close();
        }
    });

    test("a soak run pages through four pages on each tick and ends with its samples", async () => {
        const run = await open({ soak: true, shortSoak: true });
        await readyCore(run);
        const visited = [];
        for (let tick = 0; tick < 5; ++tick) {
            await run.page.clock.fastForward(5000);
            await run.emit("preview-tick");
            visited.push(await run.page.evaluate(() => document.querySelector(".fixturePage")?.dataset.page));
        }
        assert.deepEqual(visited, ["home", "profile", "servers", "updates", "home"]);
        assert.deepEqual(await run.reports(), []);
        await run.page.clock.fastForward(300000);
        await run.emit("preview-tick");
        const result = await run.firstReport();
        assert.equal(result.version, "0.8.35");
        assert.ok(result.readyMs >= 1500, String(result.readyMs));
        assert.equal(result.samples.length, 6);
        const [seconds, elements, heap] = result.samples.at(-1);
        assert.ok(seconds >= 300 && elements > 0 && (heap === null || heap > 0), JSON.stringify(result.samples));
        assert.ok(result.samples.every(([s], i, all) => i === 0 || s >= all[i - 1][0]));
        assert.deepEqual(await run.captures(), ["welcome", "legal", "reports"]);
        await run.context.close();
    });

    test("a soak run reports a page that comes up empty", async () => {
        const run = await open({ soak: true, shortSoak: true, emptyPage: "servers" });
        await readyCore(run);
        for (let tick = 0; tick < 4; ++tick) {
            await run.page.clock.fastForward(5000);
            await run.emit("preview-tick");
        }
        const result = await run.firstReport();
        assert.equal(result.error, "Repeated navigation to servers");
        assert.ok(Number.isInteger(result.elapsed) && result.elapsed >= 15, JSON.stringify(result));
        await run.emit("preview-tick");
        assert.equal((await run.reports()).length, 1);
        await run.context.close();
    });
});

// The server and settings steps over the real page modules, fed as the core would feed them.
describe("self-check server and settings steps", () => {
    let real;
    let badIcons;

    before(async () => {
        real = await serve();
        const built = await generatedDir();
        // A glyph table with one drawing that leaves its 24 × 24 box.
        const glyphs = await readFile(path.join(built, "icons.js"), "utf8");
        const spoiled = glyphs.replace('"x": "', '"x": "<path d=\\"M2 2 26 12\\"/>');
        assert.notEqual(spoiled, glyphs);
        badIcons = await serve({
            routes: {
                "/icons.js": (request, response) => {
                    response.writeHead(200, { "content-type": "text/javascript; charset=utf-8" });
                    response.end(spoiled);
                },
            },
        });
    });

    after(async () => {
        await real?.close();
        await badIcons?.close();
    });

    const fourServers = [
        { id: "server1", name: "Korvel | Север", icon: null, players: 987, max: 1000, online: true },
        { id: "server2", name: "Korvel | Юг", icon: null, players: 1000, max: 1000, online: true },
        { id: "server3", name: "Korvel | Восток", icon: null, players: 412, max: 1500, online: true },
        { id: "server4", name: "Korvel | Запад", icon: null, players: 0, max: 1000, online: false },
    ];

    async function runSteps(site, events) {
        const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: "ru-RU" });
        await context.addInitScript(installCore, {});
        const page = await context.newPage();
        await page.goto(site.origin + "/index.html", { waitUntil: "commit" });
        await page.waitForFunction(() => window.__calls.some((c) => c.args?.message === "ready"));
        const emit = (payload) => page.evaluate((p) => window.__emit("ostrel", p), payload);
        await emit({ version: "0.8.35" });
        await emit({ history: [] });
        await emit({ desktop: { startup: false } });
        for (const payload of events) await emit(payload);
        await emit({ project: [] });
        await emit({ patches: [] });
        // The run ends at the first step after these (or at a failure of one of them).
        await page.waitForFunction(
            () =>
                window.__calls.some((c) => c.command === "report") ||
                window.__calls.some((c) => c.command === "capture" && c.args.name === "developer"),
            null,
            { timeout: 40000 },
        );
        await page.waitForFunction(() => window.__calls.some((c) => c.command === "report"), null, { timeout: 40000 });
        const calls = await page.evaluate(() => window.__calls);
        const captures = calls.filter((c) => c.command === "capture").map((c) => c.args.name);
        const report = calls.find((c) => c.command === "report").args.data;
        return { context, page, captures, report };
    }

    const stepTexts = [
        "Server list layout",
        "Search icon overlaps text",
        "Server column",
        "Server history",
        "Incorrect chart period",
        "Compare choices",
        "Comparison limit",
        "Weekday stats",
        "Last hour of the day",
        "Free slot filter",
        "Search selection lost on refresh",
        "Filter reset",
        "Server sort",
        "Developer tools exposed in normal settings",
        "Search highlight",
        "Settings search did not restore the current pane",
        "Unexpected About items",
        "Reporting preferences missing",
        "Developer tools opened too early",
        "Developer shortcut",
        "Developer tab lost",
        "Developer tab still visible",
        "Missing recovery action",
        "Failed to exit safe mode",
        "SVG outside viewBox",
    ];

    test("the data skips: with no servers the row, history and selection checks give way, the rest still run", async () => {
        const cases = [
            { name: "four servers", events: [{ list: fourServers, news: [] }], daily: true },
            { name: "three servers, none left to disable", events: [{ list: fourServers.slice(0, 3), news: [] }], daily: true },
            { name: "two servers", events: [{ list: fourServers.slice(0, 2), news: [] }], daily: true },
            { name: "no servers", events: [{ list: [], news: [] }], daily: false },
            { name: "a list, then offline", events: [{ list: fourServers, news: [] }, { offline: true }], daily: true },
        ];
        for (const c of cases) {
            const run = await runSteps(real, c.events);
            const expected = ["welcome", "legal", "reports", "direct", ...(c.daily ? ["daily"] : []), "launcher", "developer"];
            assert.deepEqual(run.captures.slice(0, expected.length), expected, c.name + ": " + JSON.stringify(run.report));
            const error = String(run.report.error ?? "");
            assert.ok(!stepTexts.some((text) => error.includes(text)), c.name + ": " + error);
            assert.equal(await run.page.evaluate(() => globalThis.safeMode), false, c.name + ": safe mode restored");
            assert.equal(await run.page.evaluate(() => localStorage.getItem("developerSettings")), null, c.name);
            await run.context.close();
        }
    });

    test("a glyph drawn outside its box fails the icon check by its name", async () => {
        const run = await runSteps(badIcons, [{ list: fourServers, news: [] }]);
        assert.deepEqual(run.report, { error: "Error: SVG outside viewBox: x" });
        await run.context.close();
    });
});
