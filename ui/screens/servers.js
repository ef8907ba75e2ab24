// The server chooser, and the server pieces other pages use: the badge, the occupancy bar, the animated counter,
// selection, the ping probe and `collect`, which the receiver calls with every new list.
import { post } from "../core/bridge.js";
import { $, button, content, icon, node, segments, toast } from "../core/dom.js";
import { num } from "../core/format.js";
import { hosts } from "../core/hosts.js";
import { navigate, render, toggle } from "../core/navigation.js";
import { current } from "../core/select.js";
import { state } from "../core/state.js";
import { stored, storeArray, storeValue } from "../core/storage.js";
import { windowed } from "../core/windowed.js";
import { byFavorite, changeAgainst, occupancy, sample, trendRows } from "../domain/population.js";
import { pingSummary } from "../domain/serverInsights.js";
import { grip } from "./reorder.js";
import { serverMarks } from "./serverMarks.js";
import * as launch from "../shell/launch.js";
import * as serverHistory from "./serverHistory.js";
import * as slotWatch from "./slotWatch.js";

const svgNs = "http://www.w3.org/2000/svg";
// A reply older than this says little about the connection now.
const pingFreshFor = 90000;
// One probe per half minute at most; the desktop shell's timer asks every 30 s.
const probeEvery = 29000;
const countFor = 320;

let ordering = "favorites";
let lastProbe = -Infinity;
const counting = new WeakMap();
// The table's measured row height, kept across rebuilds so a restored scroll offset lands on the same rows.
const rowMemory = {};
let rowsWindow = null;
let byId = { list: null, map: new Map() };
let samples = { text: null, rows: [] };

// The stored local samples, parsed again only when their text changed (the list that wrote them last keeps
// them); a list of tens of thousands of servers stores megabytes.
function storedSamples() {
    const text = stored("population");
    if (text !== samples.text) {
        let rows = [];
        try {
            const value = JSON.parse(text || "[]");
            if (Array.isArray(value)) rows = value;
        } catch {
            // A damaged value reads as no samples.
        }
        samples = { text, rows };
    }
    return samples.rows;
}

const escapeHost = (host) => host.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const iconPattern = new RegExp("^https://" + escapeHost(hosts.site) + "/sidico/[0-9]+\\.png(?:\\?v=[0-9]+)?$");

function animationsOn() {
    return !document.body.classList.contains("still");
}

function holdsList() {
    return Array.isArray(state.servers) && state.servers.length > 0;
}

function finiteNumber(value) {
    return typeof value === "number" && Number.isFinite(value);
}

function markDrawing(markup) {
    const parsed = new DOMParser().parseFromString(
        `<svg xmlns="${svgNs}" viewBox="0 0 32 32">${markup}</svg>`,
        "image/svg+xml",
    );
    const root = parsed.documentElement;
    if (root.localName !== "svg" || root.namespaceURI !== svgNs) return null;
    return document.importNode(root, true);
}

export function serverBadge(item) {
    const badge = node("span", "", "serverBadge");
    badge.setAttribute("aria-hidden", "true");
    const name = String(item?.name ?? "");
    badge.textContent = Array.from(name.trim())[0] ?? "?";
    const key = name.toLowerCase();
    const mark = Object.hasOwn(serverMarks, key) ? markDrawing(serverMarks[key]) : null;
    if (mark) {
        badge.classList.add("marked");
        badge.replaceChildren(mark);
        return badge;
    }
    if (typeof item?.icon === "string" && iconPattern.test(item.icon)) {
        const image = new Image();
        image.referrerPolicy = "no-referrer";
        image.alt = "";
        image.decoding = "async";
        image.addEventListener("load", () => badge.replaceChildren(image), { once: true });
        image.src = item.icon;
    }
    return badge;
}

export function track(item) {
    const bar = node("span", "", "track");
    const fill = node("span");
    let percent = 0;
    if (!state.offline && item?.online === true) {
        const value = (Number(item.players) / Math.max(1, Number(item.max) || 0)) * 100;
        percent = Number.isFinite(value) ? Math.max(0, Math.min(100, value)) : 0;
    }
    fill.style.width = percent + "%";
    bar.classList.toggle("high", percent >= 80);
    bar.append(fill);
    return bar;
}

