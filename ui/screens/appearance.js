import { post } from "../core/bridge.js";
import { button, keepPaneOffset, node, toast } from "../core/dom.js";
import { render } from "../core/navigation.js";
import { forget, stored, storeValue } from "../core/storage.js";
import { base, decode, derived, encode, hex, lightBackground, lowContrast, palette, presetName, presets, ranges } from "../domain/themes.js";
import { syncSnow } from "../shell/winter.js";
import { chooseColor, paintTrack } from "./color.js";

const historyLimit = 30;
const sweepTime = 680;
const glints = 32;

const colourRows = [
    ["accent", "Акцент", "Кнопки и активные пункты меню"],
    ["bg", "Фон", "Основной цвет окна"],
    ["text", "Текст", "Заголовки и основной текст"],
    ["good", "Успех", "Онлайн и готовность к игре"],
    ["warn", "Предупреждение", "Нагрузка и заполненность сервера"],
    ["bad", "Ошибка", "Сбои и проблемы с запуском"],
    ["surface", "Карточки", "Фон блоков и всплывающих окон"],
    ["side", "Панели", "Меню и панель запуска"],
    ["hint", "Подписи", "Второстепенный текст"],
    ["line", "Границы", "Линии и разделители"],
];
const numberRows = { depth: "Глубина панелей", glow: "Подсветка акцентом", radius: "Скругление углов" };
const schemes = { auto: "Как в системе", dark: "Тёмная", light: "Светлая" };

const history = [];
let recovered = false;
let sweepCount = 0;
let panel = null;
let advancedOpen = false;

export let themeTransition = null;

// Read at every call: the self-check sets the global after the page started.
function safeMode() {
    return globalThis.safeMode === true && !recovered;
}

function systemLight() {
    return globalThis.matchMedia?.("(prefers-color-scheme: light)").matches === true;
}

function scheme() {
    const value = stored("scheme");
    return value === "light" || value === "auto" ? value : "dark";
}

function slotKey(mode) {
    return mode === "light" || (mode === "auto" && systemLight()) ? "themeLight" : "themeDark";
}

function builtIn(key) {
    const tint = stored("tint");
    return base(key === "themeLight", typeof tint === "string" && hex.test(tint) ? tint.toLowerCase() : undefined);
}

export function current(mode = scheme()) {
    if (safeMode()) return base();
    const key = slotKey(mode);
    return decode(stored(key)) ?? builtIn(key);
}

function mixTransparent(colour, percent) {
    return `color-mix(in srgb, ${colour} ${percent}%, transparent)`;
}

export function paint(theme) {
    const colours = palette(theme);
    const body = document.body;
    const weak = ["bg", "surface", "side"].some((key) => lowContrast(colours.text, colours[key]));
    body.classList.toggle("lowContrast", weak);
    body.classList.toggle("light", lightBackground(colours.bg));
    for (const [key, value] of Object.entries(colours)) {
        if (typeof value === "string" && hex.test(value)) body.style.setProperty("--" + key, value);
    }
    body.style.setProperty("--accentText", lowContrast(colours.accent, colours.side) ? colours.text : colours.accent);
    body.style.setProperty("--radius", Number(theme.radius) + "px");
    body.style.setProperty("--soft", mixTransparent(colours.accent, (Number(theme.glow) * 0.12).toFixed(2)));
}

function lightLayer() {
    const layer = node("div", "", "paletteLight");
    layer.setAttribute("aria-hidden", "true");
    for (let i = 0; i < glints; i += 1) {
        const y = (i + 0.5) / glints;
        const left = (Math.sqrt(1 - ((y - 0.5) / 1.15) ** 2) - 0.75) * 100 - ((17 * i) % 13) * 0.82;
        const glint = node("span", "", i % 5 === 0 ? "glint star" : "glint");
        glint.style.top = (y * 100).toFixed(3) + "%";
        glint.style.left = left.toFixed(3) + "vw";
        glint.style.animationDelay = -((137 * i) % 410) + "ms";
        layer.append(glint);
    }
    return layer;
}

