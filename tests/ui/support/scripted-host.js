// The core as the page sees it: the host's global interface and the initialisation-script globals, defined before
// any page script runs. Each test scripts the answers and reads back every call the page made.
function install(script) {
    // Frames the page embeds (the video site's player) get no host, as the core's bridge reaches the top frame only.
    if (window.top !== window) return;
    const calls = [];
    const listeners = new Map();
    window.__calls = calls;
    window.__historyAtStart = history.length;
    if (script.storage && !sessionStorage.getItem("__seeded")) {
        sessionStorage.setItem("__seeded", "1");
        localStorage.clear();
        for (const [key, value] of Object.entries(script.storage)) localStorage.setItem(key, value);
    }
    const rejectDispatch = script.rejectDispatch ?? {};
    // population: per "server:range", a list of answers used one per call ({resolve}, {reject} or {hold});
    // "default" answers calls whose list is empty. Held calls wait in __held until the test settles them.
    const population = JSON.parse(JSON.stringify(script.population ?? {}));
    window.__held = [];
    const answerPopulation = (args) => {
        const key = args?.server + ":" + args?.range;
        const action = population[key]?.shift() ?? population.default ?? { reject: "История онлайна недоступна" };
        if (action.hold) return new Promise((resolve, reject) => window.__held.push({ key, resolve, reject }));
        if (Object.hasOwn(action, "reject")) return Promise.reject(action.reject);
        return Promise.resolve(action.resolve);
    };
    window.__KORVEL__ = {
        invoke(command, args) {
            // A core whose user agreement was accepted before and whose report offer is settled, so the start goes
            // straight on; the legal panels have page tests of their own (legal.test.js).
            if (command === "agreement") return Promise.resolve(args?.action === "status");
            const call = { command, args: JSON.parse(JSON.stringify(args ?? {})), at: calls.length };
            if (command === "dispatch") {
                call.rendered = document.querySelector("aside nav .active")?.id ?? null;
                call.time = Date.now(); // the page's clock, which a test may control
            }
            calls.push(call);
            if (command === "legacy") return Promise.resolve(script.legacy === true);
            if (command === "population") return answerPopulation(args);
            if (command === "dispatch" && Object.hasOwn(rejectDispatch, args.message)) {
                return Promise.reject(rejectDispatch[args.message]);
            }
            return Promise.resolve(null);
        },
        listen(name, handler) {
            calls.push({ command: "listen", args: { name }, at: calls.length });
            listeners.set(name, handler);
            return Promise.resolve(() => listeners.delete(name));
        },
        unlisten(name) {
            listeners.delete(name);
        },
    };
    window.__emit = (payload) => listeners.get("ostrel")?.(payload);
    window.__emitNamed = (name, payload) => listeners.get(name)?.(payload ?? null);
    window.__listening = () => listeners.has("ostrel");
    window.ostrelPreview = script.preview === true;
    window.previewStarted = 0;
    window.soak = false;
    window.shortSoak = false;
    window.safeMode = script.safeMode === true;
}

// What the releases page posts by itself once the start is ready; tests of other behaviour leave these out.
export const releaseWatchMessages = ["watchReleases", "stopReleases", "history"];

// deviceScaleFactor: a display scale (the viewport is then the window's size divided by it). clock: install the
// browser's controllable clock before the page starts, for the page's own timers (a Date starts
// it at that time; an object is passed on, e.g. { time }); timezoneId: the page's local time zone.
export async function openPage(browser, server, script = {}, { hash = "", viewport, deviceScaleFactor, clock = false, timezoneId } = {}) {
    const context = await browser.newContext({
        viewport: viewport ?? { width: 1200, height: 760 },
        deviceScaleFactor,
        locale: "ru-RU",
        timezoneId,
    });
    if (clock) await context.clock.install(clock instanceof Date ? { time: clock } : typeof clock === "object" ? clock : {});
    await context.addInitScript(install, script);
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    await page.goto(server.origin + "/index.html" + hash, { waitUntil: "commit" });
    page.errors = errors;
    page.calls = () => page.evaluate(() => window.__calls);
    page.dispatched = async () => (await page.calls()).filter((c) => c.command === "dispatch").map((c) => c.args.message);
    page.posted = async () => (await page.dispatched()).filter((m) => !releaseWatchMessages.includes(m));
    page.send = (payload) => page.evaluate((p) => window.__emit(p), payload);
    // An event of another name than the channel's ("leaving").
    page.sendNamed = (name, payload) => page.evaluate(([n, p]) => window.__emitNamed(n, p), [name, payload]);
    // Ready for the user: "ready" was posted and the start-up splash no longer covers the window.
    page.waitReady = () =>
        page.waitForFunction(
            () => window.__calls.some((c) => c.args?.message === "ready") && document.getElementById("intro")?.hidden !== false,
        );
    return { context, page };
}
