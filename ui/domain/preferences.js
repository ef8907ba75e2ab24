import * as themes from "./themes.js";

// The allowed values of each setting, in the order the settings page and the transfer code use. A null entry is
// checked by a rule of its own (theme codes and colours).
const allowed = {
    onClose: ["tray", "exit"],
    motion: ["true", "false", "system"],
    minimize: ["true", "false"],
    check: ["true", "false"],
    intro: ["true", "false"],
    covers: ["true", "false"],
    themeDark: null,
    themeLight: null,
    tint: null,
    accent: null,
    season: ["auto", "off", "on"],
    snowDensity: ["normal", "heavy", "soft"],
    scheme: ["dark", "light", "auto"],
    glass: ["true", "false"],
    scale: ["90", "100", "110", "120"],
    alerts: ["true", "false"],
    rotate: ["true", "false"],
    tray: ["true", "false"],
    ping: ["true", "false"],
    launchMode: ["direct", "official", "rage"],
    edition: ["Legacy", "Enhanced"],
};

export const settingKeys = Object.keys(allowed);

// Defaults of the settings that have one; the theme slots default to the built-in themes of the theme module.
export const settingDefaults = {
    onClose: "exit",
    motion: "true",
    minimize: "false",
    check: "true",
    intro: "true",
    covers: "true",
    season: "off",
    snowDensity: "normal",
    scheme: "dark",
    glass: "true",
    scale: "100",
    alerts: "true",
    rotate: "true",
    tray: "false",
    ping: "false",
};

export const transferFormat = "Korvel-1";

const colour = /^#[0-9a-fA-F]{6}$/;
const serverIdPattern = /^server[0-9]+$/;

export function isServerId(value) {
    return typeof value === "string" && serverIdPattern.test(value);
}

// Theme codes are judged by the theme module.
function validThemeCode(value) {
    try {
        return Boolean(themes.decode(value));
    } catch {
        return false;
    }
}

export function validPreference(key, value) {
    if (!Object.hasOwn(allowed, key) || typeof value !== "string") return false;
    if (key.startsWith("theme")) return validThemeCode(value);
    if (key === "accent" || key === "tint") return colour.test(value);
    return allowed[key].includes(value);
}

function readItem(storage, key) {
    try {
        return storage.getItem(key);
    } catch {
        return null;
    }
}

function storageKeys(storage) {
    const keys = [];
    for (let i = 0; i < storage.length; i++) {
        const key = storage.key(i);
        if (key !== null) keys.push(key);
    }
    return keys;
}

// The clean form of a stored id list: the text entries that are server ids, each once, in first-seen order.
function cleanIdList(text) {
    let value;
    try {
        value = JSON.parse(text);
    } catch {
        return { list: [], changed: true };
    }
    if (!Array.isArray(value)) return { list: [], changed: true };
    const list = [...new Set(value.filter(isServerId))];
    return { list, changed: list.length < value.length };
}

export function repairPreferences(storage) {
    const marked = [];
    for (const key of settingKeys) {
        const value = readItem(storage, key);
        if (value !== null && !validPreference(key, value)) marked.push(key);
    }
    for (const key of ["server", "lastServer"]) {
        const value = readItem(storage, key);
        if (value !== null && !isServerId(value)) marked.push(key);
    }
    for (const key of storageKeys(storage)) {
        if (!key.startsWith("gameFor.")) continue;
        const value = readItem(storage, key);
        if (!isServerId(key.slice("gameFor.".length)) || (value !== "Legacy" && value !== "Enhanced")) {
            marked.push(key);
        }
    }
    for (const key of marked) storage.removeItem(key);
    for (const key of ["favorites", "watchSlots"]) {
        const value = readItem(storage, key);
        if (value === null) continue;
        const { list, changed } = cleanIdList(value);
        if (changed) {
            storage.setItem(key, JSON.stringify(list));
            marked.push(key);
        }
    }
    return marked;
}

export function afterLaunch(storage) {
    if (readItem(storage, "minimize") !== "true") return "open";
    return readItem(storage, "tray") === "true" ? "tray" : "min";
}

export function setAfterLaunch(storage, mode) {
    storage.setItem("minimize", mode === "open" ? "false" : "true");
    storage.setItem("tray", mode === "tray" ? "true" : "false");
}

export function transferCode(storage) {
    const values = {};
    for (const key of settingKeys) {
        const value = readItem(storage, key);
        if (value !== null) values[key] = value;
    }
    return JSON.stringify({ format: transferFormat, values });
}

const maxTransferText = 8192;

// The settings a transfer code carries, or null when the code is refused as a whole (an overlong text unparsed).
export function readTransferCode(text) {
    if (typeof text !== "string" || text.length > maxTransferText) return null;
    let code;
    try {
        code = JSON.parse(text);
    } catch {
        return null;
    }
    if (code === null || typeof code !== "object" || code.format !== transferFormat) return null;
    const values = code.values;
    if (values === null || typeof values !== "object" || Array.isArray(values)) return null;
    for (const [key, value] of Object.entries(values)) {
        if (!validPreference(key, value)) return null;
    }
    return values;
}

// Every setting takes its value from the code, or is removed when the code does not hold it. A write that fails
// halfway puts every setting back as it was, since a half-applied code would lose the user's settings; false then.
export function applyTransfer(storage, values) {
    const before = settingKeys.map((key) => [key, readItem(storage, key)]);
    try {
        for (const key of settingKeys) {
            if (Object.hasOwn(values, key)) storage.setItem(key, values[key]);
            else storage.removeItem(key);
        }
        return true;
    } catch {
        for (const [key, value] of before) {
            try {
                if (value === null) storage.removeItem(key);
                else storage.setItem(key, value);
            } catch {
                // A storage that refuses this write keeps what it holds.
            }
        }
        return false;
    }
}

const unlockClicks = 5;
const unlockWindow = 3000;

// The developer shortcut's counter: call the result with the clicked target's name (null for a click elsewhere);
// it answers true on the fifth click on one target within 3 s of the first. The count starts again after each fifth.
export function settingsClicks(now = () => Date.now()) {
    let target = null;
    let first = 0;
    let count = 0;
    return (clicked) => {
        if (clicked === null || clicked !== target) {
            target = clicked;
            count = clicked === null ? 0 : 1;
            first = now();
            return false;
        }
        count += 1;
        if (count < unlockClicks) return false;
        const unlocked = now() - first <= unlockWindow;
        target = null;
        count = 0;
        return unlocked;
    };
}
