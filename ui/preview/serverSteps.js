// Self-check steps: the servers page, its filters, the settings page, the developer pane, safe-mode recovery and the icons.
import { $, content, dialog, icon } from "../core/dom.js";
import { optional } from "../core/modules.js";
import { navigate, render } from "../core/navigation.js";
import { state } from "../core/state.js";
import { stored } from "../core/storage.js";
import { check, shot, stillRunning, wait } from "./common.js";

const narrowWidth = 616;
const pointerInset = 19;
const lastHour = "23:00 – 00:00";
const boxSize = 24;
const boxTolerance = 0.1;

const servers = () => (Array.isArray(state.servers) ? state.servers.filter((item) => item && typeof item === "object") : []);
const rows = () => [...content.querySelectorAll(".serverTable .rows .row")];
const rowIds = () => rows().map((row) => row.dataset.id);
const shown = (element) => Boolean(element) && element.getClientRects().length > 0;
const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

function openServers() {
    navigate("servers");
    check(state.page === "servers" && content.querySelector(".serverTable"), "Server list layout");
}

function type(field, text) {
    field.value = text;
    field.dispatchEvent(new Event("input", { bubbles: true }));
}

function searchField() {
    return content.querySelector(".serverTools input[type=search]");
}

// Every data cell of every row must start where its column head starts and keep its content inside it.
function checkColumns(width) {
    const heads = [...content.querySelectorAll(".serverTable .heads > *")];
    for (const line of rows()) {
        const cells = [...line.children].filter((cell) => !cell.classList.contains("pick"));
        for (const [index, cell] of cells.entries()) {
            const head = heads[index]?.getBoundingClientRect();
            const box = cell.getBoundingClientRect();
            const aligned = head !== undefined && Math.abs(box.left - head.left) <= 1;
            const inside = cell.scrollWidth <= cell.clientWidth + 1 && box.right <= line.getBoundingClientRect().right + 1;
            check(aligned && inside, "Server column " + index + " at " + width);
        }
    }
}

function periodButtons(panel) {
    return [...panel.querySelectorAll(".historyHead .segments button")];
}

async function checkHistory(list) {
    const first = rows()[0];
    first.querySelector(".serverHistory")?.click();
    const panel = dialog.querySelector(".historyPanel");
    const canvas = panel?.querySelector("canvas.populationPlot");
    const plotBox = canvas?.getBoundingClientRect();
    const periods = panel ? periodButtons(panel) : [];
    check(
        dialog.open &&
            plotBox?.width > 0 &&
            plotBox.height > 0 &&
            panel.querySelectorAll(".metrics .metric").length === 3 &&
            periods.length === 4,
        "Server history",
    );

    periods[1].click();
    const pressed = periods.filter((choice) => choice.getAttribute("aria-pressed") === "true");
    const chosen = periods.filter((choice) => choice.classList.contains("chosen"));
    check(pressed.length === 1 && pressed[0] === periods[1] && chosen.length === 1 && chosen[0] === periods[1], "Incorrect chart period");

    const chips = () => [...panel.querySelectorAll(".chips .chip")];
    check(chips().length === list.length, "Compare choices");
    if (list.length >= 3) {
        chips()[1].click();
        chips()[2].click();
        const now = chips();
        const on = now.filter((chip) => chip.getAttribute("aria-pressed") === "true");
        const rest = now.filter((chip) => chip.getAttribute("aria-pressed") !== "true");
        check(on.length === 3 && rest.every((chip) => chip.disabled), "Comparison limit");
    }
    periods[2].click();
    if (Number(list.find((item) => item.id === first.dataset.id)?.max) > 0) {
        check(!panel.querySelector(".weekdays").hidden && panel.querySelectorAll(".weekCell").length === 7, "Weekday stats");
    }

    periods[0].click();
    await frame();
    const box = canvas.getBoundingClientRect();
    const at = { clientX: box.right - pointerInset, clientY: box.top + box.height / 2, bubbles: true, pointerId: 1 };
    canvas.dispatchEvent(new PointerEvent("pointermove", at));
    await frame();
    await frame();
    check(panel.querySelector(".plotCaption")?.textContent.includes(lastHour), "Last hour of the day");
    await shot("daily");
    dialog.close();
    check(!dialog.open, "Server history");
}

