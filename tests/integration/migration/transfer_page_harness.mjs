// Runs the transfer page's inline script with a scripted local storage and prints where it sends the window.
// Usage: node transfer_page_harness.mjs <transfer.html> <storage JSON> [key whose read throws]
import { readFileSync } from "node:fs";
import vm from "node:vm";

const [page, storageJson, failingKey] = process.argv.slice(2);
const html = readFileSync(page, "utf8");
const scripts = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
if (scripts.length !== 1) throw new Error(`expected one inline script, found ${scripts.length}`);

const stored = JSON.parse(storageJson);
const reads = [];
const replaced = [];
const context = {
    localStorage: {
        getItem(key) {
            reads.push(key);
            if (key === failingKey) throw new Error("storage is gone");
            return Object.hasOwn(stored, key) ? stored[key] : null;
        },
    },
    location: {
        replace(url) {
            replaced.push(String(url));
        },
        assign() {
            throw new Error("the page must replace the location, not add a history entry");
        },
    },
};
vm.runInNewContext(scripts[0], context);
process.stdout.write(JSON.stringify({ reads, replaced }));
