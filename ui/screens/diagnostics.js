// The computer card (assessment of the PC against the chosen edition), the diagnostic journal, the version history
// and the service check. Everything here is page-side; the figures come from the core's hardware summary.
import { post } from "../core/bridge.js";
import { button, dialog, icon, node, popup } from "../core/dom.js";
import { clock, num } from "../core/format.js";
import { flags } from "../core/host.js";
import { selectedGame } from "../core/select.js";
import { state } from "../core/state.js";
import { forget, storeArray, storedArray } from "../core/storage.js";
import { assess } from "../domain/hardware.js";
import * as releases from "./releases.js";
import * as updateHistory from "../domain/updateHistory.js";

export { assess } from "../domain/hardware.js";
export { remedy } from "../domain/remedies.js";

const journalKey = "journal";
const journalLimit = 40;
const messageLimit = 350;
// A failure that repeats within a minute without its own report is one entry.
const repeatWindow = 60000;
const versionsKey = "localVersions";
const versionsLimit = 30;
const versionPattern = /^\d+\.\d+\.\d+$/;
// Long enough for a slow release check; a probe that has not answered by then has failed.
const serviceTimeout = 20000;

const verdicts = {
    0: "Ниже минимальных требований",
    1: "ПК соответствует минимальным требованиям",
    2: "ПК соответствует рекомендуемым требованиям",
};
const gradeNames = { 0: "Ниже минимума", 1: "Минимум", 2: "Рекоменд." };

const pad = (n) => String(n).padStart(2, "0");

// "05.03.2026, 09:05" in local time, written the same in every engine.
function dateTime(ms) {
    const date = new Date(ms);
    if (Number.isNaN(date.getTime())) return "";
    return `${pad(date.getDate())}.${pad(date.getMonth() + 1)}.${date.getFullYear()}, ${clock(date)}`;
}

// A drive letter, ":", a slash or backslash and the rest of the line; the core shows host paths in drive form too.
export function scrubPaths(text) {
    return String(text).replace(/[A-Za-z]:[\\/][^\n]*/g, "[локальный путь]");
}

function readJournal() {
    return storedArray(journalKey).filter(
        (entry) => entry && typeof entry === "object" && Number.isFinite(entry.at) && typeof entry.message === "string",
    );
}

export function journal(area, message, eventId, now = Date.now()) {
    const text = String(message ?? "");
    const entries = readJournal();
    const newest = entries[0];
    if (!eventId && newest && newest.message === text.slice(0, messageLimit) && now - newest.at < repeatWindow) return;
    const entry = { area: String(area ?? ""), at: now, version: state.version || "", message: text.slice(0, messageLimit) };
    if (eventId) entry.eventId = String(eventId);
    storeArray(journalKey, [entry, ...entries].slice(0, journalLimit));
}

function journalText() {
    const editions = (Array.isArray(state.games) ? state.games : []).map((game) => game?.edition).filter(Boolean);
    const lines = [
        `Korvel Launcher ${state.version || "—"} · Windows x64`,
        "GTA V · " + (editions.length ? editions.join(", ") : "не найдена"),
        "RAGE MP · " + (state.rage ? "найден" : "не найден"),
        "Серверы · " + (state.offline || !state.servers.length ? "нет связи" : String(state.servers.length)),
    ];
    const note = releases.updateNote();
    if (typeof note === "string") lines.push("GitHub · " + note);
    lines.push("");
    for (const entry of readJournal()) {
        lines.push(`${dateTime(entry.at)} · ${entry.area}${entry.version ? " · " + entry.version : ""}`);
        lines.push(entry.message);
        if (entry.eventId) lines.push("ID отчёта Sentry · " + entry.eventId);
    }
    return scrubPaths(lines.join("\n"));
}

async function copyText(area, text) {
    try {
        await navigator.clipboard.writeText(text);
        return true;
    } catch {
        area.focus();
        area.select();
        try {
            return document.execCommand("copy");
        } catch {
            return false;
        }
    }
}

export function showJournal() {
    const text = journalText();
    const area = node("textarea", "", "journalText");
    area.readOnly = true;
    area.value = text;
    area.setAttribute("aria-label", "Диагностика");
    const copy = button("Скопировать отчёт", async () => {
        copy.textContent = (await copyText(area, text)) ? "Скопировано" : "Нажмите Ctrl+C";
    });
    const clear = button("Очистить журнал", () => {
        forget(journalKey);
        showJournal();
    });
    const actions = node("div", "", "journalActions");
    actions.append(copy, clear);
    popup("Журнал диагностики", [area, actions]);
}