function sweepable() {
    return (
        document.visibilityState !== "hidden" &&
        !document.body.classList.contains("still")
    );
}

const revealable = () =>
    typeof document.startViewTransition === "function" &&
    globalThis.CSS?.supports?.("mask-image", "linear-gradient(#000, #000)") === true;

// Engines without view transitions (or masks) cannot reveal the new picture; they still get the travelling light
// over it, shaped like a transition so that a newer change can skip it.
function lightOnly(change) {
    change();
    let skip;
    const finished = new Promise((resolve) => {
        skip = resolve;
        setTimeout(resolve, sweepTime);
    });
    return { finished, updateCallbackDone: Promise.resolve(), skipTransition: () => skip() };
}

function update(redraw = true) {
    paint(current());
    if (redraw && panel?.isConnected) {
        panel.replaceWith(themePanel());
        keepPaneOffset();
    }
}

// redraw: rebuild an open editor (off while a slider of it is being dragged).
export function displayTheme(animate = false, redraw = true) {
    themeTransition?.skipTransition?.();
    document.documentElement.classList.remove("themeSweep");
    for (const layer of document.querySelectorAll(".paletteLight")) layer.remove();
    if (!animate || !sweepable()) {
        themeTransition = null;
        update(redraw);
        return;
    }
    const mine = ++sweepCount;
    document.documentElement.classList.add("themeSweep");
    let transition;
    try {
        const change = () => {
            update();
            document.body.append(lightLayer());
        };
        transition = revealable() ? document.startViewTransition(change) : lightOnly(change);
    } catch {
        document.documentElement.classList.remove("themeSweep");
        themeTransition = null;
        update();
        return;
    }
    themeTransition = transition;
    // The update runs even when the transition is skipped or interrupted; only the newest sweep cleans up.
    transition.updateCallbackDone?.catch(() => update());
    const finish = () => {
        if (mine !== sweepCount) return;
        themeTransition = null;
        document.documentElement.classList.remove("themeSweep");
        for (const layer of document.querySelectorAll(".paletteLight")) layer.remove();
    };
    Promise.race([transition.finished, new Promise((resolve) => setTimeout(resolve, sweepTime + 400))]).then(finish, finish);
}

export function clearThemeHistory() {
    history.length = 0;
}

export function apply(next, mode = scheme(), remember = true, animate = false, redraw = true) {
    const key = slotKey(mode);
    if (mode === scheme() && encode(next) === encode(current(mode))) return;
    if (remember) {
        history.push({ scheme: scheme(), key, value: stored(key) });
        if (history.length > historyLimit) history.shift();
    }
    storeValue("scheme", mode);
    storeValue(key, encode(next));
    displayTheme(animate, redraw);
}

export function install(theme) {
    apply(theme, lightBackground(theme.bg) ? "light" : "dark", true, true);
}

export function undo() {
    const entry = history.pop();
    if (!entry) return;
    if (entry.value === null) forget(entry.key);
    else storeValue(entry.key, entry.value);
    storeValue("scheme", entry.scheme);
    displayTheme(true);
}

function winterMonth() {
    const month = new Date().getMonth();
    return month === 11 || month === 0 || month === 1;
}

export function configureExtras(event) {
    const animate = Boolean(event && typeof event === "object" && "matches" in event) && scheme() === "auto";
    displayTheme(animate);
    const body = document.body;
    body.classList.toggle("solid", stored("glass") === "false");
    const season = stored("season");
    body.classList.toggle("winter", !safeMode() && (season === "on" || (season === "auto" && winterMonth())));
    syncSnow();
    const scale = stored("scale");
    post("scale:" + (safeMode() || !["90", "100", "110", "120"].includes(scale) ? "100" : scale));
}

