// Theme records, the built-in themes, colour arithmetic and the theme code. Pure: no page, no storage.

export const hex = /^#[0-9a-fA-F]{6}$/;

export const fields = ["accent", "bg", "text", "good", "warn", "bad", "surface", "side", "hint", "line", "depth", "glow", "radius"];
export const derived = ["surface", "side", "hint", "line"];
export const ranges = { depth: [0, 200], glow: [0, 200], radius: [0, 20] };

const prefix = "Korvel-1:";
const maxCode = 128;
const defaultAccent = "#ff8a36";

const darkColours = { bg: "#101114", text: "#f6f6f8", good: "#58d4a2", warn: "#ffba63", bad: "#fa8787" };
const lightColours = { bg: "#f2f3f6", text: "#20232b", good: "#11744e", warn: "#90520c", bad: "#ba3434" };

export function base(light = false, accent = defaultAccent) {
    const colours = light ? lightColours : darkColours;
    return {
        accent,
        ...colours,
        surface: null,
        side: null,
        hint: null,
        line: null,
        depth: 100,
        glow: 100,
        radius: 10,
    };
}

const presetTable = [
    ["Korvel", "#ff8a36", "#101114"],
    ["OLED", "#ffbe32", "#000000"],
    ["Лёд", "#74cfff", "#0c151e"],
    ["Мята", "#53d4aa", "#0d1917"],
    ["Сирень", "#b395ff", "#151220"],
    ["Сакура", "#ff81ad", "#20131b"],
    ["Океан", "#569aff", "#0b1121"],
    ["Коралл", "#ff7166", "#1b1012"],
    ["Лайм", "#bcdf59", "#12170f"],
    ["Песок", "#e6c691", "#191611"],
    ["Графит", "#eeeeef", "#141415"],
    ["Бумага", "#e3a328", "#f7f5ef"],
];

export const presets = presetTable.map(([name, accent, bg]) => {
    const theme = { ...base(name === "Бумага", accent), bg };
    if (name === "OLED") theme.depth = 40;
    return Object.freeze({ name, theme: Object.freeze(theme) });
});

function channels(colour) {
    return [1, 3, 5].map((at) => parseInt(colour.slice(at, at + 2), 16));
}

// JavaScript's rounding (halves go up), as the stored codes were made with it.
export function mix(a, b, p) {
    const from = channels(a);
    const to = channels(b);
    return "#" + from.map((c, i) => Math.round(c + ((to[i] - c) * p) / 100).toString(16).padStart(2, "0")).join("");
}

export function luminance(colour) {
    const [r, g, b] = channels(colour).map((c) => {
        const v = c / 255;
        return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function lightBackground(colour) {
    return luminance(colour) > 0.179;
}

export function lowContrast(a, b) {
    const [x, y] = [luminance(a), luminance(b)];
    return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05) < 3;
}

export function palette(theme) {
    const light = lightBackground(theme.bg);
    const lift = (level) => mix(theme.bg, "#ffffff", (level * theme.depth) / 100);
    const surface = theme.surface ?? lift(light ? 50 : 4);
    const side = theme.side ?? lift(light ? 30 : 2);
    return {
        ...theme,
        surface,
        side,
        hint: theme.hint ?? mix(surface, theme.text, 67),
        line: theme.line ?? mix(surface, theme.text, 10),
        ink: lightBackground(theme.accent) ? "#101114" : "#ffffff",
    };
}

export function encode(theme) {
    return prefix + fields.map((field) => (theme[field] === null || theme[field] === undefined ? "" : String(theme[field]))).join(",");
}

// The strict reader of theme codes: anything but exactly what encode writes (in either letter case) is refused.
export function decode(code) {
    if (typeof code !== "string" || code.length > maxCode || !code.startsWith(prefix)) return null;
    const parts = code.slice(prefix.length).split(",");
    if (parts.length !== fields.length) return null;
    const theme = {};
    for (const [index, field] of fields.entries()) {
        const value = parts[index];
        if (Object.hasOwn(ranges, field)) {
            if (!/^[0-9]{1,3}$/.test(value)) return null;
            const number = Number(value);
            const [low, high] = ranges[field];
            if (number < low || number > high) return null;
            theme[field] = number;
        } else if (value === "" && derived.includes(field)) {
            theme[field] = null;
        } else if (hex.test(value)) {
            theme[field] = value.toLowerCase();
        } else {
            return null;
        }
    }
    return theme;
}

// The name of the built-in theme with the same code, else null.
export function presetName(theme) {
    const code = encode(theme);
    return presets.find((preset) => encode(preset.theme) === code)?.name ?? null;
}