export function rememberVersion(version, now = Date.now()) {
    if (flags.preview || typeof version !== "string" || !versionPattern.test(version)) return;
    updateHistory.recordUpdate(localStorage, version, "startup");
    const known = storedArray(versionsKey).filter((entry) => entry && typeof entry.version === "string");
    if (known[0]?.version === version) return;
    storeArray(versionsKey, [{ version, at: now }, ...known].slice(0, versionsLimit));
}

function historyRow(title, at) {
    const row = node("div", "", "versionRow");
    row.append(node("span", title), node("small", dateTime(at)));
    return row;
}

export function versionHistory() {
    const items = [];
    const attempts = updateHistory.attempts(localStorage);
    if (Array.isArray(attempts) && attempts.length) {
        items.push(node("h3", "Обновления"));
        for (const attempt of attempts) {
            const label = updateHistory.resultNames?.[attempt.result] ?? attempt.result;
            items.push(historyRow(`${attempt.version} · ${label}`, attempt.at));
        }
    }
    items.push(node("h3", "Первый запуск на этом ПК"));
    const versions = storedArray(versionsKey).filter((entry) => entry && typeof entry.version === "string");
    versions.forEach((entry, index) => items.push(historyRow(entry.version + (index === 0 ? " · Текущая" : ""), entry.at)));
    popup("История версий", items);
}

// The service check: each probe's row settles at its first matching event.
const probes = [
    { message: "refresh", label: "Серверы Korvel", settle: (d) => (Object.hasOwn(d, "list") || Object.hasOwn(d, "offline") ? !d.offline && Array.isArray(d.list) && d.list.length > 0 : undefined) },
    { message: "projects", label: "Новости", settle: (d) => (Object.hasOwn(d, "project") ? !d.unavailable && Array.isArray(d.project) && d.project.length > 0 : undefined) },
    { message: "devRefresh", label: "Dev Blog", settle: (d) => (Object.hasOwn(d, "patches") ? !d.unavailable && Array.isArray(d.patches) && d.patches.length > 0 : undefined) },
    { message: "history", label: "Обновления GitHub", settle: (d) => (Object.hasOwn(d, "history") ? true : Object.hasOwn(d, "releaseError") ? false : undefined) },
];

let check = null; // the one listening check: {rows, timer, again, element}

function settleRow(row, ok) {
    if (row.dataset.ok) return;
    row.dataset.ok = String(ok);
    row.querySelector(".serviceState").textContent = ok ? "Доступно" : "Нет ответа";
}

function stopCheck() {
    if (!check) return;
    clearTimeout(check.timer);
    check = null;
}

function finishIfSettled() {
    if (!check || !check.rows.every((row) => row.dataset.ok)) return;
    check.again.disabled = false;
    stopCheck();
}

export function observeService(d) {
    if (!check || !d || typeof d !== "object") return;
    if (!check.element.isConnected || !dialog.open) {
        stopCheck();
        return;
    }
    probes.forEach((probe, index) => {
        const ok = probe.settle(d);
        if (ok !== undefined) settleRow(check.rows[index], ok);
    });
    finishIfSettled();
}

export function showServices() {
    stopCheck();
    const list = node("div", "", "serviceList");
    const rows = probes.map((probe) => {
        const row = node("div", "", "serviceRow");
        row.append(node("span", probe.label), node("span", "Проверяем…", "serviceState"));
        return row;
    });
    list.append(...rows);
    const again = button("Проверить ещё раз", () => showServices());
    again.disabled = true;
    popup("Связь с сервисами", [node("p", "Проверяем доступность источников данных лаунчера. Вход в игру не требуется."), list, again]);
    const current = {
        rows,
        again,
        element: list,
        timer: setTimeout(() => {
            if (check !== current) return;
            for (const row of rows) settleRow(row, false);
            finishIfSettled();
        }, serviceTimeout),
    };
    check = current;
    dialog.addEventListener("close", () => check === current && stopCheck(), { once: true });
    for (const probe of probes) post(probe.message);
}

// Gauges keep their figures between renders, so a re-render with the same values does not replay the fill.
const shownGauges = new Map();

