import { $, button, dialog, icon, node, popup, closePopup, toast } from "../core/dom.js";
import { clean, longDate, readDate, shortDay } from "../core/format.js";
import { navigate } from "../core/navigation.js";
import { post } from "../core/bridge.js";
import { state } from "../core/state.js";
import { stored, storedArray, storeArray } from "../core/storage.js";
import { recordFailure } from "../domain/feed.js";
import * as diagnostics from "../screens/diagnostics.js";
import * as newsModule from "../screens/news.js";
import * as releases from "../screens/releases.js";
import * as remedies from "../domain/remedies.js";

const iconNames = {
    home: "house",
    news: "newspaper",
    changes: "scroll-text",
    person: "user",
    gear: "settings",
    chat: "users",
    server: "server",
    refresh: "refresh-cw",
};
const windowIcons = { min: "minus", max: "square", close: "x" };

const typeLines = { bell: "Серверы", download: "Лаунчер", newspaper: "Новости" };
const failureSources = new Set(["install", "launch", "timeout", "close"]);
const readLimit = 100;

let tray = null;
let bell = null;
let unreadOnly = false;

function readMarks() {
    return new Set(storedArray("readItems").filter((id) => typeof id === "string"));
}

function markRead(ids) {
    const marks = readMarks();
    for (const id of ids) {
        marks.delete(id);
        marks.add(id);
    }
    storeArray("readItems", [...marks].slice(-readLimit));
    noticeCount();
}

function trayOpen() {
    return Boolean(tray && !tray.hidden);
}

function closeTray() {
    if (!tray) return;
    tray.hidden = true;
    bell.setAttribute("aria-expanded", "false");
}

function openTray() {
    unreadOnly = false;
    tray.hidden = false;
    bell.setAttribute("aria-expanded", "true");
    noticeCount();
}

export function readyIcons() {
    for (const holder of document.querySelectorAll("[data-icon]")) {
        const name = holder.dataset.icon;
        holder.replaceWith(icon(iconNames[name] ?? name));
    }
    for (const link of document.querySelectorAll("aside .links button")) link.append(icon("external-link"));
    for (const [go, name] of Object.entries(windowIcons)) {
        document.querySelector(`header [data-go="${go}"]`)?.replaceChildren(icon(name));
    }
    $("dismiss")?.replaceChildren(icon("x"));

    bell = $("notices");
    tray = node("section", "", "notices");
    tray.id = "noticeTray";
    tray.hidden = true;
    document.body.append(tray);
    bell.setAttribute("aria-controls", tray.id);
    bell.setAttribute("aria-expanded", "false");
    bell.addEventListener("click", () => (trayOpen() ? closeTray() : openTray()));
    document.addEventListener("pointerdown", (event) => {
        if (trayOpen() && !tray.contains(event.target) && !bell.contains(event.target)) closeTray();
    });
    // Caught in the capture phase so that Escape closes only the tray, not the page behind it.
    window.addEventListener(
        "keydown",
        (event) => {
            if (event.key !== "Escape" || !trayOpen()) return;
            event.preventDefault();
            event.stopImmediatePropagation();
            closeTray();
            bell.focus();
        },
        true,
    );
    window.addEventListener("resize", () => {
        if (trayOpen()) noticeCount();
    });
}

function releaseDate(version) {
    const release = Array.isArray(state.releases) ? state.releases.find((item) => item?.tag === "v" + version) : null;
    return typeof release?.date === "string" ? release.date : undefined;
}

function versionEntry() {
    if (!state.version) return null;
    if (state.availableVersion) {
        const version = state.availableVersion;
        return {
            id: "new" + version,
            title: "Доступна версия " + version,
            desc: "Скачать с GitHub и перезапустить",
            date: releaseDate(version),
            kind: "download",
            open: () => $("updateNow")?.click(),
        };
    }
    const version = state.version;
    const release = Array.isArray(state.releases) ? state.releases.find((item) => item?.tag === "v" + version) : null;
    const body = typeof release?.body === "string" ? release.body.split("\n")[0].trim() : "";
    return {
        id: "installed" + version,
        title: "Установлена версия " + version,
        desc: body || undefined,
        date: releaseDate(version),
        kind: "download",
        open: () => {
            state.updatesTab = "launcher";
            navigate("updates");
        },
    };
}

