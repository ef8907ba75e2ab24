// Every page value that survives a restart is text in the web view's local storage. Readers here never throw:
// storage that is missing, blocked or holds a damaged value reads as the default.

function store() {
    try {
        return globalThis.localStorage ?? null;
    } catch {
        return null;
    }
}

export function stored(key) {
    try {
        return store()?.getItem(key) ?? null;
    } catch {
        return null;
    }
}

// Writes a value; a full or blocked storage is ignored (the value then lives only until the page reloads).
export function storeValue(key, value) {
    try {
        store()?.setItem(key, String(value));
        return true;
    } catch {
        return false;
    }
}

export function forget(key) {
    try {
        store()?.removeItem(key);
    } catch {
        // Nothing to remove from a storage that cannot be reached.
    }
}

export function storedArray(key) {
    const text = stored(key);
    try {
        const value = JSON.parse(text || "[]");
        return Array.isArray(value) ? value : [];
    } catch {
        return [];
    }
}

export function storeArray(key, list) {
    return storeValue(key, JSON.stringify(list));
}
