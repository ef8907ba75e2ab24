import assert from "node:assert/strict";
import { cp, mkdir, mkdtemp, readdir, readFile, rm } from "node:fs/promises";
import { createServer } from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { bundle, preloadFonts, sheetFonts, splitSheets } from "../../tools/pages/bundle.mjs";
import { originalPosition, sourceStack } from "../../ui/domain/sourceMap.js";
import { launch } from "./support/browser.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const ui = path.join(here, "..", "..", "ui");
const fixture = path.join(here, "fixtures", "bundle");

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".map": "application/json" };

// Serves one folder and records the requested paths.
async function serveFolder(dir) {
    const requests = [];
    const server = createServer(async (request, response) => {
        const relative = decodeURIComponent(new URL(request.url, "http://x").pathname);
        requests.push(relative);
        const file = path.resolve(dir, "." + relative);
        try {
            if (!file.startsWith(dir + path.sep)) throw new Error("outside");
            const body = await readFile(file);
            response.writeHead(200, { "content-type": types[path.extname(file)] ?? "application/octet-stream" });
            response.end(body);
        } catch {
            response.writeHead(404);
            response.end();
        }
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    return { origin: `http://127.0.0.1:${server.address().port}`, requests, close: () => server.close() };
}

describe("the page bundle", () => {
    let work;
    let staged;
    let built;
    let browser;
    const servers = [];

    before(async () => {
        work = await mkdtemp(path.join(os.tmpdir(), "korvel-bundle-"));
        staged = path.join(work, "staged");
        built = path.join(work, "built");
        await cp(fixture, staged, { recursive: true });
        // The real fault and source-map modules, as the start page has them.
        for (const name of ["fault.js", "sourceMap.js"]) await cp(path.join(ui, "domain", name), path.join(staged, "domain", name));
        // A real font file for the sheet's face, as the build stages the pages' fonts.
        await mkdir(path.join(staged, "fonts"));
        await cp(path.join(here, "..", "..", "node_modules", "@fontsource-variable", "inter", "files", "inter-latin-wght-normal.woff2"),
            path.join(staged, "fonts", "probe.woff2"));
        await bundle(staged, built);
        browser = await launch();
    });

    after(async () => {
        for (const server of servers) server.close();
        await browser?.close();
        await rm(work, { recursive: true, force: true });
    });

    async function open(dir) {
        const server = await serveFolder(dir);
        servers.push(server);
        const page = await browser.newPage();
        await page.goto(server.origin + "/index.html");
        await page.waitForFunction(() => Array.isArray(window.faults));
        return { page, server };
    }

    async function faultMessage(page) {
        await page.evaluate(() => void window.breakLater());
        await page.waitForFunction(() => window.faults.length > 0);
        return page.evaluate(() => window.faults[0]);
    }

    test("a fault in a bundled module is reported at the module's own line and column", async () => {
        const plain = await open(staged);
        const bundled = await open(built);
        const expected = await faultMessage(plain.page);
        const line = (await readFile(path.join(staged, "screens", "thrower.js"), "utf8"))
            .split("\n")
            .findIndex((text) => text.includes("throw new Error"));
        assert.match(expected, new RegExp(`^jsFault:promise\\|ui/screens/thrower\\.js:${line + 1}:\\d+`));
        assert.equal(await faultMessage(bundled.page), expected);
        assert.ok(bundled.server.requests.includes("/main.js.map"), "the map is read when a fault needs it");
    });

    test("the start page loads one script and one sheet, in the sheets' order", async () => {
        const { page, server } = await open(built);
        const style = await page.evaluate(() => {
            const probe = getComputedStyle(document.getElementById("probe"));
            return { color: probe.color, background: probe.backgroundColor };
        });
        assert.deepEqual(style, { color: "rgb(4, 5, 6)", background: "rgb(9, 9, 9)" });
        assert.deepEqual(
            server.requests.filter((p) => p.endsWith(".js") || p.endsWith(".css")),
            ["/styles/pages.css", "/main.js"],
        );
        assert.deepEqual(await readFileNames(built), [
            "fonts/probe.woff2", "index.html", "main.js", "main.js.map", "preview.js", "preview.js.map", "styles/pages.css",
        ]);
    });

    test("the start page preloads the sheet's own fonts, and the face uses that one fetch", async () => {
        const html = await readFile(path.join(built, "index.html"), "utf8");
        assert.deepEqual(
            html.match(/<link rel="preload"[^>]*>/g),
            ['<link rel="preload" href="fonts/probe.woff2" as="font" type="font/woff2" crossorigin>'],
        );
        assert.ok(html.indexOf('rel="preload"') < html.indexOf('href="styles/pages.css"'), "before the sheet");
        const { page, server } = await open(built);
        await page.evaluate(() => document.fonts.ready);
        assert.deepEqual(
            await page.evaluate(() => [...document.fonts].filter((face) => face.family === "Probe").map((face) => face.status)),
            ["loaded", "unloaded"],
        );
        assert.deepEqual(server.requests.filter((p) => p.startsWith("/fonts/")), ["/fonts/probe.woff2"]);
    });

    test("the self-check script comes only when asked for and shares the start page's modules", async () => {
        const { page, server } = await open(built);
        assert.ok(!server.requests.includes("/preview.js"));
        assert.deepEqual(await page.evaluate(() => window.loadPreview()), { started: true, steps: ["one", "two"] });
        assert.ok(server.requests.includes("/preview.js"));
        assert.equal(server.requests.filter((p) => p.endsWith(".js")).length, 2, server.requests.join(" "));
    });
});

async function readFileNames(dir, base = dir) {
    const out = [];
    for (const item of await readdir(dir, { withFileTypes: true })) {
        const full = path.join(dir, item.name);
        if (item.isDirectory()) out.push(...(await readFileNames(full, base)));
        else out.push(path.relative(base, full).split(path.sep).join("/"));
    }
    return out.sort();
}

describe("sheet links", () => {
    const link = (href) => `<link rel="stylesheet" href="${href}">\n`;

    test("are replaced by the one bundled sheet, in order", () => {
        const { sheets, page } = splitSheets("<head>\n" + link("styles/a.css") + link("styles/b.css") + "</head>\n");
        assert.deepEqual(sheets, ["styles/a.css", "styles/b.css"]);
        assert.equal(page, "<head>\n" + link("styles/pages.css") + "</head>\n");
    });

    test("that do not stand together, lie elsewhere or are missing are refused", () => {
        assert.throws(() => splitSheets(link("styles/a.css") + "<meta>\n" + link("styles/b.css")), /stand together/);
        assert.throws(() => splitSheets(link("other/a.css")), /beside the bundle/);
        assert.throws(() => splitSheets("<head></head>"), /no style sheet/);
    });
});

describe("font preloads", () => {
    test("name each page font of the sheet's faces once, from the page folder", () => {
        const css = [
            '@font-face { font-family: A; src: url("../fonts/a.woff2") format("woff2"); }',
            "@font-face { font-family: A; src: url('../fonts/a.woff2?v=2'), url(../b.ttf); font-weight: 700 }",
            '@font-face { src: url("https://elsewhere.example/c.woff2"), url("/d.woff2"), url(data:font/woff2;base64,AA); }',
            "@font-face { src: url(../../outside.woff2) }",
            '.note { background: url("../media/e.png"); }',
        ].join("\n");
        assert.deepEqual(sheetFonts(css), ["fonts/a.woff2", "fonts/a.woff2?v=2", "b.ttf"]);
        assert.deepEqual(sheetFonts(".plain { color: red }"), []);
    });

    test("stand before the bundled sheet's link, with the font's type where it is known", () => {
        const page = '<head>\n<link rel="stylesheet" href="styles/pages.css">\n</head>';
        assert.equal(
            preloadFonts(page, ["fonts/a.woff2?v=2", "b.bin"]),
            '<head>\n<link rel="preload" href="fonts/a.woff2?v=2" as="font" type="font/woff2" crossorigin>\n' +
                '<link rel="preload" href="b.bin" as="font" crossorigin>\n<link rel="stylesheet" href="styles/pages.css">\n</head>',
        );
        assert.equal(preloadFonts(page, []), page);
        assert.throws(() => preloadFonts("<head></head>", ["a.woff2"]), /does not link the bundled sheet/);
    });
});

describe("source positions", () => {
    // "AAAA;AACA,EAAE;;ACFF": line 1 col 0 -> a.js 1:1; line 2 col 0 -> a.js 2:1, col 2 -> a.js 2:3; line 3 empty;
    // line 4 col 0 -> b.js 4:3 (source +1, line +2 from the previous segment; its column 2 stays).
    const map = { version: 3, sources: ["a.js", "b.js"], mappings: "AAAA;AACA,EAAE;;ACEA" };

    test("map a stack position to the source module's line and column", () => {
        const cases = [
            [1, 1, { source: "a.js", line: 1, column: 1 }],
            [2, 2, { source: "a.js", line: 2, column: 1 }],
            [2, 3, { source: "a.js", line: 2, column: 3 }],
            [2, 40, { source: "a.js", line: 2, column: 3 }],
            [3, 1, null],
            [4, 1, { source: "b.js", line: 4, column: 3 }],
            [9, 1, null],
            [0, 1, null],
        ];
        for (const [line, column, want] of cases) assert.deepEqual(originalPosition(map, line, column), want, `${line}:${column}`);
    });

    test("give nothing for a damaged or hostile map", () => {
        for (const damaged of [null, {}, { mappings: "AA!A", sources: ["a.js"] }, { mappings: "gggggggggggA", sources: ["a.js"] },
            { mappings: "AAAA", sources: [] }, { mappings: "A".repeat(4_000_001), sources: ["a.js"] }])
            assert.equal(originalPosition(damaged, 1, 1), null);
    });

    test("rewrite only the bundles' locations, reading each map once", async () => {
        const loads = [];
        const loadMap = async (file) => {
            loads.push(file);
            return file === "main.js" ? map : null;
        };
        const stack = "f@korvel://localhost/main.js:2:3\ng@korvel://localhost/main.js:4:1\n" +
            "h@korvel://localhost/preview.js:1:1\nk@https://elsewhere.example/main.js:1:1\nm@korvel://localhost/main.js:3:1";
        assert.equal(
            await sourceStack(stack, "korvel://localhost", loadMap),
            "f@korvel://localhost/a.js:2:3\ng@korvel://localhost/b.js:4:3\nh@korvel://localhost/preview.js:1:1\n" +
                "k@https://elsewhere.example/main.js:1:1\nm@korvel://localhost/main.js:3:1",
        );
        assert.deepEqual(loads, ["main.js", "preview.js"]);
        const failing = () => Promise.reject(new Error("no map"));
        assert.equal(await sourceStack("f@korvel://localhost/main.js:2:3", "korvel://localhost", failing),
            "f@korvel://localhost/main.js:2:3");
        assert.equal(await sourceStack(undefined, "korvel://localhost", loadMap), undefined);
    });
});