function newsEntries() {
    const news = Array.isArray(state.projectNews) && state.projectNews.length ? state.projectNews : state.news;
    if (!Array.isArray(news)) return [];
    return news.slice(0, 3).map((article) => ({
        id: String(article?.id ?? ""),
        title: clean(article?.title),
        date: typeof article?.date === "string" ? article.date : undefined,
        kind: "newspaper",
        open: () => newsModule.openArticle(article),
    }));
}

function entries() {
    const list = [];
    for (const failure of storedArray("failures")) {
        if (!failure || typeof failure !== "object" || !failure.desc) continue;
        list.push({
            id: String(failure.id ?? ""),
            title: String(failure.title ?? ""),
            date: typeof failure.date === "string" ? failure.date : undefined,
            kind: "circle-alert",
            desc: String(failure.desc),
            count: failure.count,
            source: typeof failure.source === "string" ? failure.source : "",
            open: () => showFailure(String(failure.desc), failure.source ?? ""),
        });
    }
    const version = versionEntry();
    if (version) list.push(version);
    list.push(...newsEntries());
    for (const alert of storedArray("slotAlerts")) {
        if (!alert || typeof alert !== "object") continue;
        list.push({
            id: String(alert.id ?? ""),
            title: String(alert.title ?? ""),
            date: typeof alert.date === "string" ? alert.date : undefined,
            desc: typeof alert.desc === "string" ? alert.desc : undefined,
            kind: "bell",
            open: () => navigate("servers"),
        });
    }
    return list;
}

// A date text with a space between date and time is read with "T" in its place.
function entryTime(entry) {
    if (!entry.date) return NaN;
    return readDate(entry.date.replace(" ", "T")).getTime();
}

