// The shell's look and manners in headless Chromium: grid, controls, glyphs, fonts, tooltips, splash, community
// menu, timers, banner rotation and snow. The modules the shell calls are stand-ins (fixtures/shell), except the
// profile page, whose drawn state the shell reads.
import assert from "node:assert/strict";
import { cp, mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { launch } from "./support/browser.js";
import { serve } from "./support/page-server.js";
import { openPage } from "./support/scripted-host.js";

const fixtures = fileURLToPath(new URL("./fixtures/shell/", import.meta.url));
const quiet = { intro: "false" };

let browser;
let shell;
let plain;
let branded;
let brandDir;

before(async () => {
    browser = await launch();
    shell = await serve({ overlay: fixtures });
    plain = await serve();
    // The client's brand assets as the core would serve them: a test font under fonts/ and the splash images.
    brandDir = await mkdtemp(path.join(os.tmpdir(), "korvel-brand-"));
    await cp(fixtures, brandDir, { recursive: true });
    await cp("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", path.join(brandDir, "fonts", "Gotham-Bold.woff2"));
    const mark = '<svg xmlns="http://www.w3.org/2000/svg" width="125" height="41" viewBox="0 0 125 41"><rect width="125" height="41" fill="#f80"/></svg>';
    const { writeFile } = await import("node:fs/promises");
    for (const name of ["star", "letters", "logo", "letters-light", "logo-light"]) {
        await writeFile(path.join(brandDir, name + ".svg"), mark);
    }
    branded = await serve({ overlay: brandDir });
});

after(async () => {
    await browser?.close();
    await Promise.all([shell?.close(), plain?.close(), branded?.close()]);
    if (brandDir) await rm(brandDir, { recursive: true, force: true });
});

async function ready(script = {}, options = {}) {
    const opened = await openPage(browser, options.server ?? shell, { storage: quiet, ...script }, options);
    await opened.page.waitReady();
    return opened;
}

const seams = (page) => page.evaluate(() => window.__seams ?? []);

describe("page grid", { concurrency: 4 }, () => {
    const sizes = [
        // viewport, sidebar, header, footer, caption shown, latest shown
        [1320, 820, 216, 56, 92, true, true],
        [1200, 760, 204, 48, 78, true, false],
        [1100, 700, 187, 48, 78, false, false],
        [960, 620, 164, 48, 78, false, false],
        [800, 517, 142, 42, 64, false, false],
    ];
    for (const [width, height, sidebar, header, footer, caption, latest] of sizes) {
        test(`${width} × ${height}: sidebar ${sidebar}, header ${header}, footer ${footer}`, async () => {
            const { context, page } = await ready({}, { viewport: { width, height } });
            await page.evaluate(() => {
                document.getElementById("latest").hidden = false;
            });
            const box = (selector) => page.locator(selector).boundingBox();
            assert.equal(Math.round((await box("aside")).width), sidebar);
            assert.equal(Math.round((await box("header")).height), header);
            assert.equal(Math.round((await box("footer")).height), footer);
            assert.equal(await page.locator("header .caption").isVisible(), caption);
            assert.equal(await page.locator("#latest").isVisible(), latest);
            await context.close();
        });
    }

    // The viewport of a window at a display scale is the window's size divided by the scale.
    const scaled = [];
    for (const [width, height] of [
        [960, 620],
        [1320, 820],
    ]) {
        for (const scale of [0.9, 1, 1.1, 1.2, 1.25, 1.5]) {
            scaled.push([Math.floor(width / scale), Math.floor(height / scale), `${width} × ${height} at ${scale * 100} %`]);
        }
    }
    test("at every scale the window controls stay inside and the sidebar links fit", async () => {
        for (const [width, height, name] of scaled) {
            const { context: each, page } = await ready({}, { viewport: { width, height } });
            const layout = await page.evaluate(() => {
                const rect = (selector) => document.querySelector(selector).getBoundingClientRect();
                const inside = (r) => r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
                return {
                    closeGap: innerWidth - rect('header [data-go="close"]').right,
                    inside: ["#play", "#select", "#notices"].filter((s) => !inside(rect(s))),
                    overflowing: [...document.querySelectorAll("aside button")]
                        .filter((b) => b.scrollWidth > b.clientWidth || b.getBoundingClientRect().right > rect("aside").right)
                        .map((b) => b.textContent.trim()),
                };
            });
            assert.ok(layout.closeGap >= 0 && layout.closeGap <= 18, `${name}: close button ${layout.closeGap} px from the edge`);
            assert.deepEqual(layout.inside, [], name);
            assert.deepEqual(layout.overflowing, [], name);
            await each.close();
        }
    });
});

describe("shared controls", { concurrency: 4 }, () => {
    async function gallery(bodyClass = "") {
        const context = await browser.newContext({ viewport: { width: 1200, height: 760 } });
        const page = await context.newPage();
        await page.goto(shell.origin + "/gallery.html");
        if (bodyClass) await page.evaluate((c) => document.body.classList.add(c), bodyClass);
        return { context, page };
    }

    test("gallery sizes of the switch, segments, boxed controls, dialog and toast", async () => {
        const { context, page } = await gallery();
        const box = async (selector) => {
            const b = await page.locator(selector).first().boundingBox();
            return [Math.round(b.width), Math.round(b.height)];
        };
        assert.deepEqual(await box("#switchOff"), [38, 22]);
        assert.equal((await box("#segments button"))[1], 29);
        assert.ok((await box("#boxed"))[1] >= 34);
        assert.ok((await box("#search"))[1] >= 34);
        const knob = await page.evaluate(() => {
            const on = getComputedStyle(document.getElementById("switchOn"), "::after").transform;
            const off = getComputedStyle(document.getElementById("switchOff"), "::after").transform;
            return { on, off };
        });
        assert.equal(knob.on, "matrix(1, 0, 0, 1, 16, 0)");
        assert.equal(knob.off, "none");
        await page.locator("#openDialog").click();
        assert.equal((await box("#dialog"))[0], 510);
        const dialogLook = await page.evaluate(() => getComputedStyle(document.getElementById("dialog")).backdropFilter);
        assert.equal(dialogLook, "blur(22px)");
        await page.locator("#dismiss").click();
        await page.locator("#showToast").click();
        await page.waitForFunction(() => document.getAnimations().length === 0);
        const toast = await page.locator("output").boundingBox();
        assert.equal(Math.round(760 - toast.y - toast.height), 94);
        await context.close();
    });

    test("solid drops the blur and keeps the colours", async () => {
        const { context, page } = await gallery("solid");
        await page.locator("#openDialog").click();
        const look = await page.evaluate(() => {
            const read = () => {
                const style = getComputedStyle(document.getElementById("dialog"));
                return [style.backdropFilter, style.backgroundColor, style.borderColor];
            };
            const solid = read();
            document.body.classList.remove("solid");
            const glass = read();
            return [solid[0], glass[0], solid.slice(1), glass.slice(1)];
        });
        assert.equal(look[0], "none");
        assert.equal(look[1], "blur(22px)");
        assert.deepEqual(look[2], look[3], "the same colours");
        await context.close();
    });

    test("with still nothing animates, the banner timer included, and the banner stays", async () => {
        const { context, page } = await ready({ storage: { ...quiet } });
        await page.evaluate(() => document.body.classList.add("still"));
        await page.evaluate(async () => {
            const dom = await import("/core/dom.js");
            dom.toast("Проверка");
            dom.popup("Окно", []);
        });
        const running = await page.evaluate(() => document.getAnimations().map((a) => a.animationName ?? a.id));
        assert.deepEqual(running, []);
        await page.waitForTimeout(200);
        assert.deepEqual((await seams(page)).filter(([name]) => name === "switchSlide"), []);
        await context.close();
    });
});

describe("glyphs", { concurrency: 4 }, () => {
    test("every glyph and brand lies inside its 24 × 24 box; brands are filled; unknown names draw info", async () => {
        const { context, page } = await ready();
        const report = await page.evaluate(async () => {
            const { icon } = await import("/core/dom.js");
            const { glyphs } = await import("/icons.js");
            const { brands } = await import("/brands.js");
            const holder = document.createElement("div");
            holder.style.cssText = "position: fixed; left: 0; top: 0";
            document.body.append(holder);
            const outside = [];
            for (const name of [...Object.keys(glyphs), ...Object.keys(brands)]) {
                const drawn = icon(name);
                holder.append(drawn);
                const svg = drawn.querySelector("svg");
                let box = null;
                for (const shape of svg.children) {
                    const b = shape.getBBox();
                    box = box
                        ? { x1: Math.min(box.x1, b.x), y1: Math.min(box.y1, b.y), x2: Math.max(box.x2, b.x + b.width), y2: Math.max(box.y2, b.y + b.height) }
                        : { x1: b.x, y1: b.y, x2: b.x + b.width, y2: b.y + b.height };
                }
                if (!box || box.x1 < -0.1 || box.y1 < -0.1 || box.x2 > 24.1 || box.y2 > 24.1) outside.push(name);
            }
            const brand = icon("discord");
            holder.append(brand);
            const brandShape = brand.querySelector("svg > *");
            const unknown = icon("no-such-glyph").querySelector("svg").innerHTML;
            const info = icon("info").querySelector("svg").innerHTML;
            return {
                outside,
                brandFill: brand.querySelector("svg").getAttribute("fill"),
                brandStroke: getComputedStyle(brandShape).stroke,
                unknownIsInfo: unknown === info && info !== "",
            };
        });
        assert.deepEqual(report.outside, []);
        assert.equal(report.brandFill, "currentColor");
        assert.equal(report.brandStroke, "none");
        assert.ok(report.unknownIsInfo);
        await context.close();
    });

    test("strokes keep their width by context, whatever the glyph size", async () => {
        const { context, page } = await ready({}, { viewport: { width: 1320, height: 820 } });
        const widths = await page.evaluate(async () => {
            const { icon } = await import("/core/dom.js");
            const stroke = (selector) => {
                const shape = document.querySelector(selector + " svg > *");
                return [getComputedStyle(shape).strokeWidth, getComputedStyle(shape).vectorEffect];
            };
            const big = icon("star");
            big.id = "bigGlyph";
            big.querySelector("svg").style.cssText = "width: 48px; height: 48px";
            document.getElementById("content").append(big);
            const grip = icon("grip");
            grip.id = "gripGlyph";
            document.getElementById("content").append(grip);
            return {
                content: stroke("#bigGlyph"),
                grip: stroke("#gripGlyph"),
                sidebar: stroke("#servers"),
                active: stroke("#home"),
                window: stroke('header [data-go="close"]'),
            };
        });
        assert.deepEqual(widths.content, ["1.65px", "non-scaling-stroke"]);
        assert.ok(Math.abs(parseFloat(widths.grip[0]) - 1.65 * 1.75) < 0.01, widths.grip[0]);
        assert.equal(widths.sidebar[0], "1.8px");
        assert.equal(widths.active[0], "2px");
        assert.equal(widths.window[0], "1.5px");
        await context.close();
    });

    test("after each page renders, every drawn glyph comes from a table", async () => {
        const { context, page } = await ready();
        for (const target of ["home", "servers", "news", "updates", "profile", "settings"]) {
            await page.locator(`#${target}`).click();
            const unknown = await page.evaluate(async () => {
                const { glyphs } = await import("/icons.js");
                const { brands } = await import("/brands.js");
                return [...document.querySelectorAll("i[data-glyph]")]
                    .map((i) => i.dataset.glyph)
                    .filter((name) => !Object.hasOwn(glyphs, name) && !Object.hasOwn(brands, name));
            });
            assert.deepEqual(unknown, [], target);
        }
        await context.close();
    });
});

describe("fonts", { concurrency: 4 }, () => {
    test("both Inter faces load and render Russian and Latin", async () => {
        const { context, page } = await ready();
        const faces = await page.evaluate(async () => {
            await document.fonts.load("500 13px Inter", "Сервер");
            await document.fonts.load("500 13px Inter", "Server");
            return [...document.fonts].filter((f) => f.family === "Inter").map((f) => [f.unicodeRange !== "U+0-10FFFF", f.status]);
        });
        assert.deepEqual(faces.sort(), [
            [false, "loaded"],
            [true, "loaded"],
        ]);
        const widths = await page.evaluate(() => {
            const probe = (family, text) => {
                const span = document.createElement("span");
                span.style.cssText = `font: 500 30px ${family}; position: absolute`;
                span.textContent = text;
                document.body.append(span);
                const width = span.getBoundingClientRect().width;
                span.remove();
                return width;
            };
            return ["Сервер", "Server"].map((text) => [probe("Inter", text), probe("monospace", text)]);
        });
        for (const [inter, fallback] of widths) assert.notEqual(inter, fallback);
        await context.close();
    });

    test("headings use Client when the client's font is served, else Inter", async () => {
        const measure = async (server) => {
            const { context, page } = await ready({}, { server });
            const result = await page.evaluate(async () => {
                await document.fonts.load("700 17px Client", "ИГРАТЬ").catch(() => {});
                await document.fonts.ready;
                const width = (family) => {
                    const h = document.createElement("h2");
                    h.style.cssText = `font: 700 24px ${family}; position: absolute`;
                    h.textContent = "Korvel Серверы";
                    document.body.append(h);
                    const w = h.getBoundingClientRect().width;
                    h.remove();
                    return w;
                };
                const heading = document.createElement("h2");
                heading.textContent = "Korvel Серверы";
                heading.style.cssText = "font-size: 24px; font-weight: 700; position: absolute";
                document.body.append(heading);
                const shown = heading.getBoundingClientRect().width;
                return { shown, inter: width("Inter"), family: getComputedStyle(heading).fontFamily };
            });
            await context.close();
            return result;
        };
        const without = await measure(shell);
        const withClient = await measure(branded);
        assert.match(without.family, /^Client, Inter/);
        assert.equal(without.shown, without.inter, "no client font: Inter");
        assert.notEqual(withClient.shown, withClient.inter, "the served client font");
    });
});

describe("tooltips", { concurrency: 4 }, () => {
    async function withTargets(page, html) {
        await page.evaluate((markup) => {
            const area = document.createElement("div");
            area.id = "tipArea";
            area.style.cssText = "position: fixed; left: 300px; top: 200px; display: flex; gap: 10px";
            area.innerHTML = markup;
            document.getElementById("content").append(area);
        }, html);
    }

    const bubble = (page) => page.locator(".hintBubble");

    test("the text comes from data-tip, else the accessible name, else the text; ping age is appended", async () => {
        const { context, page } = await ready();
        const now = await page.evaluate(() => Date.now());
        await withTargets(
            page,
            `<button id="both" type="button" data-tip="Подсказка" aria-label="Имя">A</button>
             <button id="named" type="button" aria-label="Имя">B</button>
             <button id="text" type="button">Только текст</button>
             <span id="plain">без подсказки</span>
             <button id="ping" type="button" data-tip="Пинг" data-measured="${now - 5000}">P</button>
             <button id="markup" type="button" data-tip="<b>жирный</b>">M</button>
             <button id="card" type="button" style="display: grid"><strong>Заголовок</strong><small>11 декабря</small></button>`,
        );
        const cases = [
            ["#both", "Подсказка"],
            ["#named", "Имя"],
            ["#text", "Только текст"],
            ["#ping", /^Пинг · \d+ с назад$/],
            ["#markup", "<b>жирный</b>"],
            // A card's lines read as separate words, never run together.
            ["#card", "Заголовок 11 декабря"],
        ];
        for (const [selector, expected] of cases) {
            // The age is read when the bubble shows; on a loaded machine that can be seconds after the hover.
            const started = await page.evaluate(() => Date.now());
            await page.hover(selector);
            await bubble(page).waitFor({ state: "visible" });
            const text = await bubble(page).textContent();
            const waited = Math.ceil(((await page.evaluate(() => Date.now())) - started) / 1000);
            if (expected instanceof RegExp) {
                assert.match(text, expected, selector);
                const seconds = Number(text.match(/(\d+) с назад$/)[1]);
                const least = Math.floor((started - now) / 1000) + 5;
                assert.ok(seconds >= least && seconds <= least + waited + 1, `${selector}: ${text}`);
            } else assert.equal(text, expected, selector);
            await page.mouse.move(5, 400);
            await bubble(page).waitFor({ state: "hidden" });
        }
        assert.equal(await bubble(page).locator("b").count(), 0, "outside text stays text");
        await page.hover("#plain");
        await page.waitForTimeout(400);
        assert.equal(await bubble(page).isVisible(), false);
        await context.close();
    });

    test("history graphs: bar heights, unknown hours and refused values", async () => {
        const { context, page } = await ready();
        const graphs = [
            ["good", JSON.stringify([0, 50, null, 100, 400]), "100", ["5%", "50%", "3%", "100%", "100%"]],
            ["zeroCapacity", JSON.stringify([0.5, 1]), "0", ["50%", "100%"]],
            ["badCapacity", JSON.stringify([0.5, 1]), "много", ["50%", "100%"]],
            ["allNull", JSON.stringify(Array(24).fill(null)), "100", null],
            ["strings", JSON.stringify(["1", 2]), "100", null],
            ["object", JSON.stringify({ 0: 1 }), "100", null],
            ["broken", "[1, 2", "100", null],
        ];
        await withTargets(
            page,
            graphs
                .map(([id, graph, capacity]) => `<button id="${id}" type="button" data-tip="${id}" data-graph='${graph}' data-capacity="${capacity}">${id}</button>`)
                .join(""),
        );
        for (const [id, , , heights] of graphs) {
            await page.hover("#" + id);
            await bubble(page).waitFor({ state: "visible" });
            const drawn = await page.evaluate(() => {
                const bars = [...document.querySelectorAll(".hintBubble .tipBars span")];
                const axis = document.querySelector(".hintBubble .tipAxis")?.textContent ?? null;
                return { heights: bars.length ? bars.map((b) => b.style.height) : null, unknown: bars.filter((b) => b.classList.contains("unknown")).length, axis };
            });
            assert.deepEqual(drawn.heights, heights, id);
            if (heights) assert.equal(drawn.axis, "00:0000:00", id);
            if (id === "good") assert.equal(drawn.unknown, 1);
            await page.mouse.move(5, 400);
            await bubble(page).waitFor({ state: "hidden" });
        }
        assert.deepEqual(page.errors, []);
        await context.close();
    });

    test("placement: below when it fits, above near the bottom, never closer than 8 px to the sides", async () => {
        const { context, page } = await ready({}, { viewport: { width: 1200, height: 760 } });
        await page.evaluate(() => {
            const add = (id, css) => {
                const b = document.createElement("button");
                b.id = id;
                b.type = "button";
                b.dataset.tip = "Длинная подсказка для проверки положения пузыря у края окна";
                b.textContent = id;
                b.style.cssText = "position: fixed; width: 40px; height: 20px; " + css;
                document.getElementById("content").append(b);
            };
            add("middle", "left: 500px; top: 300px");
            add("bottom", "left: 500px; top: 735px");
            add("left", "left: 0; top: 300px");
            add("right", "right: 0; top: 300px");
        });
        const place = async (id) => {
            await page.hover("#" + id);
            await bubble(page).waitFor({ state: "visible" });
            await page.waitForFunction(() => document.querySelector(".hintBubble").getAnimations().length === 0);
            const result = { tip: await bubble(page).boundingBox(), target: await page.locator("#" + id).boundingBox() };
            await page.mouse.move(600, 100);
            await bubble(page).waitFor({ state: "hidden" });
            return result;
        };
        const middle = await place("middle");
        assert.equal(Math.round(middle.tip.y - (middle.target.y + middle.target.height)), 7);
        assert.ok(Math.abs(middle.tip.x + middle.tip.width / 2 - (middle.target.x + 20)) <= 1);
        const bottom = await place("bottom");
        assert.equal(Math.round(bottom.target.y - (bottom.tip.y + bottom.tip.height)), 7);
        assert.ok((await place("left")).tip.x >= 8);
        const right = await place("right");
        assert.ok(right.tip.x + right.tip.width <= 1200 - 8 + 0.5);
        await context.close();
    });

    test("hides on press, key, scroll, removal and never shows over an open dialog", async () => {
        const { context, page } = await ready();
        const triggers = [
            ["pointer press", () => page.mouse.down().then(() => page.mouse.up())],
            ["key press", () => page.keyboard.press("Shift")],
            ["scroll", () => page.evaluate(() => document.getElementById("content").dispatchEvent(new Event("scroll")))],
            ["resize", () => page.setViewportSize({ width: 1190, height: 750 })],
            ["removal", () => page.evaluate(() => document.getElementById("target").remove())],
        ];
        for (const [name, trigger] of triggers) {
            await withTargets(page, `<button id="target" type="button" data-tip="Подсказка">T</button>`);
            await page.hover("#target");
            await bubble(page).waitFor({ state: "visible" });
            await trigger();
            await bubble(page).waitFor({ state: "hidden", timeout: 2000 }).catch(() => assert.fail(name));
            await page.evaluate(() => document.getElementById("tipArea")?.remove());
        }
        await withTargets(page, `<button id="target" type="button" data-tip="Подсказка">T</button>`);
        await page.hover("#target");
        await page.evaluate(async () => (await import("/core/dom.js")).popup("Окно", []));
        await page.waitForTimeout(400);
        assert.equal(await bubble(page).isVisible(), false);
        assert.equal(await bubble(page).getAttribute("aria-hidden"), "true");
        await context.close();
    });

    test("the header status and the launch mode carry their tips", async () => {
        const { context, page } = await ready();
        assert.equal(await page.locator("#status").getAttribute("data-tip"), "Общий онлайн Korvel");
        assert.equal(
            await page.locator("#mode").getAttribute("data-tip"),
            "Настройки запуска. ICMP показывает время ответа хоста, если оно доступно.",
        );
        await context.close();
    });
});

describe("splash", { concurrency: 4 }, () => {
    test("Enter ends it before any other key handler; afterwards keys reach the page again", async () => {
        const { context, page } = await openPage(browser, shell, { storage: {} });
        await page.evaluate(() => {
            window.__keys = [];
            document.addEventListener("keydown", (e) => window.__keys.push(e.key), true);
            document.addEventListener("keydown", (e) => window.__keys.push("bubble " + e.key));
        });
        await page.locator("#intro.active").waitFor();
        await page.keyboard.press("Enter");
        assert.equal(await page.locator("#intro").isHidden(), true);
        assert.equal(await page.locator("#introLogo").innerHTML(), "");
        await page.keyboard.press("Enter");
        assert.deepEqual(await page.evaluate(() => window.__keys), ["Enter", "bubble Enter"], "the first Enter reached no page handler");
        assert.equal(await page.locator("#intro").getAttribute("class"), "");
        await context.close();
    });

    const looks = [
        ["missing images", () => shell, [], "span.introText", "Korvel"],
        ["the client's images", () => branded, [], "img", null],
        ["the client's images under the light theme", () => branded, ["light"], "img", null],
        ["no motion", () => branded, ["still"], "img.logo", null],
    ];
    for (const [name, server, classes, shown, text] of looks) {
        test(`with ${name} it shows its scene and ends hidden`, async () => {
            const { context, page } = await ready({ storage: {} }, { server: server() });
            const requested = [];
            page.on("request", (r) => requested.push(new URL(r.url()).pathname));
            const scene = await page.evaluate(async (bodyClasses) => {
                document.body.classList.add(...bodyClasses);
                const { opening } = await import("/shell/intro.js");
                const done = opening(true);
                const same = opening(true) === done;
                await new Promise((r) => setTimeout(r, 300));
                const logo = document.getElementById("introLogo");
                const snapshot = {
                    same,
                    replay: document.getElementById("intro").classList.contains("replay"),
                    html: logo.innerHTML,
                    images: [...logo.querySelectorAll("img")].map((i) => new URL(i.src).pathname),
                };
                await done;
                snapshot.hidden = document.getElementById("intro").hidden;
                return snapshot;
            }, classes);
            assert.ok(scene.same, "a second call while one plays does nothing");
            assert.ok(scene.replay);
            assert.ok(scene.hidden);
            assert.ok(scene.html.includes(shown.split(".")[0] === "span" ? "introText" : "<img"), scene.html);
            if (text) assert.match(scene.html, />Korvel</);
            if (classes.includes("light")) {
                assert.deepEqual(scene.images, ["/star.svg", "/letters-light.svg"]);
                assert.ok(requested.includes("/logo-light.svg"));
            }
            if (name === "the client's images") assert.deepEqual(scene.images, ["/star.svg", "/letters.svg"], "layered");
            if (classes.includes("still")) assert.deepEqual(scene.images, ["/logo.svg"], "no layers without motion");
            await context.close();
        });
    }

    // Every user without the official client's images sees this entrance: the scene itself must start unseen.
    test("without the client's images the scene fades in over 400 ms after 120 ms", async () => {
        const { context, page } = await ready({ storage: {} }, { server: shell });
        const seen = await page.evaluate(async () => {
            const { opening } = await import("/shell/intro.js");
            const done = opening(true);
            const logo = document.getElementById("introLogo");
            while (!logo.firstChild) await new Promise((r) => setTimeout(r, 10));
            const fade = logo.getAnimations().find((a) => a.effect.getKeyframes().some((k) => "opacity" in k));
            const at = (ms) => {
                fade.currentTime = ms;
                return Math.round(Number(getComputedStyle(logo).opacity) * 100) / 100;
            };
            const opacity = [at(60), at(320), at(520)];
            document.getElementById("intro").click();
            await done;
            return opacity;
        });
        assert.deepEqual(seen, [0, 0.5, 1]);
        await context.close();
    });

    test('"false" skips it at start, a replay still plays it, and a failure ends it with a warning', async () => {
        const { context, page } = await ready({ storage: { intro: "false" } });
        const warnings = [];
        page.on("console", (m) => m.type() === "warning" && warnings.push(m.text()));
        assert.equal(await page.locator("#intro").isHidden(), true);
        const result = await page.evaluate(async () => {
            const { opening } = await import("/shell/intro.js");
            const playing = opening(true);
            const shown = !document.getElementById("intro").hidden;
            await playing;
            Element.prototype.animate = () => {
                throw new Error("no animations here");
            };
            await opening(true);
            return { shown, hidden: document.getElementById("intro").hidden, active: document.getElementById("intro").className };
        });
        assert.deepEqual(result, { shown: true, hidden: true, active: "" });
        assert.ok(warnings.some((w) => w.startsWith("Intro unavailable")), warnings.join("; "));
        await page.keyboard.press("Escape");
        await context.close();
    });
});

describe("start-up progress", () => {
    test("labels follow the steps reached", async () => {
        const { context, page } = await ready();
        const steps = [
            [{}, 0, "Проверяем установку GTA V"],
            [{ desktop: {} }, 1, "Получаем серверы"],
            [{ offline: true }, 2, "Загружаем новости"],
            [{ project: [] }, 3, "Читаем Dev Blog"],
            [{ patches: [] }, 4, "Готово"],
        ];
        for (const [payload, value, label] of steps) {
            const line = await page.evaluate(async (d) => {
                const { startupProgress } = await import("/shell/desktop.js");
                startupProgress(d);
                return [document.getElementById("bootProgress").value, document.getElementById("bootLabel").textContent];
            }, payload);
            assert.deepEqual(line, [value, label], JSON.stringify(payload));
        }
        const offline = await page.evaluate(async () => {
            const { startupProgress, startupSteps } = await import("/shell/desktop.js");
            const { state } = await import("/core/state.js");
            state.offline = true;
            startupProgress({});
            return [document.getElementById("bootLabel").textContent, [...startupSteps].sort()];
        });
        assert.deepEqual(offline, ["Автономный режим", ["blog", "desktop", "news", "servers"]]);
        await context.close();
    });
});

describe("community menu", { concurrency: 4 }, () => {
    test("keyboard: arrows open and wrap, Home and End, Escape and Tab return focus, a choice posts its key", async () => {
        const { context, page } = await ready();
        const focused = () => page.evaluate(() => document.activeElement?.dataset.link ?? document.activeElement?.id);
        const button = page.locator("#community");
        assert.equal(await button.getAttribute("aria-haspopup"), "menu");
        assert.deepEqual(
            await page.locator("#communityMenu [role=menuitem]").evaluateAll((items) => items.map((i) => [i.textContent, i.tabIndex])),
            [
                ["Вики", -1],
                ["Discord", -1],
                ["Telegram", -1],
                ["ВКонтакте", -1],
                ["YouTube", -1],
            ],
        );
        await button.focus();
        await page.keyboard.press("ArrowDown");
        assert.equal(await focused(), "wiki");
        assert.equal(await button.getAttribute("aria-expanded"), "true");
        const moves = [
            ["ArrowUp", "youtube"],
            ["ArrowDown", "wiki"],
            ["ArrowDown", "discord"],
            ["End", "youtube"],
            ["Home", "wiki"],
        ];
        for (const [key, expected] of moves) {
            await page.keyboard.press(key);
            assert.equal(await focused(), expected, key);
        }
        for (const closer of ["Escape", "Tab"]) {
            await page.keyboard.press(closer);
            assert.equal(await page.locator("#communityMenu").isHidden(), true, closer);
            assert.equal(await focused(), "community", closer);
            await page.keyboard.press("ArrowUp");
            assert.equal(await focused(), "youtube");
        }
        await page.keyboard.press("Enter");
        assert.equal(await focused(), "community");
        await page.waitForFunction(() => window.__calls.some((c) => c.args?.message === "youtube"));
        assert.equal(await page.locator("#communityMenu").isHidden(), true);
        await context.close();
    });

    test("position above the button, as wide, 7 px gap; a press outside closes it without moving focus", async () => {
        const { context, page } = await ready({}, { viewport: { width: 1320, height: 820 } });
        await page.locator("#community").click();
        await page.waitForFunction(() => document.getElementById("communityMenu").getAnimations().length === 0);
        const menu = await page.locator("#communityMenu").boundingBox();
        const button = await page.locator("#community").boundingBox();
        assert.equal(Math.round(button.y - (menu.y + menu.height)), 7);
        assert.equal(Math.round(menu.x), Math.round(button.x));
        assert.equal(Math.round(menu.width), Math.round(button.width));
        assert.ok(menu.height <= button.y - 16);
        await page.mouse.click(700, 400);
        assert.equal(await page.locator("#communityMenu").isHidden(), true);
        const social = await page.locator('.social [data-go="discord"] i[data-glyph]').evaluateAll((i) => i.map((x) => x.dataset.glyph));
        assert.deepEqual(social, ["discord", "arrow-up-right"]);
        await context.close();
    });
});

describe("timers", { concurrency: 4 }, () => {
    test("focus scans at most once per 15 s from page start and never while a launch is pending", async () => {
        const { context, page } = await ready({}, { clock: true });
        const scans = async () => (await page.dispatched()).filter((m) => m === "scan").length;
        const focus = () => page.evaluate(() => window.dispatchEvent(new Event("focus")));
        await focus();
        assert.equal(await scans(), 0, "within 15 s of page start");
        // The page started before this point, so 15.5 s from here is more than 15 s from its start.
        await page.clock.runFor(15500);
        await focus();
        await focus();
        assert.equal(await scans(), 1, "two focus events in a row scan once");
        await page.clock.runFor(14000);
        await focus();
        assert.equal(await scans(), 1, "within 15 s of the last scan");
        await page.clock.runFor(2000);
        await page.evaluate(async () => ((await import("/core/state.js")).state.pendingServer = "Первый"));
        await focus();
        assert.equal(await scans(), 1, "no scan while a launch is pending");
        await page.evaluate(async () => ((await import("/core/state.js")).state.pendingServer = ""));
        await focus();
        assert.equal(await scans(), 2);
        await context.close();
    });

    test("every 30 s: probe on the servers page, ping elsewhere, nothing in the tray or hidden", async () => {
        const { context, page } = await ready({}, { clock: true });
        const since = async () => (await seams(page)).filter(([name]) => name !== "launchStatus");
        await page.evaluate(() => (window.__seams = []));
        await page.clock.runFor(30000);
        assert.deepEqual(await since(), [["refreshPing"]]);
        await page.locator("#servers").click();
        await page.evaluate(() => (window.__seams = []));
        await page.clock.runFor(30000);
        assert.deepEqual(await since(), [["probe"]]);
        await page.send({ inTray: true });
        await page.evaluate(() => (window.__seams = []));
        await page.clock.runFor(60000);
        assert.deepEqual(await since(), []);
        await context.close();
    });

    // The profile is the real page module: the shell must find the page's own activity map. Hidden statistics
    // draw no map; nothing on their card changes within a day either.
    for (const [shown, storage, control] of [
        ["the statistics", {}, "Настроить"],
        ["hidden statistics", { hideStats: "true" }, "Показать статистику"],
    ]) {
        test(`every 30 s the profile with ${shown} stays as drawn, focus and all, until the day ends or while a game runs`, async () => {
            // 23:58 in Berlin: the first two half-minutes fall on the same day, the fourth on the next (the clock
            // also moves while the page starts, by far less than half a minute).
            const { context, page } = await ready(
                { storage: { ...quiet, ...storage } },
                { clock: { time: Date.UTC(2026, 2, 18, 22, 58, 0) }, timezoneId: "Europe/Berlin" },
            );
            await page.locator("#profile").click();
            await page.getByRole("button", { name: control, exact: true }).focus();
            const drawnFor = () =>
                page.evaluate(() => {
                    const pane = document.querySelector(".profilePage");
                    const first = !pane.dataset.seen;
                    pane.dataset.seen = "1";
                    return [first, document.activeElement?.textContent, document.querySelector(".heat")?.dataset.day];
                });
            assert.deepEqual((await drawnFor()).slice(0, 2), [true, control]);
            await page.clock.runFor(60000);
            assert.deepEqual(await drawnFor(), [false, control, "2026-3-18"], "today's page stays, with the focus");
            await page.clock.runFor(60000);
            const next = await drawnFor();
            assert.deepEqual([next[0], next[2]], [true, "2026-3-19"], "drawn again for the new day");
            await page.evaluate(async () => ((await import("/core/state.js")).state.runningEdition = "Legacy"));
            await page.clock.runFor(30000);
            assert.equal((await drawnFor())[0], true, "redrawn while a game runs");
            assert.deepEqual(page.errors, []);
            await context.close();
        });
    }

    test("a hidden page is backgrounded and saves the play session", async () => {
        const { context, page } = await ready();
        await page.evaluate(() => {
            Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
            document.dispatchEvent(new Event("visibilitychange"));
        });
        assert.equal(await page.evaluate(() => document.body.classList.contains("backgrounded")), true);
        assert.equal((await seams(page)).filter(([n]) => n === "saveSession").length, 1);
        await context.close();
    });
});

describe("banner rotation", { concurrency: 4 }, () => {
    test("the end of the current dot's timer advances to the next slide, wrapping to the first", async () => {
        const { context, page } = await ready();
        const finishTimer = () =>
            page.evaluate(() => {
                const timer = document.getAnimations().find((a) => a.animationName === "bannerTime");
                if (!timer) return false;
                timer.finish();
                return true;
            });
        for (const expected of [1, 2, 0]) {
            assert.ok(await finishTimer());
            await page.waitForFunction((n) => (window.__seams ?? []).filter(([name]) => name === "switchSlide").length === n, [1, 2, 0].indexOf(expected) + 1);
        }
        const slides = (await seams(page)).filter(([name]) => name === "switchSlide").map(([, index]) => index);
        assert.deepEqual(slides, [1, 2, 0]);
        await context.close();
    });

    test("the timer pauses with the page hidden, in the tray, while playing and with a dialog open", async () => {
        const { context, page } = await ready();
        for (const pause of ["backgrounded", "asleep", "playing", "dialog"]) {
            const state = await page.evaluate(async (kind) => {
                if (kind === "dialog") (await import("/core/dom.js")).popup("Окно", []);
                else document.body.classList.add(kind);
                const timer = document.getAnimations().find((a) => a.animationName === "bannerTime");
                const paused = getComputedStyle(document.querySelector(".dots button[aria-pressed=true]"), "::after").animationPlayState;
                if (kind === "dialog") (await import("/core/dom.js")).closePopup();
                else document.body.classList.remove(kind);
                return [Boolean(timer), paused];
            }, pause);
            assert.deepEqual(state, [true, "paused"], pause);
        }
        await context.close();
    });

    test("a single slide has no timer and shows no dot", async () => {
        const { context, page } = await openPage(browser, shell, { storage: quiet });
        await page.addInitScript(() => (window.__slides = 1));
        await page.reload();
        await page.waitReady();
        assert.equal(await page.evaluate(() => document.getAnimations().some((a) => a.animationName === "bannerTime")), false);
        assert.equal(await page.locator(".dots button").isVisible(), false);
        await context.close();
    });
});

describe("snow", { concurrency: 4 }, () => {
    async function snowy(page, classes = []) {
        return page.evaluate(async (extra) => {
            window.__frames = 0;
            const request = window.requestAnimationFrame.bind(window);
            window.requestAnimationFrame = (fn) => {
                window.__frames += 1;
                return request(fn);
            };
            const winter = await import("/shell/winter.js");
            let n = 0;
            winter.setSnowRandom(() => ((n = (n * 9301 + 49297) % 233280), n / 233280));
            document.body.classList.add("winter", ...extra);
            winter.syncSnow();
            await new Promise((r) => setTimeout(r, 300));
            return {
                canvases: [...document.querySelectorAll("canvas.snow")].map((c) => c.parentElement.localName + "." + c.parentElement.className),
                frames: window.__frames,
            };
        }, classes);
    }

    test("winter puts one canvas in the sidebar and the banner, and runs the frame loop", async () => {
        const { context, page } = await ready();
        const result = await snowy(page);
        assert.deepEqual(result.canvases.sort(), ["aside.", "section.headline"]);
        // A loaded machine paints fewer frames in a given time: wait for the loop instead of counting a window.
        await page.waitForFunction(() => window.__frames > 3, null, { timeout: 20000 });
        const drawn = await page.evaluate(() => {
            const canvas = document.querySelector("aside > canvas.snow");
            const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
            let lit = 0;
            for (let i = 3; i < data.length; i += 4) if (data[i] > 0) lit += 1;
            return lit;
        });
        assert.ok(drawn > 0, "something was drawn");
        const gone = await page.evaluate(async () => {
            document.body.classList.remove("winter");
            await new Promise((r) => setTimeout(r, 50));
            return document.querySelectorAll("canvas.snow").length;
        });
        assert.equal(gone, 0, "canvases leave with the decoration");
        await context.close();
    });

    const stills = [["playing"], ["still"]];
    for (const classes of stills) {
        test(`while ${classes[0]}: one still frame and no frame loop`, async () => {
            const { context, page } = await ready();
            const result = await snowy(page, classes);
            assert.equal(result.canvases.length, 2);
            assert.equal(result.frames, 0);
            const lit = await page.evaluate(() => {
                const canvas = document.querySelector("aside > canvas.snow");
                const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
                return data.some((v, i) => i % 4 === 3 && v > 0);
            });
            assert.ok(lit, "a still frame is drawn");
            await context.close();
        });
    }

    test("asleep or hidden: nothing drawn, no loop; a vanished banner loses its canvas", async () => {
        const { context, page } = await ready();
        const asleep = await snowy(page, ["asleep"]);
        assert.equal(asleep.frames, 0);
        const afterWake = await page.evaluate(async () => {
            document.body.classList.remove("asleep");
            await new Promise((r) => setTimeout(r, 100));
            document.querySelector(".headline").remove();
            await new Promise((r) => setTimeout(r, 100));
            const { syncSnow } = await import("/shell/winter.js");
            syncSnow();
            return [...document.querySelectorAll("canvas.snow")].map((c) => c.parentElement.localName);
        });
        assert.deepEqual(afterWake, ["aside"]);
        await context.close();
    });
});