function oledFix() {
    if (stored("oledRadiusMigrated") === null) {
        const oled = presets.find((preset) => preset.name === "OLED").theme;
        if (stored("themeDark") === encode({ ...oled, radius: 3 })) storeValue("themeDark", encode(oled));
    }
    storeValue("oledRadiusMigrated", "1");
}

export function appearance() {
    oledFix();
    configureExtras();
    const motion = stored("motion");
    const reduced = globalThis.matchMedia?.("(prefers-reduced-motion: reduce)").matches === true;
    document.body.classList.toggle("still", safeMode() || motion === "false" || (motion === "system" && reduced));
    document.body.classList.toggle("plain", stored("covers") === "false");
}

// Editor --------------------------------------------------------------------------------------------------------------

function recoveryPanel() {
    const box = node("div", "", "themePanel");
    box.append(
        button("Вернуть сохранённое оформление", () => {
            recovered = true;
            appearance();
            render();
        }, "recoverTheme"),
    );
    return box;
}

function preview(theme) {
    const colours = palette(theme);
    const frame = node("span", "", "themePreview");
    frame.style.setProperty("--previewBg", colours.bg);
    frame.style.setProperty("--previewSide", colours.side);
    frame.style.setProperty("--previewSurface", colours.surface);
    frame.style.setProperty("--previewAccent", colours.accent);
    frame.style.setProperty("--previewText", colours.text);
    frame.style.setProperty("--previewHint", colours.hint);
    frame.append(node("i", "", "previewSide"), node("i", "", "previewCard"), node("i", "", "previewAccent"));
    return frame;
}

function presetGrid(theme) {
    const grid = node("div", "", "themeGrid");
    const code = encode(theme);
    for (const preset of presets) {
        const choice = button(null, () => install(preset.theme), "themeChoice");
        const picked = encode(preset.theme) === code;
        choice.classList.toggle("picked", picked);
        choice.setAttribute("aria-pressed", String(picked));
        choice.append(preview(preset.theme), node("span", preset.name));
        grid.append(choice);
    }
    return grid;
}

function normalColour(text) {
    let value = String(text).trim();
    if (value && !value.startsWith("#")) value = "#" + value;
    value = value.toLowerCase();
    return hex.test(value) ? value : null;
}

function colourRow(key, title, description, theme) {
    const colours = palette(theme);
    const row = node("div", "", "colorRow");
    row.dataset.key = key;
    row.dataset.tip = description;
    const swatch = button(null, () => chooseColor(title, colours[key], (value) => apply({ ...theme, [key]: value })), "swatch");
    swatch.setAttribute("aria-label", title + ": выбрать цвет");
    swatch.style.setProperty("--swatch", colours[key]);
    row.append(swatch, node("span", title, "colorTitle"));
    if (derived.includes(key)) {
        const auto = button("Авто", () => apply({ ...theme, [key]: null }), "colorAuto");
        auto.disabled = theme[key] === null;
        row.append(auto);
    }
    const field = node("input", "", "colorField");
    field.type = "text";
    field.maxLength = 7;
    field.spellcheck = false;
    field.setAttribute("aria-label", title);
    field.value = colours[key].toUpperCase();
    const commit = () => {
        const value = normalColour(field.value);
        if (!value) {
            toast("Введите цвет в формате #FF8A36");
            field.value = colours[key].toUpperCase();
            return;
        }
        if (value !== colours[key] || theme[key] !== value) apply({ ...theme, [key]: value });
    };
    field.addEventListener("change", commit);
    field.addEventListener("keydown", (event) => {
        if (event.key === "Enter") {
            event.preventDefault();
            field.blur();
        }
    });
    row.append(field);
    return row;
}

