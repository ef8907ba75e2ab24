// Page modules by path, for code that names a module instead of importing it (the self-check run's steps). Every
// page module is imported statically, so one that fails to load fails the start; app.js registers them here. Only
// the self-check module is loaded on demand, in a self-check run.
const modules = new Map();

export function registerModules(table) {
    for (const [path, namespace] of Object.entries(table)) modules.set(path, namespace);
}

// The self-check module, or any registered one, loaded once. A self-check run cannot go on without the module it
// asked for, so a failure to load rejects with the module's name and the cause; the page's fault hook reports it
// and that ends the run.
export async function loadModule(path) {
    if (!modules.has(path)) {
        let namespace;
        try {
            namespace = await import(new URL(`../${path}.js`, import.meta.url).href);
        } catch (error) {
            throw new Error(`The self-check module ${path} did not load: ${error}`);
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