function sameDay(a, b) {
    return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

export function age(time, now = Date.now()) {
    const minutes = Math.floor((now - time) / 60000);
    if (minutes < 1) return "только что";
    if (minutes < 60) return minutes + " мин назад";
    const hours = Math.floor(minutes / 60);
    if (hours < 24) return hours + " ч назад";
    return shortDay(new Date(time));
}

function focusKey() {
    const focused = document.activeElement;
    return tray.contains(focused) ? focused.dataset.key : undefined;
}

function buildTray(list, unread) {
    const now = Date.now();
    const count = unread.size;
    const scroll = tray.querySelector(".noticeList")?.scrollTop ?? 0;
    const focused = focusKey();

    const bellBox = bell.getBoundingClientRect();
    const header = document.querySelector("header")?.getBoundingClientRect();
    tray.style.right = Math.max(8, window.innerWidth - bellBox.right) + "px";
    tray.style.top = (header ? header.bottom : bellBox.bottom) + "px";

    const readAll = button("Прочитать все", () => markRead(list.map((entry) => entry.id)), "readAll");
    readAll.dataset.key = "readAll";
    readAll.disabled = count === 0;
    const head = node("div", "", "noticeHead");
    head.append(node("h3", "Уведомления"), readAll);

    const filters = node("div", "", "segments noticeFilter");
    filters.setAttribute("role", "group");
    for (const [key, label] of [
        ["all", "Все"],
        ["unread", "Непрочитанные · " + count],
    ]) {
        const choice = button(label, () => {
            unreadOnly = key === "unread";
            const listBox = tray.querySelector(".noticeList");
            if (listBox) listBox.scrollTop = 0;
            noticeCount();
        });
        choice.dataset.key = "filter-" + key;
        const pressed = unreadOnly === (key === "unread");
        choice.classList.toggle("chosen", pressed);
        choice.setAttribute("aria-pressed", String(pressed));
        filters.append(choice);
    }

    const shown = list
        .filter((entry) => !unreadOnly || unread.has(entry.id))
        .map((entry) => ({ entry, time: entryTime(entry) }))
        .sort((a, b) => (Number.isNaN(b.time) ? -Infinity : b.time) - (Number.isNaN(a.time) ? -Infinity : a.time));

    const box = node("div", "", "noticeList");
    let lastDay = null;
    const today = new Date(now);
    for (const { entry, time } of shown) {
        const day = Number.isNaN(time) ? today : new Date(time);
        if (!lastDay || !sameDay(day, lastDay)) {
            box.append(node("h4", sameDay(day, today) ? "Сегодня" : longDate(day), "noticeDay"));
            lastDay = day;
        }
        box.append(noticeButton(entry, time, unread.has(entry.id), now));
    }
    if (!shown.length) box.append(node("p", unreadOnly ? "Все уведомления прочитаны" : "Пока нет уведомлений", "noticeEmpty"));

    tray.replaceChildren(head, filters, box);
    box.scrollTop = scroll;
    if (focused !== undefined) {
        const again = [...tray.querySelectorAll("button")].find((item) => item.dataset.key === focused);
        (again ?? filters.querySelector(".chosen"))?.focus();
    }
}

function noticeButton(entry, time, isUnread, now) {
    const failureEntry = entry.kind === "circle-alert";
    const item = node("button", "", "notice");
    item.type = "button";
    item.dataset.key = "entry-" + entry.id;
    item.classList.toggle("unread", isUnread);
    item.classList.toggle("noticeError", failureEntry);
    const count = Number.isInteger(entry.count) ? entry.count : 1;
    const type = (failureEntry ? "Ошибки" : typeLines[entry.kind] ?? "") + (count > 1 ? " · ×" + count : "");
    const text = node("span", "", "noticeText");
    const title = node("strong", entry.title, "noticeTitle");
    title.title = entry.title;
    text.append(node("small", type, "noticeType"), title);
    if (entry.desc) text.append(node("span", entry.desc, "noticeDesc"));
    item.append(icon(entry.kind), text);
    if (!Number.isNaN(time)) item.append(node("time", age(time, now), "noticeAge"));
    item.addEventListener("click", () => {
        markRead([entry.id]);
        closeTray();
        entry.open?.();
    });
    return item;
}

export function noticeCount() {
    const marks = readMarks();
    const list = entries();
    const unread = new Set(list.filter((entry) => !marks.has(entry.id)).map((entry) => entry.id));
    const badge = $("badge");
    if (badge) badge.textContent = unread.size === 0 || stored("alerts") === "false" ? "" : String(unread.size);
    if (!trayOpen()) return;
    buildTray(list, unread);
}

// The remedy for a failure: [code, title, advice, button label, action]; a failure the table does not know is
// still shown, with its message and no advice.
function remedyFor(message, source) {
    const found = remedies.remedy(message, source);
    if (Array.isArray(found) && found.length >= 5) return found.map((part) => String(part ?? ""));
    return ["", "Ошибка", "", "Закрыть", "close"];
}

export function showFailure(message, source = "") {
    const [code, title, advice, label, action] = remedyFor(message, source);
    const items = [];
    if (code) items.push(node("p", "Диагностика · " + code, "failureCode"));
    const line = node("p", "", "pcAdvice");
    line.append(icon("circle-alert"), node("span", message));
    items.push(line);
    if (advice) items.push(node("p", advice));
    items.push(
        button(label, () => {
            closePopup();
            if (action === "settings") navigate("settings");
            else if (action === "history") releases.checkUpdates(true);
            else if (action !== "close") post(action);
        }),
    );
    items.push(
        button("Посмотреть и скопировать отчёт", () => {
            closePopup();
            diagnostics.showJournal();
        }),
    );
    popup(title, items);
}

export function failure(message, source = "", eventId = undefined) {
    const text = String(message ?? "");
    const [code, title] = remedyFor(text, source);
    diagnostics.journal(code, text, eventId);
    const entry = {
        id: "err-" + crypto.randomUUID(),
        date: new Date().toISOString(),
        title: code ? code + " · " + title : title,
        source: source || "",
        desc: text,
        kind: "circle-alert",
    };
    storeArray("failures", recordFailure(storedArray("failures"), entry));
    noticeCount();
    toast(code ? code + " · " + text : text);
    if (!dialog.open && !state.inTray && failureSources.has(source)) showFailure(text, source);
}
