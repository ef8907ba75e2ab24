import { $, content, icon, node } from "../core/dom.js";
import { clean, clock, num, stamp } from "../core/format.js";
import { post } from "../core/bridge.js";
import { pages } from "../core/navigation.js";
import { current } from "../core/select.js";
import { state } from "../core/state.js";
import { stored } from "../core/storage.js";
import { noteRowFocus, restoreRowFocus, windowed } from "../core/windowed.js";
import { isServerId } from "../domain/preferences.js";
import { noticeCount } from "./notifications.js";
import * as desktop from "./desktop.js";
import * as launch from "./launch.js";
import * as newsModule from "../screens/news.js";
import * as releases from "../screens/releases.js";
import * as serversModule from "../screens/servers.js";
import * as updatesModule from "../screens/updates.js";
import * as population from "../domain/population.js";
import * as profileScreen from "../screens/profile.js";
import * as settingsScreen from "../screens/settings.js";

const scrollMemory = new Map();
let paneScroll = 0;
let quickList = null;
let quickSelected;
const quickMemory = {};
let quickBuilt = { list: undefined, text: null, flags: null };

function animationsOn() {
    return !document.body.classList.contains("still");
}

function holdsList() {
    return Array.isArray(state.servers) && state.servers.length > 0;
}

export function navigate(target) {
    if (target === "settings") {
        state.settingsPane = "game";
        state.settingsQuery = "";
        if (state.page === "settings") content.scrollTop = 0;
    }
    if (target === state.page) {
        if (target !== "home") render();
        return;
    }
    scrollMemory.set(state.page, content.scrollTop);
    for (const mark of document.querySelectorAll(".movingMark")) mark.remove();
    const oldTop = $(state.page)?.getBoundingClientRect().top;

    state.settingsQuery = "";
    state.page = target;
    if (target === "updates" && (state.releases === null || state.releaseFailed)) {
        releases.checkUpdates();
    }
    if (target === "settings") post("system");
    state.choosing = target === "servers";
    state.serverFilter = "";
    state.favoritesOnly = false;
    state.slotsOnly = false;

    render();
    content.scrollTop = target === "settings" ? 0 : scrollMemory.get(target) ?? 0;
    desktop.animatePage();
    moveMarker(oldTop, $(target));
}

function moveMarker(oldTop, target) {
    if (!animationsOn() || !target || oldTop === undefined) return;
    const newTop = target.getBoundingClientRect().top;
    if (newTop === oldTop) return;
    const mark = node("span", "", "movingMark");
    target.append(mark);
    const run = mark.animate?.([{ transform: `translateY(${oldTop - newTop}px)` }, { transform: "translateY(0)" }], {
        duration: 210,
        easing: "ease-out",
    });
    if (run) run.finished.then(() => mark.remove(), () => mark.remove());
    else mark.remove();
}

function focusNote(selector) {
    const field = document.querySelector(selector);
    if (!field || document.activeElement !== field) return null;
    return { start: field.selectionStart, end: field.selectionEnd, direction: field.selectionDirection };
}

function refocus(selector, note) {
    if (!note) return;
    const field = document.querySelector(selector);
    if (!field) return;
    field.focus({ preventScroll: true });
    try {
        field.setSelectionRange(note.start, note.end, note.direction ?? "none");
    } catch {
        // Fields without a text selection keep only the focus.
    }
}

function drawFooterName() {
    const server = current();
    const name = $("name");
    const id = stored("server");
    const gone = isServerId(id) && holdsList() && !state.servers.some((item) => item?.id === id);
    if (server) name.textContent = String(server.name ?? "—");
    else name.textContent = gone ? "Недоступен" : "—";
    const select = $("select");
    select?.querySelector(".serverBadge")?.remove();
    const badge = server ? serversModule.serverBadge(server) : undefined;
    if (badge instanceof Node) select.prepend(badge);
    launch.launchStatus();
}

// Summed once per list the receiver stores, not at every render.
let total = { list: null, players: 0 };

