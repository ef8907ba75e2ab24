// Page modules of features that may not be part of this build yet. Each is imported once at start; one that is
// absent (or fails to load) reads as null, and every caller skips its step, so the page stays usable without it.
export const optionalModules = [
    "icons",
    "brands",
    "domain/activityInsights",
    "domain/launch",
    "domain/population",
    "domain/remedies",
    "domain/sessions",
    "domain/themes",
    "domain/serverInsights",
    "domain/updateHistory",
    "screens/appearance",
    "screens/diagnostics",
    "screens/legal",
    "screens/news",
    "screens/profile",
    "screens/releases",
    "screens/servers",
    "screens/serverHistory",
    "screens/settings",
    "screens/settingsView",
    "screens/slotWatch",
    "screens/updates",
    "shell/community",
    "shell/desktop",
    "shell/intro",
    "shell/launch",
];

const loaded = new Map();
let pending = null;

async function importModule(path) {
    try {
        return await import(new URL(`../${path}.js`, import.meta.url).href);
    } catch {
        return null;
    }
}

// Loads every optional module once; later calls share the first load.
export function loadModules() {
    pending ??= Promise.all(optionalModules.map((path) => loadModule(path)));
    return pending;
}

// Loads one module on demand (the self-check module is loaded only in a self-check run).
export async function loadModule(path) {
    if (!loaded.has(path)) loaded.set(path, await importModule(path));
    return loaded.get(path);
}

// The module's namespace, or null when it is absent or not loaded.
export function optional(path) {
    return loaded.get(path) ?? null;
}

// The named export of an optional module when it is a function, else null.
export function feature(path, name) {
    const fn = optional(path)?.[name];
    return typeof fn === "function" ? fn : null;
}

// Calls the named export when present; the absent step is skipped and yields undefined.
export function call(path, name, ...args) {
    const fn = feature(path, name);
    return fn ? fn(...args) : undefined;
}
