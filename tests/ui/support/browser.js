// Headless Chromium from the system (Debian's package), driven by playwright-core; a browser is never downloaded.
import { accessSync, constants } from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";

export function chromiumPath() {
    const candidates = [process.env.KORVEL_CHROMIUM];
    for (const dir of (process.env.PATH ?? "").split(path.delimiter)) {
        if (dir) candidates.push(path.join(dir, "chromium"), path.join(dir, "chromium-browser"));
    }
    candidates.push("/usr/bin/chromium");
    for (const candidate of candidates) {
        if (!candidate) continue;
        try {
            accessSync(candidate, constants.X_OK);
            return candidate;
        } catch {
            // Try the next place.
        }
    }
    throw new Error("chromium not found: install Debian's chromium package or set KORVEL_CHROMIUM");
}

export function launch() {
    return chromium.launch({
        executablePath: chromiumPath(),
        headless: true,
        // Root in containers has no user namespaces for the sandbox; the pages under test are our own.
        args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
    });
}
