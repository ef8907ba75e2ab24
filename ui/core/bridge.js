import { errorText, invoke, listen } from "./host.js";
import { stored, storeValue } from "./storage.js";

let receiver = null;

const importPrefix = "#settings=";
// Written by the report-consent and direct-launch notices of this profile; an older installation's answer to them
// must not silence the questions here.
const notImported = new Set(["directNoticeV1", "reportOfferV3"]);

export async function post(message) {
    try {
        await invoke("dispatch", { message });
    } catch (reason) {
        try {
            receiver?.({ error: errorText(reason), command: message });
        } catch {
            // A fault in the receiver must not turn into a rejection for the caller.
        }
    }
}

export function loadPopulation(server, range) {
    return invoke("population", { server, range });
}

function importSettings(fragment) {
    let values;
    try {
        values = JSON.parse(decodeURIComponent(fragment.slice(importPrefix.length)));
    } catch {
        return;
    }
    if (values === null || typeof values !== "object" || Array.isArray(values)) return;
    for (const [key, value] of Object.entries(values)) {
        if (notImported.has(key) || typeof value !== "string") continue;
        if (stored(key) === null) storeValue(key, value);
    }
    storeValue("ostrelImported", "1");
}

function clearFragment() {
    history.replaceState(history.state, "", location.pathname + location.search);
}

// True when the core is taking the window to the settings-transfer page.
async function transferPending() {
    if (location.href.includes("#")) return false;
    if (stored("ostrelImported")) return false;
    try {
        return (await invoke("legacy")) === true;
    } catch {
        return false;
    }
}

const noDrag = "button, input, select, textarea, a";

function bindDrag() {
    document.addEventListener("mousedown", (event) => {
        if (event.button !== 0 || !(event.target instanceof Element)) return;
        if (!event.target.closest("header, aside") || event.target.closest(noDrag)) return;
        post(event.detail === 2 ? "max" : "drag");
    });
}

export async function connect(handler) {
    receiver = handler;
    if (location.hash.startsWith(importPrefix)) {
        try {
            importSettings(location.hash);
        } finally {
            clearFragment();
        }
    } else if (await transferPending()) {
        return undefined;
    }
    await listen("ostrel", (payload) => receiver?.(payload));
    bindDrag();
    return true;
}
