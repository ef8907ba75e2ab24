// The faults that fail silently in a sheet, checked over the real pages in the states the self-check run reaches
// (every page, its dialogs, the tray, the launch and update stages): a rule that matches nothing, a class that no
// rule styles, a glyph name the tables lack, text below WCAG AA contrast in a built-in theme, and a window of
// 960 × 620 at 100, 110 and 125 % that scrolls sideways, cuts a control or a glyph, or cuts a server name to its prefix.
import assert from "node:assert/strict";
import { readdir, readFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";
import { launch } from "./support/browser.js";
import { generatedDir, serve } from "./support/page-server.js";
import { inPage, noteState, openStates, pageRoutes, probeReport, servers, settle, walkStates } from "./support/page-states.js";

const uiDir = fileURLToPath(new URL("../../ui/", import.meta.url));

// Rules for states the walk cannot hold still, each with the state that renders it.
const stateOnly = {
    "motion.css body.backgrounded .dots.timed button::after": "the window hidden or minimised: the banner timer pauses",
    "servers.css .serverBadge svg": "a server with a built-in mark, which are build data (this build carries none)",
};

// Classes the page code sets for its own use (finding, counting, focusing); no Part gives them a look.
const scriptHooks = [
    // shell and home
    "bannerPage", "read", "tipText", "letters", "noticeTitle", "failureCode", "readAll",
    // servers, history, the service check and the free-slot editor
    "serviceList", "lastSuccess", "refreshList", "back", "favoritesOnly", "rows", "percent", "trend", "ping", "serverHistory",
    // news
    "nothing", "poster", "zoomed",
    // profile
    "heat", "personalEdit", "timePanel", "calendarPanel", "monthPrevious", "monthNext", "calendarGap", "recentPanel",
    "recentMore", "playAgain", "serversPanel", "favouritesPanel", "allServers", "favouriteUp", "favouriteDown",
    "hiddenPanel",
    // updates and the release prompt
    "subtitle", "yearFilter", "previewPatch", "group", "empty", "highlights", "allChanges", "size",
    // settings, themes and the legal panels
    "themeUndo", "sliderTitle", "themeAdvanced", "themeSharing", "colorPicker", "colorCode", "channelValue",
    "transferNote", "legalDocument", "linkButton", "legalWelcome", "legalDirect",
];

// The only containers meant to scroll sideways: the news strip.
const strips = ".fresh";
// Where the pages show a server's name in a list, the footer and the profile.
const serverNames = ".quickName, #name, .serverTable .title, .profileServer strong, .serverShare strong, .favouritePick span";
const sharedPrefix = "Korvel | ";

// The states looked at in every theme, and at the smallest window.
const contrastStates = new Set([
    "home", "servers", "free-slot editor", "news", "profile", "updates entries open", "updates launcher tab",
    "settings launcher", "settings appearance", "settings computer", "notification tray", "release prompt",
    "downloading", "installing what is no longer offered", "pending launch", "plain", "long lists scrolled along",
    "long servers at the end", "long news at the end",
]);
const fitStates = new Set([
    "home", "servers", "servers by ping", "free-slot editor", "population history", "news",
    "news story with a video and saved text", "news without covers", "profile",
    "updates entries open", "updates launcher tab", "settings game", "settings launcher", "settings appearance",
    "settings computer", "settings developer", "notification tray", "release prompt", "downloading", "pending launch",
    "game running", "offline", "no game found", "long lists home", "long lists scrolled along", "long servers far down",
    "long servers at the end", "long news at the end",
]);
// 960 × 620 at 100, 110 and 125 %: the viewport is the window divided by the scale.
const smallest = [
    { label: "100 %", width: 960, height: 620 },
    { label: "110 %", width: 873, height: 564 },
    { label: "125 %", width: 768, height: 496 },
];
const usual = { width: 1200, height: 760 };

let browser;
let server;
let walk;

// The built-in themes the appearance pane offers: its twelve, and the light slot's own ("Светлая").
async function themes(page) {
    const names = await inPage(page, async (load) => (await load("domain/themes")).presets.map((p) => p.name));
    return [...names.map((name) => ({ name, code: name })), { name: "Светлая", code: null }];
}

// Paints a built-in theme by name (null: the light slot's own, "": back to the start), runs the colour
// transitions it starts and the page's fade-in to their end, so the colours read are the ones the user is left
// looking at; the banner timer is left alone, as its end turns the banner.
async function paint(page, theme) {
    await page.waitForFunction(() => !document.querySelector(".headline.banner[data-moving]"), null, { timeout: 3000 });
    await inPage(
        page,
        async (load, name) => {
            const themesModule = await load("domain/themes");
            const { forget, storeValue } = await load("core/storage");
            const { displayTheme } = await load("screens/appearance");
            forget("themeDark");
            forget("themeLight");
            if (name === null) storeValue("scheme", "light");
            else if (name === "") forget("scheme");
            else {
                const { theme } = themesModule.presets.find((p) => p.name === name);
                const light = themesModule.lightBackground(theme.bg);
                storeValue("scheme", light ? "light" : "dark");
                storeValue(light ? "themeLight" : "themeDark", themesModule.encode(theme));
            }
            displayTheme(false);
            getComputedStyle(document.body).color;
            for (const animation of document.getAnimations()) {
                if (animation.animationName === "bannerTime" || animation.effect?.getComputedTiming().endTime === Infinity) continue;
                animation.finish();
            }
        },
        theme,
    );
}

// Layout after a change of the window's size, with a banner that was turning arrived at its story.
async function settled(page) {
    await settle(page);
    await page.waitForFunction(() => !document.querySelector(".headline.banner[data-moving]"), null, { timeout: 3000 });
}

const hideText =
    "*, *::before, *::after, ::placeholder { color: transparent !important; -webkit-text-fill-color: transparent !important;" +
    " text-shadow: none !important; caret-color: transparent !important; transition: none !important; }";

const bannerAt = (page) => page.evaluate(() => {
    const hero = document.querySelector(".headline.banner");
    return hero ? hero.dataset.position + (hero.dataset.moving ?? "") : "";
});

// Contrast of every visible text run in the state as painted now; runs over a picture or a gradient are
// measured against the window drawn without its text. When the banner turned meanwhile, it is measured again.
async function contrast(page, tries = 3) {
    const before = await bannerAt(page);
    const runs = await measured(page);
    if ((await bannerAt(page)) === before || tries === 1) return runs;
    await settled(page);
    return contrast(page, tries - 1);
}

async function measured(page) {
    const runs = await page.evaluate(() => window.__styleProbe.texts());
    if (runs.some((run) => run.ratio === null)) {
        const style = await page.addStyleTag({ content: hideText });
        const png = await page.screenshot({ caret: "hide" });
        await style.evaluate((element) => element.remove());
        return page.evaluate(
            async ({ runs, data }) => {
                const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
                const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
                const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
                const context = canvas.getContext("2d");
                context.drawImage(bitmap, 0, 0);
                const pixels = context.getImageData(0, 0, bitmap.width, bitmap.height).data;
                return window.__styleProbe.withPixels(runs, pixels, bitmap.width);
            },
            { runs, data: png.toString("base64") },
        );
    }
    return runs;
}

before(async () => {
    browser = await launch();
    server = await serve({ coversHere: true, routes: pageRoutes });
    const { context, page } = await openStates(browser, server, { viewport: usual });
    const offered = await themes(page);
    walk = { contrast: [], fit: [], errors: page.errors, badges: {} };
    const badges = () =>
        page.evaluate(() => ({
            quick: document.querySelector("#short .serverBadge")?.getBoundingClientRect().width,
            picker: document.querySelector("#select .serverBadge")?.getBoundingClientRect().width,
        }));
    await walkStates(page, async (name) => {
        await noteState(page, name);
        if (name === "home") walk.badges[usual.width] = await badges();
        if (contrastStates.has(name)) {
            for (const theme of offered) {
                await paint(page, theme.code);
                // The rules for the light themes only match while one is painted.
                if (theme.code === null) await noteState(page, `${name} · ${theme.name}`);
                for (const run of await contrast(page)) {
                    if (run.ratio !== null && run.ratio < run.least) {
                        walk.contrast.push(`${theme.name} · ${name}: ${run.where} "${run.text}" ${run.ratio.toFixed(2)} < ${run.least}`);
                    }
                }
            }
            await paint(page, "");
        }
        if (fitStates.has(name)) {
            for (const view of smallest) {
                await page.setViewportSize({ width: view.width, height: view.height });
                await settled(page);
                const problems = await page.evaluate((o) => window.__styleProbe.fit(o), { strips, names: serverNames, prefix: sharedPrefix });
                if (name === "home") walk.badges[view.width] = await badges();
                walk.fit.push(...problems.map((problem) => `${view.label} · ${name}: ${problem}`));
            }
            await page.setViewportSize(usual);
            await settle(page);
        }
    });
    walk.report = await probeReport(page);
    if (process.env.KORVEL_LOOK_DUMP) {
        const { writeFile } = await import("node:fs/promises");
        await writeFile(process.env.KORVEL_LOOK_DUMP, JSON.stringify(walk, null, 1));
    }
    await context.close();
});

after(async () => {
    await browser?.close();
    await server?.close();
});

const listed = (lines) => `${lines.length}\n  ` + lines.slice(0, 80).join("\n  ") + (lines.length > 80 ? `\n  … ${lines.length - 80} more` : "");

describe("the sheets and the pages they style", () => {
    test("the walk reaches its states without a page error", () => {
        assert.deepEqual(walk.errors, []);
        assert.ok(walk.report.states.length > 50, walk.report.states.join(", "));
    });

    test("every rule matches something some state renders, but the few that need a state the walk cannot hold", () => {
        const dead = walk.report.unmatched.filter((key) => !Object.hasOwn(stateOnly, key));
        assert.ok(dead.length === 0, "rules that paint nothing:" + listed(dead));
        for (const key of Object.keys(stateOnly)) {
            assert.ok(walk.report.selectors.includes(key), "an allowed rule that no sheet has any more: " + key);
            assert.ok(!Object.hasOwn(walk.report.matched, key), "an allowed rule the walk does reach: " + key);
        }
    });

    test("every class the pages set is styled by some rule, or is one of the script's own hooks", () => {
        const unstyled = walk.report.unstyled.filter((name) => !scriptHooks.includes(name));
        const where = unstyled.map((name) => `${name} (first in "${walk.report.classes[name]}")`);
        assert.ok(where.length === 0, "classes no rule styles:" + listed(where));
        const stale = scriptHooks.filter((name) => !walk.report.unstyled.includes(name));
        assert.deepEqual(stale, [], "hooks that are styled after all or never set: " + stale.join(", "));
    });
});

// Every string literal in the arguments of an `icon(...)` call of the page code.
async function askedGlyphs() {
    const out = [];
    const files = (await readdir(uiDir, { recursive: true })).filter((file) => file.endsWith(".js"));
    for (const file of files) {
        const text = await readFile(path.join(uiDir, file), "utf8");
        for (const match of text.matchAll(/\bicon\(/g)) {
            let depth = 1;
            let end = match.index + match[0].length;
            for (; end < text.length && depth > 0; ++end) {
                if (text[end] === "(") ++depth;
                else if (text[end] === ")") --depth;
            }
            const args = text.slice(match.index + match[0].length, end - 1);
            for (const literal of args.matchAll(/"([^"\\]*)"/g)) out.push({ name: literal[1], file });
        }
    }
    return out;
}

describe("glyph names", () => {
    test("every name the page code asks for, and every glyph the pages drew, is in the glyph or brand table", async () => {
        const built = await generatedDir();
        const { glyphs } = await import(pathToFileURL(path.join(built, "icons.js")));
        const { brands } = await import(pathToFileURL(path.join(built, "brands.js")));
        const known = (name) => Object.hasOwn(glyphs, name) || Object.hasOwn(brands, name);
        const asked = await askedGlyphs();
        assert.ok(asked.length > 30, "the scan found the icon calls");
        const missing = asked.filter(({ name }) => !known(name)).map(({ name, file }) => `"${name}" in ${file}`);
        assert.deepEqual(missing, [], "glyph names the tables lack (drawn as \"info\")");
        const drawn = Object.entries(walk.report.glyphs).filter(([name]) => !known(name));
        assert.deepEqual(drawn.map(([name, state]) => `"${name}" in "${state}"`), [], "glyphs drawn as \"info\"");
    });
});

describe("figures", () => {
    test("no text a state shows breaks a figure at the space between its digit groups", () => {
        const breakable = Object.entries(walk.report.figures).map(([text, state]) => `"${text}" in "${state}"`);
        assert.ok(breakable.length === 0, "figures with a plain space:" + listed(breakable));
    });
});

describe("text contrast", () => {
    test("every visible text meets WCAG AA in every built-in theme", () => {
        assert.ok(walk.contrast.length === 0, "text below AA:" + listed(walk.contrast));
    });
});

describe("server badges", () => {
    test("are 18 px in the quick list, 29 px in the footer's picker and 24 px there below 1200 px", () => {
        assert.deepEqual(walk.badges, {
            [usual.width]: { quick: 18, picker: 29 },
            960: { quick: 18, picker: 24 },
            873: { quick: 18, picker: 24 },
            768: { quick: 18, picker: 24 },
        });
    });
});

describe("the smallest window", () => {
    test("at 960 × 620 and 100, 110 and 125 % nothing scrolls sideways, no control or glyph is cut, no server name is cut to its prefix", () => {
        assert.ok(servers.every((item) => item.name.startsWith(sharedPrefix)), "the fixture names share the prefix");
        assert.ok(walk.fit.length === 0, "what does not fit:" + listed(walk.fit));
    });
});
