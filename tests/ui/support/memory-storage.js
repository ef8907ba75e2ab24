// A Storage with the web API's shape, for pure modules that read and write local storage.
export class MemoryStorage {
    #items = new Map();

    constructor(entries = {}) {
        for (const [key, value] of Object.entries(entries)) this.#items.set(key, String(value));
    }

    get length() {
        return this.#items.size;
    }

    key(index) {
        return [...this.#items.keys()][index] ?? null;
    }

    getItem(key) {
        return this.#items.has(key) ? this.#items.get(key) : null;
    }

    setItem(key, value) {
        this.#items.set(key, String(value));
    }

    removeItem(key) {
        this.#items.delete(key);
    }

    clear() {
        this.#items.clear();
    }

    entries() {
        return Object.fromEntries(this.#items);
    }
}

// Storage that refuses every access, as a web view with storage blocked or full does.
export class RefusingStorage {
    get length() {
        return 0;
    }
    key() {
        return null;
    }
    getItem() {
        throw new Error("SecurityError");
    }
    setItem() {
        throw new Error("QuotaExceededError");
    }
    removeItem() {
        throw new Error("SecurityError");
    }
}