function totalPlayers() {
    if (total.list !== state.servers) {
        const players = state.servers.reduce((sum, server) => sum + (Number.isFinite(Number(server?.players)) ? Number(server.players) : 0), 0);
        total = { list: state.servers, players };
    }
    return total.players;
}

function drawStatus() {
    const status = $("status");
    const listed = holdsList();
    status.classList.toggle("on", listed && !state.offline);
    const text = state.offline ? "Данные недоступны" : listed ? num(totalPlayers()) + " онлайн" : "Получаем данные…";
    if (status.textContent === text) return;
    status.textContent = text;
    if (listed && !state.offline) serversModule.counter(status, totalPlayers(), " онлайн");
    if (animationsOn()) status.animate?.([{ opacity: 0.3 }, { opacity: 1 }], { duration: 220 });
}

function drawServerTime() {
    const time = $("serverTime");
    const at = state.lastRefresh ? clock(new Date(state.lastRefresh)) : "";
    time.textContent = state.offline ? "Нет связи" : at;
    time.classList.toggle("lost", state.offline);
    time.dataset.tip = at ? "Последние данные в " + at : "Ожидание данных";
}

// Settings is a page button too, though it sits at the foot of the sidebar rather than in its nav.
function drawSidebar() {
    for (const id of pages) {
        const page = $(id);
        if (!page) continue;
        const active = id === state.page;
        page.classList.toggle("active", active);
        if (active) page.setAttribute("aria-current", "page");
        else page.removeAttribute("aria-current");
    }
}

function favoriteIds() {
    return [...state.favorites];
}

function quickOrder() {
    return [...state.servers].sort(population.byFavorite(state.favorites));
}

function markQuick(row) {
    const chosen = quickSelected !== undefined && row.dataset.id === String(quickSelected);
    row.classList.toggle("selected", chosen);
    row.setAttribute("aria-pressed", String(chosen));
}

function quickRow(server, before) {
    const row = node("button", "", "quick");
    row.type = "button";
    row.dataset.id = String(server.id ?? "");
    const badge = serversModule.serverBadge(server);
    if (badge instanceof Node) row.append(badge);
    if (state.favorites.has(server.id)) row.append(icon("star"));
    row.append(node("span", server.name ?? "", "quickName"));
    const live = !state.offline && server.online && Number.isFinite(Number(server.players));
    const players = node("span", live ? `${num(server.players)} / ${num(server.max)}` : "—", "quickPlayers");
    row.append(players);
    const bar = serversModule.track(server);
    if (bar instanceof Node) row.append(bar);
    row.addEventListener("click", () => serversModule.choose(server));
    if (live) {
        const old = before.counters.get(row.dataset.id);
        if (old !== undefined) players.dataset.count = old;
        serversModule.counter(players, Number(server.players), " / " + num(server.max));
    }
    markQuick(row);
    return row;
}

// Whether the quick-list key (the list, the offline mark and the favourites) changed since the list was built.
// The list's text is made only when the receiver stored another list, not at every render.
function quickKeyChanged() {
    const flags = JSON.stringify([state.offline, favoriteIds()]);
    if (quickBuilt.list === state.servers && quickBuilt.flags === flags) return false;
    const text = quickBuilt.list === state.servers ? quickBuilt.text : JSON.stringify(state.servers);
    const changed = text !== quickBuilt.text || flags !== quickBuilt.flags;
    quickBuilt = { list: state.servers, text, flags };
    return changed;
}