export function counter(el, value, suffix = " онлайн") {
    if (!(el instanceof Element)) return;
    const before = el.dataset.count;
    const old = before === undefined || before === "" ? NaN : Number(before);
    el.dataset.count = String(value);
    const token = {};
    counting.set(el, token);
    if (!Number.isFinite(old) || old === value || !finiteNumber(value)) return;
    if (!animationsOn() || state.inTray || document.visibilityState !== "visible") return;
    let start = null;
    const step = (time) => {
        if (counting.get(el) !== token || state.offline) return;
        start ??= time;
        const t = Math.min(1, (time - start) / countFor);
        const shown = value - (value - old) * (1 - t) ** 3;
        el.textContent = num(Math.round(shown)) + suffix;
        if (t < 1) requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
}

export function choose(item) {
    if (state.pendingServer) {
        toast("Идёт запуск " + state.pendingServer);
        return;
    }
    state.retry = false;
    if (typeof item?.id === "string") storeValue("server", item.id);
    launch.refreshPing();
    if (state.page === "home" && !state.choosing) render(true);
    else navigate("home");
}

function pingWanted() {
    return ordering === "ping" || stored("ping") === "true";
}

// The ping shown for a server, or null.
function shownPing(item) {
    if (state.offline || item?.online !== true) return null;
    const ms = state.timings[item.id];
    const at = state.measuredAt[item.id];
    if (!finiteNumber(ms) || !finiteNumber(at) || Date.now() - at >= pingFreshFor) return null;
    return ms;
}

function fillPing(cell, item) {
    const ms = shownPing(item);
    cell.classList.remove("good", "warn", "bad", "neutral");
    if (ms === null) {
        cell.textContent = "—";
        cell.classList.add("neutral");
    } else {
        cell.textContent = num(ms) + " мс";
        cell.classList.add(ms < 70 ? "good" : ms < 140 ? "warn" : "bad");
    }
    cell.dataset.tip = pingSummary(item.id);
    const at = state.measuredAt[item.id];
    if (finiteNumber(at)) cell.dataset.measured = String(at);
    else delete cell.dataset.measured;
}

// The first listed server of an id; built once per list, since every ping answer asks.
function serverOf(id) {
    if (byId.list !== state.servers) {
        const map = new Map();
        for (const server of Array.isArray(state.servers) ? state.servers : []) {
            if (server && typeof server === "object" && !map.has(server.id)) map.set(server.id, server);
        }
        byId = { list: state.servers, map };
    }
    return byId.map.get(id);
}

export function displayLatency(id) {
    const item = serverOf(id);
    if (!item) return;
    for (const cell of content.querySelectorAll(".serverTable .ping")) {
        if (cell.dataset.id === id) fillPing(cell, item);
    }
}

function serversShown() {
    return state.page === "servers" || state.choosing;
}

export function probe() {
    if (!pingWanted() || state.inTray || !serversShown() || !holdsList() || state.offline) return;
    const now = Date.now();
    if (now - lastProbe < probeEvery) return;
    lastProbe = now;
    const asked = state.servers.filter((item) => item?.online === true && typeof item.id === "string");
    Promise.all(asked.map((item) => post("ping:" + item.id))).then(() => {
        if (serversShown() && ordering === "ping") render();
    });
}

// A damaged storage or a failing watch must not cost the receiver its list.
export function collect(list) {
    try {
        const rows = sample(storedSamples(), list, Date.now());
        const text = JSON.stringify(rows);
        if (storeValue("population", text)) samples = { text, rows };
    } catch {
        // The sample is lost; the list still goes on.
    }
    try {
        slotWatch.checkSlots(list);
    } catch {
        // The watch checks again with the next list.
    }
}

function live(item) {
    return !state.offline && item?.online === true;
}

function freeNow(item) {
    return live(item) && Number(item.max) > 0 && Number(item.players) < Number(item.max);
}

function matcher() {
    const query = state.serverFilter.trim().toLowerCase();
    return (item) => {
        if (state.slotsOnly && !freeNow(item)) return false;
        if (state.favoritesOnly && !state.favorites.has(item.id)) return false;
        return !query || String(item.name ?? "").toLowerCase().includes(query);
    };
}

function ordered(list) {
    const rows = [...list];
    if (ordering === "online") {
        const players = (item) => (finiteNumber(item.players) ? item.players : -Infinity);
        return rows.sort((a, b) => (players(a) === players(b) ? 0 : players(b) > players(a) ? 1 : -1));
    }
    if (ordering === "ping") {
        const ping = (item) => shownPing(item) ?? Infinity;
        return rows.sort((a, b) => (ping(a) === ping(b) ? 0 : ping(a) < ping(b) ? -1 : 1));
    }
    // Favourites first in their stored order, the rest in list order: what a stable sort by favourite rank
    // gives, without sorting tens of thousands of rows that all rank alike.
    const favourites = rows.filter((item) => state.favorites.has(item.id)).sort(byFavorite(state.favorites));
    return favourites.concat(rows.filter((item) => !state.favorites.has(item.id)));
}

// The table's order, kept while the list, the ordering and the favourites stay (each is replaced, never changed
// in place); by ping it follows the pings as they come, so it is worked out at every build.
let orderMemo = { list: null, ordering: null, favorites: null, rows: [] };

function tableOrder() {
    if (!holdsList()) return [];
    const memo = orderMemo;
    if (ordering !== "ping" && memo.list === state.servers && memo.ordering === ordering && memo.favorites === state.favorites) {
        return memo.rows;
    }
    const rows = ordered(state.servers.filter((item) => item && typeof item === "object"));
    orderMemo = { list: state.servers, ordering, favorites: state.favorites, rows };
    return rows;
}

// The 15-minute changes, worked out for a server only when its row is drawn; whether any server has one (the
// column exists only then) stops at the first. The last listed entry of an id gives its players.
function trendLookup() {
    const near = !state.offline && holdsList() ? trendRows(storedSamples(), Date.now()) : [];
    if (!near.length) return { any: false, get: () => undefined };
    const players = new Map();
    for (const item of state.servers) if (item?.online === true) players.set(item.id, item.players);
    const known = new Map();
    const get = (id) => {
        if (!players.has(id)) return undefined;
        if (!known.has(id)) known.set(id, changeAgainst(near, id, players.get(id)));
        return known.get(id) ?? undefined;
    };
    let any = false;
    for (const id of players.keys()) {
        if (get(id) !== undefined) {
            any = true;
            break;
        }
    }
    return { any, get };
}

function playersCell(item) {
    const cell = node("span", "", "players");
    if (!live(item)) {
        cell.textContent = state.offline ? "—" : "Недоступен";
        return cell;
    }
    cell.append(node("strong", num(item.players)));
    const max = Number(item.max);
    if (max > 0) {
        const load = occupancy(item);
        cell.append(node("span", " / " + num(max), "capacity"));
        if (load) {
            const text = Number(item.players) > max ? ">100%" : load.percent + "%";
            cell.append(node("span", text, "percent " + load.level));
            const bar = node("span", "", "load " + load.level);
            const fill = node("span");
            fill.style.width = Math.min(100, load.percent) + "%";
            bar.append(fill);
            cell.append(bar);
        }
    }
    return cell;
}

function freeCell(item, redraw) {
    const cell = node("span", "", "slots");
    const load = live(item) ? occupancy(item) : null;
    const watched = slotWatch.watching(item.id) === true;
    if (watched || load) {
        const control = slotWatch.watchButton(item, redraw, load ?? undefined);
        if (control instanceof Node) {
            cell.append(control);
            return cell;
        }
    }
    cell.textContent = load ? num(load.remaining) : "—";
    return cell;
}

function trendCell(change) {
    const cell = node("span", "", "trend");
    if (change === undefined) {
        cell.textContent = "—";
        cell.dataset.tip = "Нет данных для сравнения";
        return cell;
    }
    cell.dataset.tip = "Изменение онлайна за 15 минут";
    if (change === 0) cell.textContent = "Без изменений";
    else {
        cell.textContent = (change > 0 ? "+" : "\u2212") + num(Math.abs(change));
        cell.classList.add(change > 0 ? "good" : "warn");
    }
    return cell;
}

function star(item) {
    const favourite = state.favorites.has(item.id);
    const control = button(icon("star"), () => {
        const next = [...state.favorites];
        if (favourite) next.splice(next.indexOf(item.id), 1);
        else next.push(item.id);
        state.favorites = new Set(next);
        storeArray("favorites", next);
        render();
    }, "star");
    control.setAttribute("aria-pressed", String(favourite));
    control.setAttribute("aria-label", favourite ? "Убрать из избранного" : "В избранное");
    control.dataset.tip = favourite ? "Убрать из избранного" : "В избранное";
    return control;
}

function row(item, columns, list, selectedId) {
    const selected = selectedId === item.id;
    const line = node("div", "", "row" + (selected ? " selected" : ""));
    line.dataset.id = String(item.id ?? "");
    if (state.favorites.has(item.id)) line.dataset.favorite = "true";
    const pick = button("", () => choose(item), "pick");
    pick.setAttribute("aria-pressed", String(selected));
    pick.setAttribute("aria-label", String(item.name ?? ""));
    const name = node("span", "", "name");
    name.append(serverBadge(item), node("span", String(item.name ?? ""), "title"));
    line.append(pick, name, playersCell(item), freeCell(item, columns.redraw));
    if (columns.trends.any) line.append(trendCell(columns.trends.get(item.id)));
    if (columns.ping) {
        const cell = node("span", "", "ping");
        cell.dataset.id = String(item.id ?? "");
        fillPing(cell, item);
        line.append(cell);
    }
    const actions = node("span", "", "actions");
    const history = serverHistory.historyButton(item);
    if (history instanceof Node) actions.append(history);
    actions.append(star(item));
    line.append(actions);
    if (ordering === "favorites" && state.favorites.size > 1 && state.favorites.has(item.id)) {
        const handle = grip(item, line, list);
        if (handle instanceof Node) name.prepend(handle);
    }
    return line;
}

function notice(table, heads, list) {
    heads.hidden = true;
    table.classList.add("empty");
    const box = node("div", "", "serverNotice");
    if (!holdsList() || (state.slotsOnly && state.offline)) {
        box.append(node("p", "Нет свежих данных о серверах"), button("Повторить", () => post("refresh")));
    } else {
        box.append(
            node("p", "Нет подходящих серверов"),
            button("Сбросить фильтры", () => {
                state.serverFilter = "";
                state.slotsOnly = false;
                state.favoritesOnly = false;
                render();
                content.querySelector(".serverTools input[type=search]")?.focus();
            }),
        );
    }
    list.append(box);
}

// Only the rows in view are in the page (a list may hold tens of thousands); the order is worked out once per
// page, and a search keystroke or a filter only filters it again.
function drawRows(box, heads, list, columns) {
    rowsWindow?.destroy();
    rowsWindow = null;
    list.replaceChildren();
    box.classList.remove("empty");
    heads.hidden = false;
    columns.order ??= tableOrder();
    const shown = columns.order.filter(matcher());
    if (!shown.length) {
        notice(box, heads, list);
        return;
    }
    const selected = current()?.id;
    rowsWindow = windowed({
        host: list,
        count: shown.length,
        make: (i) => row(shown[i], columns, list, selected),
        keyOf: (i) => String(shown[i].id ?? ""),
        memory: rowMemory,
    });
}

function filterButton(label, on, toggleOn, className, id) {
    const control = button(label, null, className);
    if (id) control.id = id;
    control.setAttribute("aria-pressed", String(on()));
    control.addEventListener("click", () => {
        toggleOn();
        control.setAttribute("aria-pressed", String(on()));
        control.classList.toggle("chosen", on());
    });
    control.classList.toggle("chosen", on());
    return control;
}

export function showServers() {
    const columns = { trends: trendLookup(), ping: pingWanted() };
    const page = node("div", "", "serversPage");

    const head = node("div", "", "serverHead");
    const title = node("div", "", "serverTitle");
    title.append(node("h2", "Выбор сервера"));
    const updated = serverHistory.lastSuccess();
    if (typeof updated === "string" && updated) title.append(node("small", updated, "lastSuccess"));
    const refresh = button(icon("refresh-cw"), () => $("refresh")?.click(), "tool refreshList");
    refresh.setAttribute("aria-label", "Обновить список серверов");
    refresh.dataset.tip = "Обновить список серверов";
    const back = button("Назад", () => toggle(false), "tool back");
    back.append(node("kbd", "Esc"));
    head.append(title, refresh, back);

    const tools = node("div", "", "serverTools");
    const search = document.createElement("input");
    search.type = "search";
    search.placeholder = "Поиск сервера";
    search.setAttribute("aria-label", "Поиск сервера");
    search.value = state.serverFilter;
    const sorting = segments({ favorites: "По умолчанию", online: "По онлайну", ping: "По пингу" }, ordering, (key) => {
        if (key === ordering) return;
        ordering = key;
        render();
    });
    sorting.setAttribute("aria-label", "Сортировка серверов");
    sorting.firstElementChild.dataset.tip = "Избранные сверху";

    const table = node("div", "", "serverTable");
    table.classList.toggle("withTrend", columns.trends.any);
    table.classList.toggle("withPing", columns.ping);
    const heads = node("div", "", "heads");
    const names = ["Сервер", "Онлайн", "Свободно"];
    if (columns.trends.any) names.push("За 15 мин");
    if (columns.ping) names.push("Пинг");
    names.push("График");
    heads.append(...names.map((text) => node("span", text)));
    const list = node("div", "", "rows");
    const redraw = () => drawRows(table, heads, list, columns);
    columns.redraw = redraw;

    search.addEventListener("input", () => {
        state.serverFilter = search.value;
        redraw();
    });
    const slots = filterButton("Есть места", () => state.slotsOnly, () => {
        state.slotsOnly = !state.slotsOnly;
        redraw();
    }, "tool availableSlots");
    const favourites = filterButton("Избранное", () => state.favoritesOnly, () => {
        state.favoritesOnly = !state.favoritesOnly;
        redraw();
    }, "tool favoritesOnly", "favorites");
    const searchBox = node("label", "", "serverSearch");
    searchBox.append(icon("search"), search);
    tools.append(searchBox, sorting, slots, favourites);

    table.append(heads, list);
    page.append(head, tools, table);
    content.append(page);
    redraw();
    probe();
}
