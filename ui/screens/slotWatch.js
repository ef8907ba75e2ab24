// Watching full servers for free places: the thresholds, the check of every new list, and the watch button with
// its editor in the servers page's free-places column. An alert fires once and ends its watch.
import { post } from "../core/bridge.js";
import { button, closePopup, icon, node, popup, toast } from "../core/dom.js";
import { num } from "../core/format.js";
import { state } from "../core/state.js";
import { storeArray, storedArray } from "../core/storage.js";
import { reached } from "../domain/serverInsights.js";
import { occupancy } from "../domain/population.js";

const keepAlerts = 5;
const maxIds = 8;
// The core refuses a longer dispatch argument; the first ids that fit go out instead.
const maxMessageBytes = 160;
const noCapacityLimit = 100000;
const prefix = "slotsFree:";

let thresholds = new Map();

// A figure inside a sentence keeps its digit groups on one line.
const figure = (value) => num(value).replaceAll(" ", "\u00a0");

function validCount(value) {
    return Number.isSafeInteger(value) && value > 0;
}

function readThresholds() {
    const counts = new Map();
    for (const entry of storedArray("slotThresholds")) {
        if (entry && typeof entry === "object" && typeof entry.id === "string" && validCount(entry.count)) {
            counts.set(entry.id, entry.count);
        }
    }
    const next = new Map();
    for (const id of storedArray("watchSlots")) {
        if (typeof id === "string" && !next.has(id)) next.set(id, counts.get(id) ?? 1);
    }
    thresholds = next;
}

function syncWatch() {
    storeArray("watchSlots", [...thresholds.keys()]);
    storeArray("slotThresholds", [...thresholds].map(([id, count]) => ({ id, count })));
    post(thresholds.size ? "watchSlots" : "stopSlots");
}

// The first ids, at most 8, whose message stays within the core's limit.
export function freeSlotMessage(ids) {
    const encoder = new TextEncoder();
    let message = prefix;
    let taken = 0;
    for (const id of ids.slice(0, maxIds)) {
        const next = message + (taken ? "," : "") + id;
        if (encoder.encode(next).length > maxMessageBytes) break;
        message = next;
        taken += 1;
    }
    return taken ? message : null;
}

function alertFor(item, now) {
    const freePlaces = item.max - item.players;
    return {
        title: String(item.name ?? "") + " · свободно мест " + num(freePlaces),
        date: new Date(now).toISOString(),
        id: "slot-" + item.id + "-" + now,
        server: item.id,
    };
}

export function checkSlots(list) {
    readThresholds();
    const fired = [];
    for (const item of Array.isArray(list) ? list : []) {
        if (!item || typeof item !== "object" || !thresholds.has(item.id)) continue;
        if (!reached(item, thresholds.get(item.id))) continue;
        thresholds.delete(item.id);
        const alert = alertFor(item, Date.now());
        storeArray("slotAlerts", [alert, ...storedArray("slotAlerts")].slice(0, keepAlerts));
        toast(alert.title);
        fired.push(item.id);
    }
    const message = state.inTray && fired.length ? freeSlotMessage(fired) : null;
    if (message) post(message).finally(syncWatch);
    else syncWatch();
}

export function watching(id) {
    return thresholds.has(id);
}

function listed(id) {
    return Array.isArray(state.servers) ? state.servers.find((server) => server?.id === id) : undefined;
}

function capacityOf(item) {
    const max = Number(item?.max);
    return Number.isInteger(max) && max > 0 ? max : null;
}

function editor(item, refresh, load) {
    const capacity = capacityOf(listed(item.id) ?? item);
    const limit = capacity ?? noCapacityLimit;
    const freeNow = load ? load.remaining : null;
    const field = document.createElement("input");
    field.type = "number";
    field.min = "1";
    field.max = String(limit);
    field.step = "1";
    field.setAttribute("aria-label", "Свободных мест");
    const current = thresholds.get(item.id);
    field.value = String(current ?? Math.min(limit, (freeNow ?? 0) + 1));
    const label = node("label", "Свободных мест", "slotField");
    label.append(field);
    const status = node("p", "", "slotStatus");
    status.setAttribute("role", "status");
    const close = () => {
        closePopup();
        refresh?.();
    };
    const save = button("Уведомить", () => {
        const text = field.value.trim();
        const value = /^[0-9]+$/.test(text) ? Number(text) : NaN;
        const now = listed(item.id) ?? item;
        const bound = capacityOf(now) ?? limit;
        if (!validCount(value) || value > bound) {
            status.textContent = "Укажите целое число от 1 до " + figure(bound);
            return;
        }
        const load = !state.offline ? occupancy(now) : null;
        if (load && load.remaining >= value) {
            status.textContent = "Уже свободно мест " + figure(load.remaining) + ". Укажите больше.";
            return;
        }
        thresholds.set(item.id, value);
        syncWatch();
        close();
    }, "slotSave");
    field.addEventListener("keydown", (event) => {
        if (event.key !== "Enter") return;
        event.preventDefault();
        save.click();
    });
    const actions = node("div", "", "slotActions");
    if (thresholds.has(item.id)) {
        actions.append(
            button("Снять уведомление", () => {
                thresholds.delete(item.id);
                syncWatch();
                close();
            }, "slotRemove"),
        );
    }
    actions.append(save);
    popup(String(item.name ?? "") + " · Свободные места", [
        node("p", "Сообщить один раз, когда будет свободно не меньше указанного числа мест. Лаунчер можно свернуть в трей."),
        label,
        status,
        actions,
    ]);
    field.focus();
    field.select();
}

export function watchButton(item, refresh, load) {
    const watched = thresholds.has(item.id);
    const places = load ? load.remaining : null;
    const text = places === null ? "—" : places > 0 ? num(places) : "Мест нет";
    const control = button("", () => editor(item, refresh, load), "watchServer" + (places > 0 ? " hasRoom" : ""));
    control.append(icon("bell"), node("span", text));
    control.setAttribute("aria-pressed", String(watched));
    const tip = watched ? "Порог уведомления · " + thresholds.get(item.id) : "Настроить уведомление о местах";
    control.dataset.tip = tip;
    control.setAttribute("aria-label", (places > 0 ? "Свободно мест " : "") + text + " · " + tip);
    return control;
}

readThresholds();