// Only the rows in view are in the page; the counters and bars of the rows shown before a change carry over.
function drawQuickList() {
    const list = $("short");
    quickSelected = current()?.id;
    if (quickKeyChanged()) {
        const before = { counters: new Map(), widths: new Map() };
        for (const row of list.querySelectorAll(".quick")) {
            const count = row.querySelector(".quickPlayers")?.dataset.count;
            if (count !== undefined) before.counters.set(row.dataset.id, count);
            const fill = row.querySelector(".track > *");
            if (fill) before.widths.set(row.dataset.id, fill.style.width);
        }
        const focus = noteRowFocus(list);
        const order = quickOrder();
        quickList?.destroy();
        quickList = windowed({
            host: list,
            count: order.length,
            make: (i) => quickRow(order[i], before),
            keyOf: (i) => String(order[i].id ?? ""),
            memory: quickMemory,
        });
        if (state.page === "home" && animationsOn()) {
            for (const row of list.querySelectorAll(".quick")) {
                const fill = row.querySelector(".track > *");
                const old = before.widths.get(row.dataset.id);
                if (fill && old !== undefined && old !== fill.style.width) {
                    fill.animate?.([{ width: old }, { width: fill.style.width }], { duration: 380, easing: "ease-out" });
                }
            }
        }
        // Rows drawn later, on scrolling, have no earlier value to count from.
        before.counters.clear();
        before.widths.clear();
        restoreRowFocus(list, focus);
    }
    for (const row of list.querySelectorAll(".quick")) markQuick(row);
}

function drawLatest() {
    const latest = $("latest");
    const articles = updatesModule.gameArticles();
    const entry = Array.isArray(articles) ? articles[0] : undefined;
    if (!entry) {
        latest.hidden = true;
        latest.replaceChildren();
        latest.onclick = null;
        return;
    }
    latest.hidden = false;
    const kind = Array.isArray(entry.lines) ? "Dev Blog · " : "Новости · ";
    const changes = Number(entry.count);
    latest.replaceChildren(
        node("small", kind + stamp(entry.date)),
        node("strong", clean(entry.title), "lastPatch"),
        node("span", Number.isInteger(changes) && changes > 0 ? changes + " изм." : "История обновлений"),
        icon("arrow-right"),
    );
    latest.onclick = () => {
        state.archiveYear = "";
        state.archivePage = 0;
        state.updatesTab = "game";
        if (Array.isArray(entry.lines)) state.expanded.set(String(entry.id), true);
        navigate("updates");
    };
}

function keepPane() {
    if (state.page === "home") {
        const headline = content.querySelector("[data-feed-key]");
        return Boolean(headline && headline.dataset.feedKey === newsModule.feedKey());
    }
    if (state.page === "news") return Boolean(content.childElementCount && newsModule.sameReader());
    return false;
}

const builders = {
    settings: () => settingsScreen.showSettings(),
    profile: () => profileScreen.showProfile(),
    updates: () => updatesModule.showUpdates(),
    servers: () => serversModule.showServers(),
    home: () => newsModule.homepage(),
    news: () => newsModule.showNews(),
};

// The news reader keeps its place too when a refresh brings another list (navigating sets the page's own).
function keepsOffset(page) {
    return page !== "home";
}

function buildPane(notes) {
    const rowFocus = noteRowFocus(content);
    content.replaceChildren();
    const page = state.choosing ? "servers" : state.page;
    (builders[page] ?? builders.home)();
    if (page === "settings") refocus("#content input[type=search]", notes.settingsSearch);
    if (page === "servers") refocus("#content input[type=search]", notes.serverSearch);
    if (keepsOffset(page)) content.scrollTop = paneScroll;
    // A control in a long list's row (a star, a story) keeps the focus when the list is built again.
    restoreRowFocus(content, rowFocus);
}

export function render(chromeOnly = false) {
    globalThis.CSS?.highlights?.delete("match");
    const notes = {
        serverSearch: state.page === "servers" || state.choosing ? focusNote("#content input[type=search]") : null,
        settingsSearch: state.page === "settings" ? focusNote("#content input[type=search]") : null,
    };
    noticeCount();
    drawFooterName();
    drawStatus();
    drawServerTime();
    drawSidebar();
    drawQuickList();
    if (chromeOnly === true) return;

    // Only a pane other than home and news gets its offset back; reading it for those would lay the whole page
    // out in the middle of drawing it (at the first render, before anything is shown).
    paneScroll = keepsOffset(state.choosing ? "servers" : state.page) ? content.scrollTop : 0;
    newsModule.rememberStrip();
    content.onscroll = null;
    document.querySelector("main")?.classList.toggle("wide", state.page !== "home");
    drawLatest();
    // The quick list's summary column shows only on home; its rows follow at once, not a frame later.
    if (!keepPane()) buildPane(notes);
    quickList?.update();
}
