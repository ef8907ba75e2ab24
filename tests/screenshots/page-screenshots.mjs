// Screenshots of the real pages in headless Chromium with the scripted host, for looking at by hand: the states
// the page checks walk, in the dark theme, the light scheme and "Бумага", at 960 × 620 at 100 % and 125 % scale
// and at 1320 × 820.
//   node tests/screenshots/page-screenshots.mjs <output folder> [state name ...]
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { launch } from "../ui/support/browser.js";
import { serve } from "../ui/support/page-server.js";
import { applyPreset, pageRoutes, inPage, openStates, states, walkStates } from "../ui/support/page-states.js";

const [out, ...wanted] = process.argv.slice(2);
if (!out) {
    console.error("usage: page-screenshots.mjs <output folder> [state name ...]");
    process.exit(2);
}
const shown = ["home", "servers", "free-slot editor", "news", "profile", "updates launcher tab", "notification tray",
    "release prompt", "downloading", "pending launch", "settings computer", "profile backup"];
const names = wanted.length ? wanted : shown;
const windows = [
    { label: "960x620-100", width: 960, height: 620, scale: 1 },
    { label: "960x620-125", width: 768, height: 496, scale: 1.25 },
    { label: "1320x820-100", width: 1320, height: 820, scale: 1 },
];
const themes = [
    { label: "dark", set: (page) => applyPreset(page, "Korvel") },
    { label: "light", set: (page) => inPage(page, scheme, "light") },
    { label: "paper", set: (page) => applyPreset(page, "Бумага") },
];

async function scheme(load, value) {
    const { storeValue, forget } = await load("core/storage");
    forget("themeLight");
    storeValue("scheme", value);
    (await load("screens/appearance")).displayTheme(false);
}

await mkdir(out, { recursive: true });
const browser = await launch();
const server = await serve({ coversHere: true, routes: pageRoutes });
try {
    for (const view of windows) {
        for (const theme of themes) {
            const { context, page } = await openStates(browser, server, {
                viewport: { width: view.width, height: view.height },
                deviceScaleFactor: view.scale,
            });
            await theme.set(page);
            // Walks every state (each builds on the one before) and shoots the chosen ones.
            await walkStates(page, async (name) => {
                if (!names.includes(name)) return;
                // The walk's own theme changes are undone, and the page's fade and transitions end first.
                await theme.set(page);
                await page.waitForTimeout(450);
                const file = path.join(out, `${name.replaceAll(" ", "-")}-${theme.label}-${view.label}.png`);
                await page.screenshot({ path: file });
            }, states.slice(0, 1 + Math.max(...names.map((n) => states.findIndex((s) => s.name === n)))));
            await context.close();
        }
    }
} finally {
    await browser.close();
    await server.close();
}