async function serverLayout() {
    openServers();
    const list = servers();
    const quick = $("short");
    check(
        content.querySelectorAll(".serverTable .serverHistory").length === list.length && !shown(quick?.querySelector(".quick") ?? quick),
        "Server list layout",
    );
    if (!list.length) return;

    const field = searchField();
    const glyph = field?.parentElement?.querySelector("[data-glyph=search]");
    const style = field ? getComputedStyle(field) : null;
    const textStart = field ? field.getBoundingClientRect().left + parseFloat(style.borderLeftWidth) + parseFloat(style.paddingLeft) : 0;
    check(shown(glyph) && glyph.getBoundingClientRect().right <= textStart, "Search icon overlaps text");

    const page = content.querySelector(".serversPage");
    checkColumns(Math.round(page.getBoundingClientRect().width));
    page.style.width = narrowWidth + "px";
    try {
        await frame();
        checkColumns(narrowWidth);
    } finally {
        page.style.width = "";
    }
    await checkHistory(list);
}

function freeNow(item) {
    return !state.offline && item.online === true && Number(item.max) > 0 && Number(item.players) < Number(item.max);
}

async function serverFilters() {
    openServers();
    const list = servers();
    const slots = content.querySelector(".serverTools .availableSlots");
    check(slots, "Free slot filter");
    slots.click();
    const expected = list.filter(freeNow).map((item) => String(item.id));
    const got = rowIds();
    check(state.slotsOnly && got.length === expected.length && expected.every((id) => got.includes(id)), "Free slot filter");
    content.querySelector(".serverTools .availableSlots").click();
    check(!state.slotsOnly, "Free slot filter");

    if (list.length) {
        const field = searchField();
        field.focus();
        type(field, "xxxxx");
        field.setSelectionRange(1, 3);
        render();
        const again = searchField();
        check(
            again?.value === "xxxxx" && again.selectionStart === 1 && again.selectionEnd === 3 && document.activeElement === again,
            "Search selection lost on refresh",
        );
        const reset = [...content.querySelectorAll(".serverNotice button")].find((b) => b.textContent === "Сбросить фильтры");
        reset?.click();
        check(
            reset && state.serverFilter === "" && !state.slotsOnly && !state.favoritesOnly && rows().length === list.length,
            "Filter reset",
        );
    }

    const ordering = (label) =>
        [...content.querySelectorAll(".serverTools .segments button")].find((choice) => choice.textContent === label);
    ordering("По онлайну")?.click();
    const byId = new Map(list.map((item) => [String(item.id), Number(item.players)]));
    const counts = rowIds().map((id) => byId.get(id) ?? -Infinity);
    check(
        ordering("По онлайну")?.getAttribute("aria-pressed") === "true" &&
            counts.every((count, i) => i === 0 || count <= counts[i - 1]),
        "Server sort",
    );
    ordering("По умолчанию")?.click();
    check(ordering("По умолчанию")?.getAttribute("aria-pressed") === "true", "Server sort");
}

function settingsField() {
    return content.querySelector(".settingsNav input[type=search]");
}

function openPane(id) {
    const choice = content.querySelector(`.settingsNav [data-pane="${id}"]`);
    choice?.click();
    return content.querySelector("#settings-" + id);
}

