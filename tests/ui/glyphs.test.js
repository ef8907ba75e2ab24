// The generator that turns the pinned packages into the pages' glyph tables, fonts and notices.
import assert from "node:assert/strict";
import { cp, mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { brandNames, generate, glyphNames, glyphTable, notices } from "../../tools/glyphs/generate.mjs";

const root = fileURLToPath(new URL("../../", import.meta.url));
const modules = path.join(root, "node_modules");
let scratch;

before(async () => {
    scratch = await mkdtemp(path.join(os.tmpdir(), "korvel-glyphs-"));
});

after(async () => {
    await rm(scratch, { recursive: true, force: true });
});

// A node_modules holding a copy of lucide-static where one drawing is replaced (or removed with null).
async function lucideWith(name, svg) {
    const dir = await mkdtemp(path.join(scratch, "modules-"));
    await cp(path.join(modules, "lucide-static", "icons"), path.join(dir, "lucide-static", "icons"), { recursive: true });
    const file = path.join(dir, "lucide-static", "icons", name + ".svg");
    if (svg === null) await rm(file);
    else await writeFile(file, svg);
    return dir;
}

const wrap = (children) => `<!-- note -->\n<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">${children}</svg>\n`;

describe("glyph generator", { concurrency: 4 }, () => {
    test("writes 71 glyphs and 4 brands of plain shapes, the fonts and the notices", async () => {
        const out = path.join(scratch, "out");
        const { glyphs, brands } = await generate(out);
        assert.deepEqual(Object.keys(glyphs), glyphNames);
        assert.deepEqual(Object.keys(brands), brandNames);
        for (const markup of [...Object.values(glyphs), ...Object.values(brands)]) {
            assert.match(markup, /^(<(path|circle|rect|line|polyline|polygon|ellipse) [^<>]*\/>)+$/);
        }
        assert.equal(glyphs.x, '<path d="M5 5l14 14M5 19 19 5"/>', "our own drawing, not Lucide's");
        assert.match(glyphs.grip, /stroke-width="3.5"/);
        const icons = await import(path.join(out, "icons.js"));
        assert.equal(icons.glyphs.lock, glyphs.lock);
        for (const font of ["inter-cyrillic-wght-normal.woff2", "inter-latin-wght-normal.woff2"]) {
            const bytes = await readFile(path.join(out, font));
            assert.equal(bytes.subarray(0, 4).toString("latin1"), "wOF2", font);
        }
        for (const [file, source] of Object.entries(notices)) {
            assert.equal(await readFile(path.join(out, file), "utf8"), await readFile(path.join(modules, source), "utf8"));
        }
    });

    const refusals = [
        ["a drawing the package lacks (renamed upstream)", "wallet", null, /missing lucide-static\/icons\/wallet.svg/],
        ["an element that is not a shape", "wallet", wrap('<path d="M1 1h2"/><script>alert(1)</script>'), /unexpected markup|not a shape/],
        ["a foreign element even when self-closing", "eye", wrap('<image href="x.png"/>'), /<image> is not a shape/],
        ["an event attribute", "gift", wrap('<path d="M1 1h2" onload="alert(1)"/>'), /attribute onload/],
        ["a style attribute", "gift", wrap('<circle cx="1" cy="1" r="1" style="fill:red"/>'), /attribute style/],
        ["path data that is not path data", "gift", wrap('<path d="url(#x)"/>'), /bad value for d/],
        ["text between shapes", "send", wrap('<path d="M1 1h2"/>hello'), /unexpected markup/],
    ];
    for (const [name, glyph, svg, message] of refusals) {
        test(`refuses ${name}`, async () => {
            await assert.rejects(glyphTable({ modules: await lucideWith(glyph, svg) }), message);
        });
    }

    test("refuses an own drawing under a name outside the table", async () => {
        const own = path.join(scratch, "own.json");
        await writeFile(own, JSON.stringify({ gamepad: '<path d="M1 1h2"/>' }));
        await assert.rejects(glyphTable({ own }), /own drawing gamepad/);
    });
});

describe("licence notices", () => {
    test("the licences document carries each package's notice verbatim and keeps the WebView2Loader sentence", async () => {
        const text = await readFile(path.join(root, "ui", "legal", "licenses.txt"), "utf8");
        for (const source of Object.values(notices)) {
            assert.ok(text.includes(await readFile(path.join(modules, source), "utf8")), source);
        }
        assert.match(text, /WebView2Loader\.dll/);
    });
});

describe("every glyph name the pages use is in a table", () => {
    test("literal names in ui/ and the start page", async () => {
        const { readdir } = await import("node:fs/promises");
        const names = new Set([...glyphNames, ...brandNames]);
        // The start page's fixed icons go through the short names of the notification module.
        const aliases = new Set(["home", "news", "changes", "person", "gear", "chat", "refresh"]);
        const files = (await readdir(path.join(root, "ui"), { recursive: true })).filter((f) => /\.(js|html\.in)$/.test(f));
        const unknown = [];
        for (const file of files) {
            const text = await readFile(path.join(root, "ui", file), "utf8");
            const literals = [
                ...[...text.matchAll(/\bicon\(\s*"([^"]+)"/g)].map((m) => m[1]),
                ...[...text.matchAll(/data-icon="([^"]+)"/g)].map((m) => m[1]),
            ];
            for (const name of literals) if (!names.has(name) && !aliases.has(name)) unknown.push(`${file}: ${name}`);
        }
        assert.deepEqual(unknown, []);
    });
});

describe("snow", () => {
    test("particle counts follow the field size and the density", async () => {
        const { particleCount } = await import("../../ui/shell/winter.js");
        const cases = [
            [1000, 600, "normal", 143],
            [1000, 600, "heavy", 250],
            [1000, 600, "soft", 79],
            [1000, 600, "blizzard", 143],
            [1000, 600, null, 143],
            [4000, 3000, "normal", 290],
            [0, 0, "normal", 12],
        ];
        for (const [width, height, density, expected] of cases) {
            assert.equal(particleCount(width, height, density), expected, `${width}×${height} ${density}`);
        }
    });

    test("particles start inside the field and wrap at its edges", async () => {
        const { newParticle, stepParticle } = await import("../../ui/shell/winter.js");
        let seed = 0.5;
        const random = () => (seed = (seed * 9301 + 0.49297) % 1);
        const p = newParticle(200, 100, random);
        assert.ok(p.x >= 0 && p.x < 200 && p.y >= 0 && p.y < 100);
        assert.ok(p.speed >= 11 && p.speed <= 21 + 34 * p.z);
        assert.ok(Math.abs(p.radius - (0.55 + 2.15 * p.z)) < 1e-9);
        p.y = 109;
        stepParticle(p, 200, 100, 0.05, 0, random);
        assert.equal(p.y, -8, "restarts above the top");
        p.x = 209;
        p.y = 10;
        stepParticle(p, 200, 100, 0, 0, random);
        assert.equal(p.x, -8, "wraps to the left side");
        const y = p.y;
        stepParticle(p, 200, 100, 10, 0, random);
        assert.ok(Math.abs(p.y - y - p.speed * 0.07) < 1e-9, "the step is capped at 0.07 s");
    });
});
