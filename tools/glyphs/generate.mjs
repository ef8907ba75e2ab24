// Writes the pages' glyph and brand tables, the Inter font files and their licence notices from the pinned npm
// packages (node_modules) and our own drawings. Run at configure time into the packed page folder, and by the page
// tests' server into a folder of its own. Any surprise in a package (a missing or renamed drawing, an element that
// is not a plain shape) fails the run, so a package update cannot slip foreign markup into the pages.
//
//   node tools/glyphs/generate.mjs <output folder>
import { mkdir, readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "..", "..");
const defaultModules = path.join(root, "node_modules");
const defaultOwn = path.join(here, "drawings.json");

export const glyphNames = [
    "grip", "lock", "arrow-right", "activity", "chart-column", "clock", "wallet", "headset", "boom-box",
    "chevron-left", "chevron-right", "arrow-down-to-line", "arrow-up-right", "award", "bell", "briefcase-business",
    "car-front", "check", "chevron-down", "chevron-up", "circle-alert", "circle-check", "coins", "cpu", "crosshair",
    "download", "external-link", "eye", "folder", "gamepad-2", "gift", "globe", "hard-drive", "house", "info",
    "laptop", "list-checks", "map-pin", "memory-stick", "messages-square", "minus", "monitor", "newspaper",
    "package-check", "paintbrush", "palette", "panel-top", "play", "plus", "refresh-cw", "rocket", "scroll-text",
    "search", "send", "server", "settings", "shield-check", "shield", "sliders-horizontal", "snowflake", "sparkles",
    "square-arrow-out-up-right", "square", "star", "ticket-check", "triangle-alert", "trophy", "user", "users",
    "wrench", "x",
];
export const brandNames = ["telegram", "youtube", "vk", "discord"];

export const fontFiles = ["inter-cyrillic-wght-normal.woff2", "inter-latin-wght-normal.woff2"];
export const notices = {
    "INTER-LICENSE.txt": "@fontsource-variable/inter/LICENSE",
    "LUCIDE-LICENSE.txt": "lucide-static/LICENSE",
    "SIMPLE-ICONS-LICENSE.md": "simple-icons/LICENSE.md",
};

const shapes = new Set(["path", "circle", "rect", "line", "polyline", "polygon", "ellipse"]);
const geometry = new Set([
    "d", "x", "y", "width", "height", "rx", "ry", "cx", "cy", "r", "x1", "y1", "x2", "y2", "points", "stroke-width", "fill",
]);
const numberish = /^[0-9.,\s+\-eE]*$/;
const pathData = /^[MmLlHhVvCcSsQqTtAaZz0-9.,\s+\-eE]*$/;

export class GlyphError extends Error {}

function fail(message) {
    throw new GlyphError(message);
}

// Re-serialises the shapes of one drawing; anything else (text, other elements, other attributes) is refused.
function cleanShapes(name, markup) {
    const out = [];
    let rest = markup.replace(/<!--[\s\S]*?-->/g, "");
    const tag = /^\s*<([a-zA-Z][\w-]*)((?:\s+[\w-]+\s*=\s*"[^"]*")*)\s*\/>/;
    const attribute = /([\w-]+)\s*=\s*"([^"]*)"/g;
    while (rest.trim() !== "") {
        const match = tag.exec(rest);
        if (!match) fail(`${name}: unexpected markup near "${rest.trim().slice(0, 40)}"`);
        const element = match[1];
        if (!shapes.has(element)) fail(`${name}: element <${element}> is not a shape`);
        const attributes = [];
        for (const [, key, value] of match[2].matchAll(attribute)) {
            if (!geometry.has(key)) fail(`${name}: attribute ${key} on <${element}>`);
            const valid = key === "fill" ? /^(currentColor|none)$/.test(value) : (key === "d" ? pathData : numberish).test(value);
            if (!valid) fail(`${name}: bad value for ${key}`);
            attributes.push(`${key}="${value}"`);
        }
        if (attributes.length === 0) fail(`${name}: empty <${element}>`);
        out.push(`<${element} ${attributes.join(" ")}/>`);
        rest = rest.slice(match[0].length);
    }
    if (out.length === 0) fail(`${name}: no shapes`);
    return out.join("");
}