async function settingsPage() {
    navigate("settings");
    const field = settingsField();
    check(field, "Developer tools exposed in normal settings");
    const panes = () => [...content.querySelectorAll(".settingsPane")];
    type(field, "Предпросмотр заставки");
    check(panes().every((pane) => pane.hidden) && !shown($("settings-developer")), "Developer tools exposed in normal settings");

    type(settingsField(), "кэш");
    const matching = [...content.querySelectorAll(".settingsRow")].filter(
        (line) => shown(line) && line.querySelector(".rowText")?.textContent.toLowerCase().includes("кэш"),
    );
    // Highlights are drawn only where the engine has them; the match itself must show either way.
    const highlights = globalThis.CSS?.highlights;
    const highlighted = !highlights || typeof globalThis.Highlight !== "function" || highlights.get("match")?.size > 0;
    check(matching.length > 0 && highlighted, "Search highlight");

    type(settingsField(), "");
    const visible = panes().filter((pane) => !pane.hidden);
    check(
        visible.length === 1 && visible[0].dataset.pane === "game" && $("launcherData")?.open === false,
        "Settings search did not restore the current pane",
    );

    const about = openPane("about");
    check(
        about && !about.hidden && about.querySelectorAll(".settingsRow").length === 2 && about.textContent.includes("Документы и права"),
        "Unexpected About items",
    );
    const launcher = openPane("launcher");
    const controls = launcher ? [...launcher.querySelectorAll("input, button, [role=group]")] : [];
    check(
        !launcher?.hidden && controls.some((control) => (control.getAttribute("aria-label") ?? "").includes("Sentry")),
        "Reporting preferences missing",
    );
    await shot("launcher");
}

async function developerPane() {
    navigate("settings");
    const sidebar = $("settings");
    check(sidebar, "Developer tools opened too early");
    for (let i = 0; i < 4; ++i) sidebar.click();
    check(!$("settings-developer") && stored("developerSettings") !== "true", "Developer tools opened too early");
    sidebar.click();
    const pane = $("settings-developer");
    check(pane && !pane.hidden && stored("developerSettings") === "true", "Developer shortcut");
    render();
    check(shown($("settings-developer")), "Developer tab lost");
    await shot("developer");
    const hide = [...$("settings-developer").querySelectorAll(".paneTitle button")].find((b) => b.textContent.includes("Скрыть раздел"));
    hide?.click();
    check(hide && !$("settings-developer") && stored("developerSettings") === null, "Developer tab still visible");
}

async function safeModeRecovery(result) {
    const before = globalThis.safeMode;
    globalThis.safeMode = true;
    try {
        navigate("settings");
        const pane = openPane("appearance");
        const recover = [...(pane?.querySelectorAll("button") ?? [])].find(
            (b) => b.textContent === "Вернуть сохранённое оформление",
        );
        check(shown(recover), "Missing recovery action");
        recover.click();
        await wait(0);
        const now = $("settings-appearance");
        check(
            now && !now.hidden && !now.querySelector(".recoverTheme") && now.querySelector(".themePanel .themeTop"),
            "Failed to exit safe mode",
        );
    } finally {
        globalThis.safeMode = before;
    }
    result.recoveryTest = true;
}

// Each drawing's geometry, measured in place, must lie inside the 24 × 24 box it is drawn in.
async function iconBoxes(result) {
    const tables = [optional("icons")?.glyphs, optional("brands")?.brands];
    check(tables.every((table) => table && typeof table === "object"), "SVG outside viewBox: " + (tables[0] ? "brands" : "icons"));
    const names = [...new Set(tables.flatMap((table) => Object.keys(table)))];
    const holder = document.createElement("div");
    holder.style.cssText = "position:fixed;left:0;top:0;visibility:hidden;pointer-events:none";
    document.body.append(holder);
    try {
        for (const name of names) {
            stillRunning();
            const glyph = icon(name);
            holder.replaceChildren(glyph);
            const svg = glyph.querySelector("svg");
            const own = svg?.firstElementChild !== null && svg?.firstElementChild !== undefined;
            const box = own ? svg.getBBox() : null;
            check(
                box &&
                    (box.width > 0 || box.height > 0) &&
                    box.x >= -boxTolerance &&
                    box.y >= -boxTolerance &&
                    box.x + box.width <= boxSize + boxTolerance &&
                    box.y + box.height <= boxSize + boxTolerance,
                "SVG outside viewBox: " + name,
            );
        }
    } finally {
        holder.remove();
    }
    result.glyphCount = names.length;
}

export const serverSteps = [serverLayout, serverFilters, settingsPage, developerPane, safeModeRecovery, iconBoxes];
