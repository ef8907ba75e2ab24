// Packs the pages' module graph into one script and their sheets into one sheet, so the start page loads two
// files instead of seventy. Run at configure time from the staged page folder into the folder the core packs.
//
//   node tools/pages/bundle.mjs <staged pages> <output folder>
//
// - main.js: every module the start page reaches, in the order the browser would evaluate them (the page-fault
//   hooks of main.js first). Its dynamic imports of modules inside the bundle resolve in place.
// - preview.js: the self-check module and its steps, fetched only by a self-check run. It imports the page
//   modules it shares from main.js, so both see one module instance (one state, one registry).
// - main.js.map, preview.js.map: source maps naming the staged modules by their paths under the page folder
//   ("screens/servers.js"), without their text; the page reads them only to report where a fault happened.
// - styles/pages.css: the start page's sheets in the order its <link> tags give (the cascade depends on it), in
//   the same folder, so their relative url()s stay valid; index.html then links only this sheet, after a preload
//   link for every font file the sheet's @font-face rules name. A font is otherwise asked for only once the first
//   layout needs it, and until it arrives the engine matches its fallbacks against the system's fonts, a family
//   list at a time: tens of milliseconds of font matching at every start.
// Every other file is copied as it is. No script or sheet of the sources is copied: the store's content-policy
// digests then cover exactly the scripts the page loads.
import { copyFile, mkdir, readdir, readFile, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { rollup } from "rollup";

export const entry = "main.js";
export const selfCheck = "preview.js";
export const sheet = "styles/pages.css";

const sheetLink = /^[ \t]*<link rel="stylesheet" href="([^"]+)">[ \t]*\r?\n/gm;
const fontFace = /@font-face\s*\{[^}]*\}/g;
const sourceUrl = /url\(\s*(["']?)([^"')]+)\1\s*\)/g;
const fontTypes = { ".woff2": "font/woff2", ".woff": "font/woff", ".ttf": "font/ttf", ".otf": "font/otf" };

// The self-check module and its steps folder form the second file; everything else belongs to the start page.
function chunkOf(source, id) {
    const relative = path.relative(source, id).split(path.sep).join("/");
    return relative === selfCheck || relative.startsWith("preview/") ? "preview" : "main";
}

async function listFiles(dir, base = dir) {
    const out = [];
    for (const item of await readdir(dir, { withFileTypes: true })) {
        const full = path.join(dir, item.name);
        if (item.isDirectory()) out.push(...(await listFiles(full, base)));
        else if (item.isFile()) out.push(path.relative(base, full).split(path.sep).join("/"));
    }
    return out.sort();
}

// The sheets the start page links, in order, and the page with those links replaced by one link to the bundle.
// The links must stand together: a sheet linked elsewhere in the document would take another place in the cascade.
export function splitSheets(html) {
    const links = [...html.matchAll(sheetLink)];
    if (links.length === 0) throw new Error("the start page links no style sheet");
    for (let i = 1; i < links.length; i++) {
        if (links[i].index !== links[i - 1].index + links[i - 1][0].length)
            throw new Error(`${links[i][1]}: the start page's sheet links do not stand together`);
    }
    const sheets = links.map((link) => link[1]);
    for (const href of sheets) {
        if (path.posix.dirname(href) !== path.posix.dirname(sheet))
            throw new Error(`${href}: a bundled sheet must lie in ${path.posix.dirname(sheet)}/, beside the bundle`);
    }
    const first = links[0];
    const last = links[links.length - 1];
    const page =
        html.slice(0, first.index) +
        first[0].replace(/href="[^"]+"/, `href="${sheet}"`) +
        html.slice(last.index + last[0].length);
    return { sheets, page };
}

// The page's own font files the sheet's @font-face rules name, as paths from the page folder, in order, once each.
// The sheet lies in the folder of `sheet`; a url() elsewhere (another origin, data:) is not the page's to preload.
export function sheetFonts(css) {
    const fonts = [];
    for (const [rule] of css.matchAll(fontFace)) {
        for (const [, , url] of rule.matchAll(sourceUrl)) {
            if (/^[a-z][a-z0-9+.-]*:/i.test(url) || url.startsWith("/") || url.startsWith("#")) continue;
            // The address exactly as the face asks for it, query included: another one would be another fetch.
            const [file, rest] = /^([^?#]*)(.*)$/.exec(url).slice(1);
            const href = path.posix.normalize(path.posix.join(path.posix.dirname(sheet), file)) + rest;
            if (href.startsWith("../") || fonts.includes(href)) continue;
            fonts.push(href);
        }
    }
    return fonts;
}

// Preload links for the fonts, placed before the sheet's link; fonts are fetched in CORS mode, so the links
// carry crossorigin, or the engine would fetch every file a second time.
export function preloadFonts(page, fonts) {
    const link = `<link rel="stylesheet" href="${sheet}">`;
    const at = page.indexOf(link);
    if (at < 0) throw new Error("the start page does not link the bundled sheet");
    const lines = fonts.map((file) => {
        const type = fontTypes[path.posix.extname(file.split(/[?#]/)[0]).toLowerCase()];
        return `<link rel="preload" href="${file}" as="font"${type ? ` type="${type}"` : ""} crossorigin>\n`;
    });
    return page.slice(0, at) + lines.join("") + page.slice(at);
}

export async function bundle(source, out) {
    source = path.resolve(source);
    out = path.resolve(out);
    const html = await readFile(path.join(source, "index.html"), "utf8");
    if (!html.includes(`<script type="module" src="${entry}"></script>`))
        throw new Error(`the start page does not load ${entry} as a module`);
    const { sheets, page } = splitSheets(html);

    const warnings = [];
    const graph = await rollup({
        input: { main: path.join(source, entry), preview: path.join(source, selfCheck) },
        // Module-level code of the pages runs for its effects (listeners, registrations): nothing is dropped.
        treeshake: false,
        onwarn: (warning) => warnings.push(warning.message),
    });
    if (warnings.length) throw new Error("bundling the pages: " + warnings.join("; "));
    await rm(out, { recursive: true, force: true });
    await mkdir(out, { recursive: true });
    const { output } = await graph.write({
        dir: out,
        format: "es",
        entryFileNames: "[name].js",
        chunkFileNames: "[name].js",
        manualChunks: (id) => chunkOf(source, id),
        sourcemap: "hidden",
        sourcemapExcludeSources: true,
        sourcemapPathTransform: (relative, mapFile) =>
            path.relative(source, path.resolve(path.dirname(mapFile), relative)).split(path.sep).join("/"),
    });
    await graph.close();
    const scripts = output.filter((item) => item.type === "chunk").map((item) => item.fileName).sort();
    if (scripts.join(",") !== [entry, selfCheck].sort().join(","))
        throw new Error("the pages bundled into unexpected scripts: " + scripts.join(", "));

    const parts = [];
    for (const href of sheets) parts.push(`/* ${href} */\n` + (await readFile(path.join(source, href), "utf8")));
    const css = parts.join("\n");
    await mkdir(path.join(out, path.dirname(sheet)), { recursive: true });
    await writeFile(path.join(out, sheet), css);
    const fonts = sheetFonts(css);
    await writeFile(path.join(out, "index.html"), preloadFonts(page, fonts));

    const bundledSheets = new Set(sheets);
    for (const file of await listFiles(source)) {
        if (file === "index.html" || file.endsWith(".js") || file.endsWith(".mjs") || bundledSheets.has(file)) continue;
        if (file.endsWith(".css")) throw new Error(`${file}: a sheet the start page does not link`);
        await mkdir(path.join(out, path.dirname(file)), { recursive: true });
        await copyFile(path.join(source, file), path.join(out, file));
    }
    return { scripts, sheets, fonts };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
    const [source, out] = process.argv.slice(2);
    if (!source || !out) {
        console.error("usage: node tools/pages/bundle.mjs <staged pages> <output folder>");
        process.exit(2);
    }
    bundle(source, out).catch((error) => {
        console.error(error.message);
        process.exit(1);
    });
}
