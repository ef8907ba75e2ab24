import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { launch } from "./support/browser.js";
import { serve } from "./support/page-server.js";
import { openPage } from "./support/scripted-host.js";

// The self-check run's page steps, one at a time, against the real pages in a browser: each step is taken from
// its module and run on a started page with the data the test sent, and a fault the test plants in a page.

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

const steps = { pages: 0, profile: 1, updates: 2, home: 3, scales: 4, winter: 5 };
const hex = (n) => n.toString(16).padStart(24, "0");

function patch(n, date) {
    return { id: "p-" + hex(n), date, title: "Правка " + n, lines: ["Изменения", "- Правка " + n], count: 1 };
}

// 45 entries over two years, newest first: 25 of 2026, 20 of 2025.
const blog = Array.from({ length: 45 }, (_, i) =>
    patch(i + 1, i < 25 ? `2026-${String(12 - Math.floor(i / 3)).padStart(2, "0")}-10` : `2025-${String(12 - Math.floor((i - 25) / 2)).padStart(2, "0")}-05`),
);

const news = Array.from({ length: 5 }, (_, i) => ({
    id: "article" + (10 + i),
    title: "Новость номер " + (i + 1),
    date: `2026-12-${String(20 - i).padStart(2, "0")}T12:00:00Z`,
    image: null,
    large: null,
}));

async function started(payloads) {
    const { context, page } = await openPage(browser, server, {}, { viewport: { width: 1320, height: 820 } });
    await page.waitReady();
    for (const payload of payloads) await page.send(payload);
    return { context, page };
}

// Runs one step with an empty result; answers the thrown text (or null) and the result.
function runStep(page, name) {
    return page.evaluate(async (index) => {
        const { pageSteps } = await import("./preview/pageSteps.js");
        const result = {};
        try {
            await pageSteps[index](result);
            return { error: null, result };
        } catch (error) {
            return { error: String(error), result };
        }
    }, steps[name]);
}

const captures = async (page) => (await page.calls()).filter((c) => c.command === "capture").map((c) => c.args.name);

describe("self-check page steps", { concurrency: 3 }, () => {
    test("the archive step runs only with blog entries and gives back the tab, year and page it borrowed", async () => {
        const cases = [
            { name: "blog not loaded", payloads: [], patches: 0 },
            { name: "blog empty", payloads: [{ patches: [] }], patches: 0 },
            { name: "45 entries", payloads: [{ patches: blog }], patches: 45, last: true },
        ];
        for (const c of cases) {
            const { context, page } = await started(c.payloads);
            await page.evaluate(async () => {
                const { state } = await import("./core/state.js");
                Object.assign(state, { updatesTab: "launcher", archiveYear: "2019", archivePage: 1 });
            });
            const { error, result } = await runStep(page, "updates");
            assert.equal(error, null, c.name);
            assert.equal(result.patches, c.patches, c.name);
            assert.equal(result.last, c.last, c.name);
            const after = await page.evaluate(async () => {
                const { state } = await import("./core/state.js");
                return [state.page, state.updatesTab, state.archiveYear, state.archivePage];
            });
            assert.deepEqual(after.slice(1), ["launcher", "2019", 1], c.name);
            if (!c.last) assert.equal(after[0], "home", c.name + ": a skipped step leaves the page alone");
            await context.close();
        }
    });

    test("a page fault fails its step with the step's own text; the sound page passes", async () => {
        const cases = [
            { name: "home page as built", step: "home", payloads: [{ project: news }], error: null },
            {
                name: "a sidebar button that rebuilds its page",
                step: "pages",
                payloads: [{ project: news }],
                fault: async () => {
                    const { render } = await import("./core/navigation.js");
                    document.getElementById("servers").addEventListener("click", () => render());
                },
                error: "Error: Repeated sidebar click changed servers",
                captures: ["home"],
            },
            {
                name: "a snapping fresh strip",
                step: "home",
                payloads: [{ project: news }],
                fault: () => {
                    const style = document.createElement("style");
                    style.textContent = ".fresh { scroll-snap-type: x mandatory; } .fresh > * { scroll-snap-align: start; }";
                    document.head.append(style);
                },
                error: "Error: Fresh strip snaps",
            },
            {
                name: "a banner with a shadow past its edge",
                step: "winter",
                payloads: [{ project: news }],
                fault: () => {
                    const style = document.createElement("style");
                    style.textContent = ".headline { box-shadow: 0 0 24px #f00 !important; }";
                    document.head.append(style);
                },
                error: "Error: Banner edge clipping",
                captures: ["winter"],
            },
            {
                name: "an edition filter that also picks the launch edition",
                step: "profile",
                payloads: [],
                fault: () => {
                    document.getElementById("content").addEventListener("click", (event) => {
                        const choice = event.target.closest('[aria-label="Статистика по версии GTA V"] button');
                        if (choice) localStorage.setItem("edition", choice.textContent);
                    });
                },
                error: "Error: Profile filter affected launch",
            },
        ];
        for (const c of cases) {
            const { context, page } = await started(c.payloads);
            if (c.fault) await page.evaluate(c.fault);
            const { error, result } = await runStep(page, c.step);
            assert.equal(error, c.error, c.name);
            if (c.captures) assert.deepEqual(await captures(page), c.captures, c.name);
            if (c.error === null) {
                assert.equal(result.socialIcons, 2, c.name);
                assert.equal(result.slide, 0, c.name);
                assert.equal(typeof result.thumbnails, "number", c.name);
            }
            assert.deepEqual(page.errors, [], c.name);
            await context.close();
        }
    });

    test("the sweep sends each scale in turn, captures at 150 and sends the stored scale back", async () => {
        const { context, page } = await started([{ project: news }]);
        await page.evaluate(() => localStorage.setItem("scale", "110"));
        // The scripted host does not zoom, so the widths here stay; the order of the messages is what is checked.
        const { error, result } = await runStep(page, "scales");
        assert.equal(error, null);
        assert.equal(result.widths.length, 6);
        const scales = (await page.dispatched()).filter((m) => m.startsWith("scale:"));
        assert.deepEqual(scales.slice(-7), ["scale:90", "scale:100", "scale:110", "scale:120", "scale:125", "scale:150", "scale:110"]);
        assert.deepEqual(await captures(page), ["scaled"]);
        await context.close();
    });
});