function gauge(key, title, value, note, colour) {
    const known = Number.isFinite(value);
    const share = known ? Math.round(Math.min(100, Math.max(0, value))) : null;
    const element = node("div", "", "gauge");
    element.dataset.gauge = key;
    const svgNs = "http://www.w3.org/2000/svg";
    const svg = document.createElementNS(svgNs, "svg");
    svg.setAttribute("viewBox", "0 0 64 64");
    svg.setAttribute("aria-hidden", "true");
    const ring = (className) => {
        const circle = document.createElementNS(svgNs, "circle");
        circle.setAttribute("cx", "32");
        circle.setAttribute("cy", "32");
        circle.setAttribute("r", "27");
        circle.setAttribute("pathLength", "100");
        circle.setAttribute("class", className);
        return circle;
    };
    const track = ring("gaugeTrack");
    const fill = ring("gaugeFill");
    fill.style.stroke = share !== null && share >= 90 ? "#f3a650" : colour;
    const previous = shownGauges.get(key);
    fill.style.strokeDashoffset = String(100 - (previous === share ? (share ?? 0) : (previous ?? 0)));
    if (previous !== share) {
        requestAnimationFrame(() => requestAnimationFrame(() => (fill.style.strokeDashoffset = String(100 - (share ?? 0)))));
    } else {
        element.classList.add("settled");
    }
    shownGauges.set(key, share);
    svg.append(track, fill);
    const text = node("div", "", "gaugeText");
    text.append(node("strong", share === null ? "—" : share + " %"), node("span", title), node("small", note));
    element.dataset.value = share === null ? "" : String(share);
    element.append(svg, text);
    return element;
}

const gigabytes = (value) => num(Math.round(value * 10) / 10);

export function diagnostics(edition) {
    const chosen = edition || selectedGame()?.edition || "Legacy";
    const pc = state.hardware && typeof state.hardware === "object" ? state.hardware : {};
    const panel = node("section", "", "pcPanel");
    if (!pc.volumes || typeof pc.volumes !== "object") {
        panel.append(node("p", "Проверяем оборудование…", "pcWaiting"));
        return panel;
    }
    const games = Array.isArray(pc.games) ? pc.games : Array.isArray(state.games) ? state.games : [];
    const installed = games.some((game) => game?.edition === chosen);
    const result = assess(pc, chosen, installed);
    panel.dataset.level = result.tier === null ? "" : String(result.tier);

    const head = node("div", "", "pcHead");
    const titles = node("div", "", "pcTitles");
    titles.append(node("small", `GTA V ${chosen}  ·  Оценка оборудования`), node("strong", verdicts[result.tier] ?? "Нужна дополнительная проверка"));
    const refresh = button("Обновить", async () => {
        refresh.disabled = true;
        refresh.textContent = "Проверяем…";
        await post("system");
        refresh.disabled = false;
        refresh.textContent = "Обновить";
    });
    head.append(icon(result.tier > 0 ? "circle-check" : "circle-alert"), titles, refresh);

    const status = node("div", "", "pcStatus");
    const found = (label, yes) => {
        const item = node("span", "", yes ? "" : "missing");
        item.append(node("b", label), node("span", yes ? "Установлено" : "Не найдено"));
        return item;
    };
    status.append(found("GTA V " + chosen, installed), found("RAGE MP", Boolean(pc.ragePath)));

    const gauges = node("div", "", "pcGauges");
    const free = (value) => (Number.isFinite(value) ? "Свободно " + gigabytes(value) + " ГБ" : "Нет данных");
    const memoryUsed = Number.isFinite(pc.usable) && pc.usable > 0 && Number.isFinite(pc.available) ? 100 * (1 - pc.available / pc.usable) : null;
    const disk = result.disk;
    const diskUsed = disk && Number.isFinite(disk.total) && disk.total > 0 && Number.isFinite(disk.free) ? 100 * (1 - disk.free / disk.total) : null;
    gauges.append(
        gauge("cpu", "Процессор", Number.isFinite(pc.usage) ? pc.usage : null, "Текущая нагрузка", "#ff984f"),
        gauge("memory", "Память", memoryUsed, free(pc.available), "#a693ff"),
        gauge("disk", "Диск " + (disk?.drive ?? ""), diskUsed, free(disk?.free), "#54cbb0"),
    );

    const grid = node("div", "", "pcGrid");
    const heads = node("div", "", "pcRow pcHeads");
    heads.append(node("span", "Компонент"), node("span", "Ваш компьютер"), node("span", "Рекомендовано"), node("span", "Уровень"));
    grid.append(heads);
    for (const row of result.rows) {
        const line = node("div", "", "pcRow");
        const name = node("span", "", "pcName");
        name.append(icon(row.icon), node("span", row.name));
        const grade = node("span", gradeNames[row.level] ?? "Уточнить", "pcGrade");
        grade.dataset.level = row.level === null ? "" : String(row.level);
        line.append(name, node("span", row.value ?? "Нет данных", "pcValue"), node("span", row.target, "pcTarget"), grade);
        grid.append(line);
    }

    const advice = node("p", result.advice.join(" "), "pcTips");
    const note = node("p", "Оценка по моделям компонентов. Загрузка на диаграммах не влияет на уровень.", "pcNote");
    const requirements = button("Требования Rockstar", () => post("requirements"), "linkButton");
    panel.append(head, status, gauges, grid, advice, note, requirements);
    return panel;
}