// The children of a Lucide file's root element.
function lucideChildren(name, text) {
    const body = /<svg\b[^>]*>([\s\S]*)<\/svg>\s*$/.exec(text.replace(/<!--[\s\S]*?-->/g, "").trim());
    if (!body) fail(`${name}: not an SVG file`);
    return cleanShapes(name, body[1]);
}

async function readPackageFile(modules, relative, encoding = "utf8") {
    try {
        return await readFile(path.join(modules, relative), encoding);
    } catch {
        fail(`missing ${relative} in node_modules (run scripts/install-deps)`);
    }
}

// modules: the node_modules folder to read; own: our drawings (tests point both at fixtures).
export async function glyphTable({ modules = defaultModules, own: ownFile = defaultOwn } = {}) {
    const own = JSON.parse(await readFile(ownFile, "utf8"));
    for (const name of Object.keys(own)) {
        if (!glyphNames.includes(name)) fail(`own drawing ${name} is not a glyph name`);
    }
    const table = {};
    for (const name of glyphNames) {
        table[name] = Object.hasOwn(own, name)
            ? cleanShapes(name, own[name])
            : lucideChildren(name, await readPackageFile(modules, `lucide-static/icons/${name}.svg`));
    }
    return table;
}

export async function brandTable({ modules = defaultModules } = {}) {
    const icons = await import(pathToFileURL(path.join(modules, "simple-icons", "index.mjs")).href).catch(() =>
        fail("missing simple-icons in node_modules (run scripts/install-deps)"),
    );
    const bySlug = new Map(Object.values(icons).filter((entry) => entry?.slug).map((entry) => [entry.slug, entry]));
    const table = {};
    for (const name of brandNames) {
        const entry = bySlug.get(name);
        if (!entry || typeof entry.path !== "string") fail(`simple-icons has no ${name}`);
        table[name] = cleanShapes(name, `<path d="${entry.path}"/>`);
    }
    return table;
}

function moduleText(exportName, table, source) {
    const lines = Object.entries(table).map(([name, markup]) => `    ${JSON.stringify(name)}: ${JSON.stringify(markup)},`);
    return `// Generated by tools/glyphs/generate.mjs from ${source}; do not edit.\nexport const ${exportName} = Object.freeze({\n${lines.join("\n")}\n});\n`;
}

export async function generate(outDir, sources = {}) {
    const modules = sources.modules ?? defaultModules;
    const glyphs = await glyphTable(sources);
    const brands = await brandTable(sources);
    if (Object.keys(glyphs).length !== 71 || Object.keys(brands).length !== 4) fail("unexpected table sizes");
    await mkdir(outDir, { recursive: true });
    const writes = [
        writeFile(path.join(outDir, "icons.js"), moduleText("glyphs", glyphs, "lucide-static and our own drawings")),
        writeFile(path.join(outDir, "brands.js"), moduleText("brands", brands, "simple-icons")),
    ];
    for (const file of fontFiles) {
        writes.push(readPackageFile(modules, `@fontsource-variable/inter/files/${file}`, null).then((bytes) => writeFile(path.join(outDir, file), bytes)));
    }
    for (const [file, source] of Object.entries(notices)) {
        writes.push(readPackageFile(modules, source).then((text) => writeFile(path.join(outDir, file), text)));
    }
    await Promise.all(writes);
    return { glyphs, brands };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
    const outDir = process.argv[2];
    if (!outDir) {
        console.error("usage: generate.mjs <output folder>");
        process.exit(2);
    }
    generate(path.resolve(outDir)).catch((error) => {
        console.error("glyph generator: " + (error instanceof GlyphError ? error.message : error.stack));
        process.exit(1);
    });
}
