import { content, icon, node, toast } from "../core/dom.js";
import { render } from "../core/navigation.js";
import { state } from "../core/state.js";
import { forget, storeValue } from "../core/storage.js";
import { settingsClicks } from "../domain/preferences.js";

// Open state of collapsible cards for the life of the page, by card key.
const opened = new Map();
let counter = settingsClicks();

function query() {
    return String(state.settingsQuery ?? "").trim().toLowerCase();
}

function focusPane(id) {
    document.querySelector(`.settingsNav [data-pane="${id}"]`)?.focus({ preventScroll: true });
}

export function openPane(id) {
    state.settingsPane = id;
    state.settingsQuery = "";
    render();
    content.scrollTop = 0;
    focusPane(id);
}

// The page frame: navigation with the heading, the search field and one button per pane; a column of panes.
export function settingsView() {
    const page = node("div", "", "settingsPage");
    const nav = node("nav", "", "settingsNav");
    nav.setAttribute("aria-label", "Разделы настроек");
    const heading = node("h2", "Настройки", "settingsHeading");
    const search = node("label", "", "settingsSearch");
    const field = node("input");
    field.type = "search";
    field.placeholder = "Поиск настроек";
    field.setAttribute("aria-label", "Поиск настроек");
    field.value = state.settingsQuery ?? "";
    search.append(icon("search"), field);
    const buttons = node("div", "", "paneButtons");
    nav.append(heading, search, buttons);
    const panes = node("div", "", "settingsPanes");
    const empty = node("p", "Нет подходящих настроек", "noMatch");
    empty.setAttribute("role", "status");
    empty.hidden = true;
    panes.append(empty);
    page.append(nav, panes);
    content.append(page);

    field.addEventListener("input", () => {
        state.settingsQuery = field.value;
        filter();
        content.scrollTop = 0;
    });

    function group(id, title, symbol, action) {
        const choice = node("button", "", "paneButton");
        choice.type = "button";
        choice.dataset.pane = id;
        choice.append(icon(symbol), node("span", id === "developer" ? "Разработка" : title));
        choice.addEventListener("click", () => {
            if (state.settingsPane === id && !query()) return;
            state.settingsPane = id;
            state.settingsQuery = "";
            field.value = "";
            filter();
            content.scrollTop = 0;
        });
        buttons.append(choice);
        const pane = node("section", "", "settingsPane");
        pane.id = "settings-" + id;
        pane.dataset.pane = id;
        const line = node("div", "", "paneTitle");
        line.append(node("h2", title));
        if (action) line.append(action);
        pane.append(line);
        panes.insertBefore(pane, empty);
        return pane;
    }

    function filter() {
        const text = query();
        const ranges = [];
        const mark = (element) => {
            if (!text || !element) return;
            for (const piece of textPieces(element)) {
                const at = piece.data.toLowerCase().indexOf(text);
                if (at < 0) continue;
                const range = new Range();
                range.setStart(piece, at);
                range.setEnd(piece, at + text.length);
                ranges.push(range);
            }
        };
        let anyPane = false;
        for (const pane of panes.querySelectorAll(".settingsPane")) {
            const title = pane.querySelector(".paneTitle h2");
            const paneHit = Boolean(text) && title.textContent.toLowerCase().includes(text);
            let paneVisible = !text ? pane.dataset.pane === state.settingsPane : paneHit;
            if (paneHit) mark(title);
            for (const block of pane.querySelectorAll(":scope > .settingsBlock")) {
                const summary = block.querySelector(":scope > summary");
                const summaryHit = Boolean(text) && Boolean(summary?.textContent.toLowerCase().includes(text));
                if (summaryHit) mark(summary);
                let rowsShown = 0;
                for (const row of block.querySelectorAll(".settingsRow")) {
                    const words = row.querySelector(".rowText");
                    const rowHit = !text || paneHit || summaryHit || Boolean(words?.textContent.toLowerCase().includes(text));
                    row.hidden = !rowHit;
                    if (rowHit) rowsShown += 1;
                    if (text && rowHit) {
                        mark(row.querySelector(".rowTitle"));
                        mark(row.querySelector(".rowDesc"));
                    }
                }
                const blockVisible = !text || paneHit || summaryHit || rowsShown > 0;
                block.hidden = !blockVisible;
                if (block.localName === "details") {
                    block.dataset.searching = text ? "true" : "";
                    block.open = text ? blockVisible : opened.get(block.id) === true;
                }
                if (text && blockVisible) paneVisible = true;
            }
            pane.hidden = !paneVisible;
            if (paneVisible) anyPane = true;
        }
        for (const choice of buttons.querySelectorAll(".paneButton")) {
            const currentPane = !text && choice.dataset.pane === state.settingsPane;
            choice.classList.toggle("current", currentPane);
            if (currentPane) choice.setAttribute("aria-current", "true");
            else choice.removeAttribute("aria-current");
        }
        empty.hidden = anyPane;
        const highlights = globalThis.CSS?.highlights;
        if (highlights && typeof globalThis.Highlight === "function") {
            highlights.delete("match");
            if (ranges.length) highlights.set("match", new Highlight(...ranges));
        }
    }

    return { group, filter };
}

function textPieces(element) {
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    const pieces = [];
    for (let piece = walker.nextNode(); piece; piece = walker.nextNode()) pieces.push(piece);
    return pieces;
}

// A block of rows in a pane: collapsible with a label (remembering whether the user opened it), else plain.
export function card(pane, label, symbol, key) {
    if (!label) {
        const block = node("div", "", "card settingsBlock");
        pane.append(block);
        return block;
    }
    const block = node("details", "", "card disclosure settingsBlock");
    block.id = key;
    block.open = opened.get(key) === true;
    const summary = node("summary");
    summary.append(icon(symbol), node("span", label), icon("chevron-down"));
    block.append(summary);
    block.addEventListener("toggle", () => {
        if (block.dataset.searching !== "true") opened.set(key, block.open);
    });
    pane.append(block);
    return block;
}

function clickTarget(target) {
    if (!(target instanceof Element)) return null;
    if (target.closest(".settingsHeading")) return "heading";
    if (target.closest("#settings")) return "sidebar";
    return null;
}

let shortcutBound = false;

// now: the clock of the click counter (tests pass their own).
export function bindSettingsShortcut(now) {
    if (now) counter = settingsClicks(now);
    if (shortcutBound) return;
    shortcutBound = true;
    document.addEventListener("click", (event) => {
        if (!counter(clickTarget(event.target)) || state.page !== "settings") return;
        storeValue("developerSettings", "true");
        openPane("developer");
        toast("Открыты настройки разработчика");
    });
}

export function hideDeveloperSettings() {
    forget("developerSettings");
    openPane("launcher");
    toast("Настройки разработчика скрыты");
}
