// Serves ui/ over loopback as the core's page scheme would: the start page with its policy filled in from the
// build's default hosts, and, for a test, fixture modules that stand in for features this build lacks.
import { rmSync } from "node:fs";
import { mkdtemp, readFile } from "node:fs/promises";
import { createServer } from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { generate } from "../../../tools/glyphs/generate.mjs";

const root = fileURLToPath(new URL("../../../", import.meta.url));
const uiDir = path.join(root, "ui");

const types = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".svg": "image/svg+xml",
    ".png": "image/png",
    ".woff2": "font/woff2",
    ".txt": "text/plain; charset=utf-8",
};

// The defaults of the host settings, read from the CMake cache definitions so that the page under test carries
// the same policy as a default build.
export async function buildSettings() {
    const text = await readFile(path.join(root, "cmake", "Settings.cmake"), "utf8");
    const pages = await readFile(path.join(uiDir, "pages.cmake"), "utf8");
    const values = {};
    for (const match of (text + pages).matchAll(/^set\((KORVEL_\w+) "([^"]*)" CACHE STRING/gm)) values[match[1]] = match[2];
    return values;
}

// Fills a page template; `overrides` replace single settings (a test may point the covers origin at itself).
export async function startPage(html, overrides = {}) {
    const settings = { ...(await buildSettings()), ...overrides };
    return html.replace(/@(KORVEL_\w+)@/g, (_, name) => {
        if (!(name in settings)) throw new Error("unknown setting in a page template: " + name);
        return settings[name];
    });
}

function inside(dir, relative) {
    const base = path.resolve(dir);
    const full = path.resolve(base, "." + relative);
    return full.startsWith(base + path.sep) ? full : null;
}

let generated = null;

// The files the build generates into the packed page folder (glyph tables, fonts, notices), made once per run.
export function generatedDir() {
    generated ??= mkdtemp(path.join(os.tmpdir(), "korvel-pages-")).then(async (dir) => {
        process.once("exit", () => rmSync(dir, { recursive: true, force: true }));
        await generate(dir);
        return dir;
    });
    return generated;
}

// overlay: a folder whose files are served in place of (or beside) the page files; "<path>.real.js" is always the
// page file itself, so a stand-in may re-export the module it replaces and override only some of it. coversHere: the covers origin
// is this server itself, under "/covers/", so a test sees every image request (`requests`). routes: path to a
// function (request, response) answering it, for image fixtures.
export async function serve({ overlay, coversHere = false, routes = {} } = {}) {
    const built = await generatedDir();
    const requests = [];
    let origin = "";
    let index = "";
    let hostsModule = "";
    const server = createServer(async (request, response) => {
        const url = new URL(request.url, "http://127.0.0.1");
        const relative = decodeURIComponent(url.pathname);
        requests.push(request.url);
        if (relative === "/" || relative === "/index.html") {
            response.writeHead(200, { "content-type": types[".html"], "cache-control": "no-store" });
            response.end(index);
            return;
        }
        if (relative === "/core/hosts.js") {
            response.writeHead(200, { "content-type": types[".js"], "cache-control": "no-store" });
            response.end(hostsModule);
            return;
        }
        const route = Object.hasOwn(routes, relative) ? routes[relative] : null;
        if (route) {
            route(request, response, url);
            return;
        }
        const real = relative.endsWith(".real.js");
        for (const dir of real ? [uiDir, built] : [overlay, uiDir, built]) {
            const file = dir && inside(dir, real ? relative.slice(0, -".real.js".length) + ".js" : relative);
            if (!file) continue;
            try {
                const body = await readFile(file);
                response.writeHead(200, {
                    "content-type": types[path.extname(file)] ?? "application/octet-stream",
                    "cache-control": "no-store",
                });
                response.end(body);
                return;
            } catch {
                // Not in this folder; try the next one.
            }
        }
        response.writeHead(404, { "content-type": "text/plain" });
        response.end("not found");
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const { port } = server.address();
    origin = `http://127.0.0.1:${port}`;
    const overrides = coversHere ? { KORVEL_COVERS_ORIGIN: origin + "/covers" } : {};
    index = await startPage(await readFile(path.join(uiDir, "index.html.in"), "utf8"), overrides);
    hostsModule = await startPage(await readFile(path.join(uiDir, "core", "hosts.js.in"), "utf8"), overrides);
    return {
        origin,
        requests,
        close: () => new Promise((resolve) => server.close(resolve)),
    };
}
