// Page faults as the core's "jsFault:" message: the kind and where in our own scripts it happened, nothing else.
// No message text, URL of another origin or rejected value ever leaves the page.

// A dispatch message is at most 160 bytes; every character kept here is ASCII.
const maxMessage = 160;
// Long enough for any real stack of ours; a hostile or runaway stack is not read further.
const maxStack = 6000;

// The pages' own origin, from the scheme and host of this module: korvel://localhost in the launcher, the loopback
// origin in page tests. `URL.origin` may read "null" for a custom scheme, so it is put together by hand.
function ownOrigin() {
    const here = new URL(import.meta.url);
    return `${here.protocol}//${here.host}`;
}

const pageOrigin = ownOrigin();

function escapeRegExp(text) {
    return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

// WebKit writes "fn@url:l:c" and Chromium "at fn (url:l:c)"; both hold the same "url:l:c".
function locationPattern(origin) {
    return new RegExp(`${escapeRegExp(origin)}/((?:(?:core|domain|screens|shell)/)?[A-Za-z]+\\.js):(\\d+):(\\d+)`, "gi");
}

export function faultCommand(kind, stack, origin = pageOrigin) {
    const prefix = `jsFault:${kind}|`;
    const kept = [];
    if (typeof stack === "string") {
        let used = 0;
        for (const match of stack.slice(0, maxStack).matchAll(locationPattern(origin))) {
            const location = `ui/${match[1]}:${match[2]}:${match[3]}`;
            if (prefix.length + used + location.length + 1 > maxMessage) break;
            used += (kept.length ? 1 : 0) + location.length;
            kept.push(location);
        }
    }
    return prefix + kept.join(",");
}
