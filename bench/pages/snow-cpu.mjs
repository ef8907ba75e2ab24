// CPU of the browser's processes per minute on the home page with heavy snow beside snow off, one run each.
//   node bench/pages/snow-cpu.mjs [--seconds 60]
// The page is served as the page tests serve it (the banner from the shell's stand-ins) in Debian's headless
// chromium; the figure counts every process of that browser (renderer, GPU and browser), read from /proc.
import { readFileSync, readdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { chromiumPath } from "../../tests/ui/support/browser.js";
import { serve } from "../../tests/ui/support/page-server.js";
import { openPage } from "../../tests/ui/support/scripted-host.js";

const seconds = Number(process.argv[process.argv.indexOf("--seconds") + 1]) || 60;
const ticksPerSecond = 100;
const fixtures = fileURLToPath(new URL("../../tests/ui/fixtures/shell/", import.meta.url));

function processes() {
    const table = new Map();
    for (const entry of readdirSync("/proc")) {
        if (!/^\d+$/.test(entry)) continue;
        try {
            const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
            const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
            const cmdline = readFileSync(`/proc/${entry}/cmdline`, "utf8");
            table.set(Number(entry), { ppid: Number(fields[1]), cpu: Number(fields[11]) + Number(fields[12]), cmdline });
        } catch {
            // The process ended while the table was read.
        }
    }
    return table;
}

function treeCpu(marker) {
    const table = processes();
    const roots = [...table].filter(([, p]) => p.cmdline.includes(marker)).map(([pid]) => pid);
    const members = new Set(roots);
    let grew = true;
    while (grew) {
        grew = false;
        for (const [pid, p] of table) {
            if (!members.has(pid) && members.has(p.ppid)) {
                members.add(pid);
                grew = true;
            }
        }
    }
    let cpu = 0;
    for (const pid of members) cpu += table.get(pid).cpu;
    return cpu / ticksPerSecond;
}

async function measure(server, density) {
    const marker = `--korvel-bench=${process.pid}-${density}`;
    const browser = await chromium.launch({
        executablePath: chromiumPath(),
        headless: true,
        args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", marker],
    });
    try {
        const { page } = await openPage(browser, server, { storage: { intro: "false", snowDensity: density ?? "normal" } }, {
            viewport: { width: 1320, height: 820 },
        });
        await page.waitReady();
        if (density) {
            await page.evaluate(async () => {
                document.body.classList.add("winter");
                (await import("/shell/winter.js")).syncSnow();
            });
        }
        await page.waitForTimeout(5000);
        const before = treeCpu(marker);
        await page.waitForTimeout(seconds * 1000);
        return ((treeCpu(marker) - before) * 60) / seconds;
    } finally {
        await browser.close();
    }
}

const server = await serve({ overlay: fixtures });
try {
    const off = await measure(server, null);
    const heavy = await measure(server, "heavy");
    console.log(`snow off:   ${off.toFixed(2)} CPU s per minute`);
    console.log(`snow heavy: ${heavy.toFixed(2)} CPU s per minute`);
    console.log(`ratio heavy/off: ${(heavy / Math.max(off, 0.01)).toFixed(2)}`);
} finally {
    await server.close();
}