function sliderRow(key, theme) {
    const [low, high] = ranges[key];
    const row = node("label", "", "sliderRow");
    const value = node("span", theme[key] + (key === "radius" ? " px" : "%"), "sliderValue");
    const slider = node("input");
    slider.type = "range";
    slider.min = String(low);
    slider.max = String(high);
    slider.value = String(theme[key]);
    slider.setAttribute("aria-label", numberRows[key]);
    if (key === "depth") slider.disabled = theme.side !== null && theme.surface !== null;
    paintTrack(slider);
    let dragging = false;
    slider.addEventListener("pointerdown", () => (dragging = false));
    slider.addEventListener("input", () => {
        paintTrack(slider);
        value.textContent = slider.value + (key === "radius" ? " px" : "%");
        apply({ ...current(), [key]: Number(slider.value) }, scheme(), !dragging, false, false);
        dragging = true;
    });
    slider.addEventListener("change", () => {
        dragging = false;
        displayTheme(false);
    });
    row.append(node("span", numberRows[key], "sliderTitle"), slider, value);
    return row;
}

async function copyCode(field, theme) {
    field.value = encode(theme);
    field.select();
    try {
        await navigator.clipboard.writeText(field.value);
        toast("Код темы скопирован");
    } catch {
        toast("Нажмите Ctrl+C, чтобы скопировать код");
    }
}

function sharing(theme) {
    const section = node("div", "", "themeSharing");
    section.append(node("h3", "Обмен темами"));
    const field = node("input", "", "themeCode");
    field.type = "text";
    field.maxLength = 160;
    field.placeholder = "Вставьте код темы Korvel-1…";
    field.setAttribute("aria-label", "Код темы");
    const applyCode = () => {
        const decoded = decode(field.value.trim());
        if (!decoded) {
            toast("Неверный код темы Korvel");
            return;
        }
        field.value = "";
        install(decoded);
        toast("Тема применена");
    };
    field.addEventListener("keydown", (event) => {
        if (event.key === "Enter") {
            event.preventDefault();
            applyCode();
        }
    });
    const actions = node("div", "", "themeActions");
    actions.append(button("Скопировать код", () => copyCode(field, theme)), field, button("Применить", applyCode));
    section.append(actions);
    return section;
}

export function themePanel() {
    if (safeMode()) {
        panel = recoveryPanel();
        return panel;
    }
    const theme = current();
    const mode = scheme();
    const box = node("div", "", "themePanel");
    const warning = node("div", "", "contrastWarning");
    warning.append(
        node("span", "Низкая контрастность текста"),
        button("Вернуть читаемые цвета", () => apply(builtIn(slotKey(mode)), mode, true, true)),
    );
    box.append(warning);

    const top = node("div", "", "themeTop");
    top.append(node("strong", presetName(theme) ?? "Своя тема", "themeName"));
    const back = button("Отменить", () => undo(), "themeUndo");
    back.hidden = history.length === 0;
    top.append(back, button("По умолчанию", () => apply(builtIn(slotKey(mode)), mode, true, true)));
    const choice = node("div", "", "segments");
    choice.setAttribute("role", "group");
    choice.setAttribute("aria-label", "Тема");
    for (const [key, label] of Object.entries(schemes)) {
        const option = button(label, () => {
            if (key === scheme()) return;
            const before = encode(current());
            storeValue("scheme", key);
            displayTheme(encode(current()) !== before);
        });
        option.classList.toggle("chosen", key === mode);
        option.setAttribute("aria-pressed", String(key === mode));
        choice.append(option);
    }
    top.append(choice);
    box.append(top, presetGrid(theme));

    for (const [key, title, description] of colourRows.slice(0, 3)) box.append(colourRow(key, title, description, theme));
    box.append(sliderRow("radius", theme));
    const advanced = node("details", "", "themeAdvanced");
    advanced.open = advancedOpen;
    advanced.addEventListener("toggle", () => (advancedOpen = advanced.open));
    advanced.append(node("summary", "Дополнительные цвета и эффекты"));
    for (const [key, title, description] of colourRows.slice(3)) advanced.append(colourRow(key, title, description, theme));
    advanced.append(sliderRow("depth", theme), sliderRow("glow", theme));
    box.append(advanced, sharing(theme));
    panel = box;
    return box;
}

export function undoSteps() {
    return history.length;
}
