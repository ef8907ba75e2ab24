// Page modules by path, for code that names a module instead of importing it (the self-check run's steps). Every
// page module is imported statically, so one that fails to load fails the start; app.js registers them here. Only
// the self-check module is loaded on demand, in a self-check run, and reads as null when it is absent.
const modules = new Map();

export function registerModules(table) {
    for (const [path, namespace] of Object.entries(table)) modules.set(path, namespace);
}

// The self-check module, or any registered one. A module that is absent or fails to load reads as null.
export async function loadModule(path) {
    if (!modules.has(path)) {
        let namespace = null;
        try {
            namespace = await import(new URL(`../${path}.js`, import.meta.url).href);
        } catch {
            namespace = null;
        }
        modules.set(path, namespace);
    }
    return modules.get(path);
}

// The module's namespace, or null when it is not registered or loaded.
export function optional(path) {
    return modules.get(path) ?? null;
}

// The named export of a module when it is a function, else null.
export function feature(path, name) {
    const fn = optional(path)?.[name];
    return typeof fn === "function" ? fn : null;
}

// Calls the named export when present; an absent one yields undefined.
export function call(path, name, ...args) {
    const fn = feature(path, name);
    return fn ? fn(...args) : undefined;
}
