// The profile page: the local play history as time tiles, a chart, a calendar, time per server, recent sessions,
// favourites and a weekly goal. Nothing leaves the PC except the link message "profile".
import { post } from "../core/bridge.js";
import { $, button, closePopup, content, icon, node, popup, segments } from "../core/dom.js";
import { clock, num, shortDay } from "../core/format.js";
import { navigate, render } from "../core/navigation.js";
import { current, direct, selectedGame } from "../core/select.js";
import { state } from "../core/state.js";
import { forget, stored, storedArray, storeArray, storeValue } from "../core/storage.js";
import { comparePlaytime, playStreak } from "../domain/activityInsights.js";
import {
    activityDays,
    calendarMonth,
    dayKey,
    duration,
    nextMidnight,
    readHistory,
    recentSessions,
    saveSession,
    serverStats,
    sessionsOn,
    startOfDay,
    timeSince,
    totals,
    weeklyProgress,
} from "../domain/sessions.js";
import { backupButton } from "./profileBackup.js";
import * as legal from "./legal.js";
import * as serversModule from "./servers.js";
import * as population from "../domain/population.js";

export { exportHistory, planRestore, maxBytes } from "../domain/historyBackup.js";

const aliasLimit = 28;
const countUpTime = 280;
const recentStep = 15;
const recentFirst = 5;
const weekdays = ["Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Вс"];
const shortWeekdays = ["Вс", "Пн", "Вт", "Ср", "Чт", "Пт", "Сб"];
const months = ["январь", "февраль", "март", "апрель", "май", "июнь", "июль", "август", "сентябрь", "октябрь", "ноябрь", "декабрь"];
const monthsGenitive = ["января", "февраля", "марта", "апреля", "мая", "июня", "июля", "августа", "сентября", "октября", "ноября", "декабря"];

// View state for the life of the page; never stored.
const view = { period: "7", month: null, shown: recentFirst, edition: "all", tiles: new Map() };

const hidden = () => stored("hideStats") === "true";
const fullDate = (time) => {
    const d = new Date(time);
    return `${d.getDate()} ${monthsGenitive[d.getMonth()]} ${d.getFullYear()}`;
};
const dayMonth = (time) => {
    const d = new Date(time);
    return `${d.getDate()} ${monthsGenitive[d.getMonth()]}`;
};
const hm = (time, dayStart) => (dayStart !== undefined && time >= nextMidnight(dayStart) ? "24:00" : clock(new Date(time)));

const goalLimits = "Укажите целое число часов от 1 до 168.";

const validGoal = (hours) => Number.isInteger(hours) && hours >= 1 && hours <= 168;

function goalHours() {
    const hours = Number(stored("weeklyHours"));
    return validGoal(hours) ? hours : null;
}

function markHeat(element, now) {
    element.classList.add("heat");
    element.dataset.day = dayKey(now);
}

function panel(title, className, ...children) {
    const element = node("section", "", "profilePanel " + className);
    element.append(node("h3", title), ...children);
    return element;
}

function motionAllowed() {
    return (
        document.visibilityState === "visible" &&
        !state.inTray &&
        !document.body.classList.contains("still") &&
        !globalThis.matchMedia?.("(prefers-reduced-motion: reduce)")?.matches
    );
}

// The tile's value counts up from the last one shown when its text changed.
function tileValue(key, ms) {
    const element = node("strong", duration(ms));
    const previous = view.tiles.get(key);
    view.tiles.set(key, ms);
    if (previous === undefined || duration(previous) === duration(ms) || !motionAllowed()) return element;
    element.textContent = duration(previous);
    const began = performance.now();
    const step = (at) => {
        const t = Math.min(1, (at - began) / countUpTime);
        const eased = 1 - (1 - t) ** 3;
        element.textContent = duration(previous + (ms - previous) * eased);
        if (t < 1) requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
    return element;
}

function difference(now, before) {
    if (now === before) return "без изменений";
    return (now > before ? "+" : "−") + duration(Math.abs(now - before));
}

function tile(key, label, ms, note, tip) {
    const element = node("div", "", "timeTile");
    element.dataset.tile = key;
    const small = node("small", note);
    if (tip) small.title = tip;
    element.append(node("span", label), tileValue(key, ms), small);
    return element;
}

function timePanel(sessions, all, now) {
    const [weekNow, weekBefore] = comparePlaytime(sessions, now).week;
    const [monthNow, monthBefore] = comparePlaytime(sessions, now).month;
    const tiles = node("div", "", "timeTiles");
    tiles.append(
        tile("today", "Сегодня", timeSince(sessions, startOfDay(now), now), "Дней подряд · " + playStreak(sessions, now),
            "Серия продолжается, если вы играли сегодня или вчера"),
        tile("week", "Эта неделя", weekNow, "Ранее · " + duration(weekBefore),
            `С понедельника до этого же времени на прошлой неделе · ${duration(weekBefore)}. Разница · ${difference(weekNow, weekBefore)}`),
        tile("month", "Этот месяц", monthNow, "Ранее · " + duration(monthBefore),
            `С 1-го числа до этого же времени в прошлом месяце или до его конца · ${duration(monthBefore)}. Разница · ${difference(monthNow, monthBefore)}`),
    );

    const count = view.period === "month" ? new Date(new Date(now).getFullYear(), new Date(now).getMonth() + 1, 0).getDate() : Number(view.period);
    const daysShown = view.period === "month" ? calendarMonth(sessions, now, now) : activityDays(sessions, now, count);
    const total = daysShown.reduce((sum, d) => sum + d.ms, 0);
    const peak = Math.max(60000, ...daysShown.map((d) => d.ms));
    const chart = node("div", "", "dayChart");
    chart.dataset.period = view.period;
    const today = startOfDay(now);
    daysShown.forEach((entry, index) => {
        const column = node("div", "", "dayColumn");
        if (entry.day === today) column.classList.add("today");
        const future = entry.day > now;
        if (future) column.classList.add("future");
        column.title = future ? dayMonth(entry.day) : `${dayMonth(entry.day)} · ${duration(entry.ms)}`;
        const track = node("div", "", "dayTrack");
        if (entry.ms > 0) {
            const bar = node("div", "", "dayBar");
            bar.style.height = `max(4px, ${(entry.ms / peak) * 100}%)`;
            track.append(bar);
        }
        const date = new Date(entry.day);
        let label = "";
        if (view.period === "7") label = shortWeekdays[date.getDay()];
        else if (view.period === "14") label = String(date.getDate());
        else {
            const last = daysShown.length;
            const dayNumber = index + 1;
            if (dayNumber === last || (dayNumber % 5 === 1 && dayNumber <= last - 3)) label = String(dayNumber);
        }
        column.append(track, node("small", label));
        chart.append(column);
    });
    const periods = segments({ 7: "Неделя", 14: "2 недели", month: "Месяц" }, view.period, (value) => {
        view.period = value;
        render();
    });
    const summary = node("p", total > 0 ? "За период · " + duration(total) : "За этот период игр нет", "chartSummary");
    const items = [tiles, periods, summary, chart, node("p", "Лаунчер учитывает время работы GTA V, в том числе когда свёрнут в трей.", "profileNote")];
    const goal = goalHours();
    if (goal !== null) {
        const progress = weeklyProgress(all, now, goal);
        const goalButton = button("", openForm, "goalButton");
        goalButton.title = "Все серверы и версии GTA V · с понедельника";
        const bar = node("div", "", "goalBar");
        const fill = node("div");
        fill.style.width = progress.percent + "%";
        bar.append(fill);
        goalButton.append(
            node("span", `За неделю · ${duration(progress.played)} из ${goal} ч`),
            node("small", progress.remaining > 0 ? "Осталось " + duration(progress.remaining) : "Цель выполнена"),
            bar,
        );
        items.push(goalButton);
    }
    return panel("Время в GTA V", "timePanel", ...items);
}

function gamePanel() {
    const servers = Array.isArray(state.servers) ? state.servers : [];
    const chosen = current();
    const choice = button("", () => navigate("servers"), "profileServer");
    const badge = serversModule.serverBadge(chosen);
    const online = state.offline || !chosen ? "Нет данных" : chosen.online !== true ? "Офлайн" : `${num(chosen.players)} / ${num(chosen.max)} онлайн`;
    choice.append(...(badge instanceof Node ? [badge] : []), node("small", "Выбранный сервер"), node("strong", chosen?.name ?? "Выбрать сервер"), node("span", online));
    const fact = (label, value) => {
        const row = node("div", "", "profileFact");
        row.append(node("span", label), node("strong", value));
        return row;
    };
    const game = state.runningEdition ? "В игре · " + state.runningEdition : state.pendingServer ? "Запуск · " + state.pendingServer : "Не запущена";
    const items = [
        button("Настройки", () => navigate("settings"), "profileSettings"),
        choice,
        fact("GTA V", game),
        fact("Выбрана версия", selectedGame()?.edition ?? "Не найдена"),
        fact("Запуск", direct() ? "RAGE MP" : "Клиент Korvel"),
        fact("Клиент Korvel", state.official ? "Найден" : "Не найден"),
    ];
    const last = servers.find((item) => item?.id === stored("lastServer"));
    if (last && direct() && !state.runningEdition && !state.pendingServer && !state.rageRunning) {
        const again = button("Снова играть · " + last.name, () => {
            storeValue("server", last.id);
            render(true);
            $("play")?.click();
        }, "playAgain");
        again.disabled = state.offline || last.online !== true;
        items.push(again);
    }
    return panel("Моя игра", "gamePanel", ...items);
}

function showDay(sessions, day) {
    const rows = sessionsOn(sessions, day);
    const items = [node("p", "В игре · " + duration(timeSince(rows, -Infinity, Infinity)))];
    for (const s of rows) {
        const row = node("div", "", "daySession");
        row.append(
            node("span", [s.server, s.edition].filter(Boolean).join(" · ")),
            node("span", `${hm(s.start, day)} – ${hm(s.end, day)}`),
            node("span", duration(s.end - s.start)),
        );
        items.push(row);
    }
    popup(fullDate(day), items);
}

function calendarPanel(sessions, now) {
    const [total, average, record] = totals(sessions, now);
    const tiles = node("div", "", "timeTiles");
    for (const [label, ms] of [["Всего", total], ["В среднем за игру", average], ["Рекорд", record]]) {
        const element = node("div", "", "timeTile");
        element.append(node("span", label), node("strong", duration(ms)));
        tiles.append(element);
    }
    const monthStart = new Date(view.month ?? now);
    monthStart.setDate(1);
    monthStart.setHours(0, 0, 0, 0);
    const thisMonth = new Date(now);
    thisMonth.setDate(1);
    thisMonth.setHours(0, 0, 0, 0);
    const days = calendarMonth(sessions, now, monthStart.getTime());
    const shift = (by) => {
        const target = new Date(monthStart);
        target.setMonth(target.getMonth() + by);
        view.month = target.getTime();
        render();
    };
    const bar = node("div", "", "monthBar");
    const previous = button("", () => shift(-1), "monthPrevious");
    previous.setAttribute("aria-label", "Предыдущий месяц");
    previous.append(icon("chevron-left"));
    const next = button("", () => shift(1), "monthNext");
    next.setAttribute("aria-label", "Следующий месяц");
    next.append(icon("chevron-right"));
    next.disabled = monthStart.getTime() >= thisMonth.getTime();
    const name = months[monthStart.getMonth()];
    bar.append(previous, node("strong", name[0].toUpperCase() + name.slice(1) + " " + monthStart.getFullYear()), next,
        node("small", "За месяц · " + duration(days.reduce((sum, d) => sum + d.ms, 0))));
    const grid = node("div", "", "calendarGrid");
    // The activity map: the desktop shell redraws the page once the day it was drawn on is over.
    markHeat(grid, now);
    for (const head of weekdays) grid.append(node("span", head, "calendarHead"));
    const offset = (new Date(monthStart).getDay() + 6) % 7;
    for (let i = 0; i < offset; i++) grid.append(node("span", "", "calendarGap"));
    const today = startOfDay(now);
    for (const entry of days) {
        const date = new Date(entry.day).getDate();
        let cell;
        if (entry.ms > 0) {
            cell = button("", () => showDay(sessions, entry.day), "calendarDay played");
            cell.append(node("span", String(date)), node("small", duration(entry.ms)));
            cell.title = `${fullDate(entry.day)} · ${duration(entry.ms)}`;
            const minutes = entry.ms / 60000;
            cell.dataset.strength = minutes >= 180 ? "38" : minutes >= 60 ? "27" : minutes >= 30 ? "19" : "12";
        } else {
            cell = node("span", String(date), "calendarDay");
        }
        if (entry.day === today) cell.setAttribute("aria-current", "date");
        if (entry.day > now) cell.classList.add("future");
        grid.append(cell);
    }
    return panel("Вся история", "calendarPanel", tiles, bar, grid);
}

function serversPanel(sessions, now) {
    const stats = serverStats(sessions, now);
    if (!stats.length) return panel("Запуски по серверам", "serversPanel", node("p", "После прямого запуска здесь появится время игры по выбранным серверам.", "profileNote"));
    const all = stats.reduce((sum, s) => sum + s.ms, 0);
    const list = node("div", "", "serverShares");
    for (const s of stats) {
        const share = all > 0 ? (s.ms / all) * 100 : 0;
        const row = node("div", "", "serverShare");
        const item = (Array.isArray(state.servers) ? state.servers : []).find((server) => server?.name === s.name);
        const badge = item ? serversModule.serverBadge(item) : null;
        const shareBar = node("div", "", "shareBar");
        const fill = node("div");
        fill.style.width = share.toFixed(1) + "%";
        shareBar.append(fill);
        row.append(
            ...(badge instanceof Node ? [badge] : []),
            node("strong", s.name),
            node("small", "Запуск · " + dayMonth(s.latest)),
            node("span", `${duration(s.ms)} · ${share < 0.5 ? "<1" : Math.round(share)} %`),
            node("small", `${s.count} × · в среднем ${duration(s.ms / s.count)}`),
            shareBar,
        );
        list.append(row);
    }
    return panel("Запуски по серверам", "serversPanel", node("p", "Доля времени в сессиях с известным сервером", "profileNote"), list);
}

function recentPanel(sessions) {
    const items = [backupButton()];
    if (!sessions.length) {
        items.push(node("p", "Здесь появятся сессии после первой игры с открытым лаунчером.", "profileNote"));
        return panel("Последние сессии", "recentPanel", ...items);
    }
    const list = node("div", "", "recentList");
    for (const s of sessions.slice(0, view.shown)) {
        const row = node("div", "", "recentRow");
        row.append(
            node("span", shortDay(new Date(s.start))),
            node("span", `${clock(new Date(s.start))} – ${clock(new Date(s.end))}`),
            node("span", [s.edition, s.server].filter(Boolean).join(" · ")),
            node("span", duration(s.end - s.start)),
        );
        list.append(row);
    }
    items.push(list);
    if (sessions.length > recentFirst) {
        const rest = sessions.length - view.shown;
        items.push(
            rest > 0
                ? button("Показать ещё · " + rest, () => {
                      view.shown += recentStep;
                      render();
                  }, "recentMore")
                : button("Свернуть", () => {
                      view.shown = recentFirst;
                      render();
                  }, "recentMore"),
        );
    }
    return panel("Последние сессии", "recentPanel", ...items);
}

function favouritesPanel() {
    const ids = storedArray("favorites").filter((id) => typeof id === "string");
    const servers = Array.isArray(state.servers) ? state.servers : [];
    const items = [button("Все серверы ›", () => navigate("servers"), "allServers")];
    if (!ids.length) {
        items.push(node("p", "Нажмите звезду рядом с сервером, чтобы он появился здесь.", "profileNote"));
        return panel("Избранное", "favouritesPanel", ...items);
    }
    const shown = ids.map((id) => servers.find((server) => server?.id === id)).filter(Boolean);
    if (!shown.length) {
        items.push(node("p", "Ждём список серверов…", "profileNote"));
        return panel("Избранное", "favouritesPanel", ...items);
    }
    const chosen = current()?.id;
    const move = (id, other, label) => {
        const moved = population.moveFavorite(ids, id, other);
        storeArray("favorites", moved);
        state.favorites = new Set(moved);
        render();
        // At either end the same button is now disabled; the entry's other one, or its pick, keeps the focus.
        const row = content.querySelector(`.favouriteRow[data-id="${CSS.escape(id)}"]`);
        const same = row?.querySelector(`button[aria-label="${label}"]`);
        const fallback = row?.querySelector(".favouriteUp:enabled, .favouriteDown:enabled") ?? row?.querySelector(".favouritePick");
        (same && !same.disabled ? same : fallback)?.focus();
    };
    shown.forEach((server, index) => {
        const row = node("div", "", "favouriteRow");
        row.dataset.id = server.id;
        const pick = button("", () => serversModule.choose(server), "favouritePick");
        pick.append(node("span", server.name));
        if (server.id === chosen) pick.append(icon("check"));
        row.append(pick);
        if (shown.length >= 2) {
            const up = button("", () => move(server.id, shown[index - 1].id, "Поднять"), "favouriteUp");
            up.setAttribute("aria-label", "Поднять");
            up.append(icon("chevron-up"));
            up.disabled = index === 0;
            const down = button("", () => move(server.id, shown[index + 1].id, "Опустить"), "favouriteDown");
            down.setAttribute("aria-label", "Опустить");
            down.append(icon("chevron-down"));
            down.disabled = index === shown.length - 1;
            row.append(up, down);
        }
        items.push(row);
    });
    return panel("Избранное", "favouritesPanel", ...items);
}

function openForm() {
    const name = node("input");
    name.maxLength = aliasLimit;
    name.placeholder = "Локальный профиль";
    name.value = stored("profileAlias") ?? "";
    name.setAttribute("aria-label", "Имя в лаунчере");
    const goal = node("input");
    goal.type = "number";
    goal.min = "1";
    goal.max = "168";
    goal.step = "1";
    goal.placeholder = "Без цели";
    goal.value = goalHours() ?? "";
    goal.setAttribute("aria-label", "Цель на неделю, ч");
    const goalError = node("small", "", "fieldError");
    goalError.id = "goalError";
    goalError.hidden = true;
    const field = (label, input, ...after) => {
        const element = node("label", "", "profileField");
        element.append(node("span", label), input, ...after);
        return element;
    };
    goal.addEventListener("input", () => {
        goalError.hidden = true;
        goal.removeAttribute("aria-invalid");
    });
    const save = button("Сохранить", () => {
        // Only an empty field resets the goal; text the field could not read (badInput) is not empty.
        const empty = !goal.value.trim() && !goal.validity.badInput;
        const hours = Number(goal.value);
        if (!empty && !validGoal(hours)) {
            goalError.textContent = goalLimits;
            goalError.hidden = false;
            goal.setAttribute("aria-invalid", "true");
            goal.setAttribute("aria-describedby", goalError.id);
            goal.focus();
            return;
        }
        const alias = name.value.trim().slice(0, aliasLimit);
        if (alias) storeValue("profileAlias", alias);
        else forget("profileAlias");
        if (empty) forget("weeklyHours");
        else storeValue("weeklyHours", String(hours));
        closePopup();
        render();
    });
    const actions = node("div", "", "profileActions");
    actions.append(button("Отмена", closePopup), save);
    popup("Настроить профиль", [
        field("Имя в лаунчере", name),
        field("Цель на неделю, ч", goal, goalError),
        node("p", "Имя и цель хранятся на этом ПК. Оставьте поле пустым, чтобы сбросить значение.", "profileNote"),
        actions,
    ]);
}

export function showProfile(now = Date.now()) {
    saveSession();
    const page = node("div", "", "profilePage");
    const head = node("div", "", "profileHead");
    const alias = stored("profileAlias")?.trim();
    head.append(node("h2", !hidden() && alias ? alias.slice(0, aliasLimit) : "Локальный профиль"), button("Кабинет Korvel ↗", () => post("profile"), "cabinetLink"));
    const privacy = button("", () => {
        if (hidden()) forget("hideStats");
        else storeValue("hideStats", "true");
        render();
    }, "hideStats");
    privacy.append(icon(hidden() ? "eye" : "lock"), node("span", hidden() ? "Показать статистику" : "Скрыть статистику"));
    head.append(privacy);
    if (!hidden()) head.append(button("Настроить", openForm, "personalEdit"));
    page.append(head);
    const note = legal.profilePrivacy();
    if (note instanceof Node) page.append(note);

    if (hidden()) {
        view.tiles.clear();
        const card = panel("Статистика скрыта", "hiddenPanel", node("p", "Лаунчер продолжает учитывать время игры на этом ПК."));
        // Nothing on the card changes within a day, so it stands in for the map and is not redrawn meanwhile.
        markHeat(card, now);
        page.append(card);
        content.replaceChildren(page);
        return;
    }
    const all = readHistory();
    const filtered = view.edition === "all" ? all : all.filter((row) => row.edition === view.edition);
    const sessions = recentSessions(filtered, now);
    const filter = segments({ all: "Все версии", Legacy: "Legacy", Enhanced: "Enhanced" }, view.edition, (value) => {
        view.edition = value;
        view.shown = recentFirst;
        render();
    });
    filter.setAttribute("aria-label", "Статистика по версии GTA V");
    // One list in reading order, so Tab, screen readers and the one-column layout all meet the panels alike.
    const grid = node("div", "", "profileGrid");
    grid.append(
        timePanel(sessions, all, now),
        gamePanel(),
        calendarPanel(sessions, now),
        serversPanel(sessions, now),
        recentPanel(sessions),
        favouritesPanel(),
    );
    page.append(filter, grid);
    content.replaceChildren(page);
}

// For tests: the page's view state back to its start.
export function resetProfileView() {
    Object.assign(view, { period: "7", month: null, shown: recentFirst, edition: "all", tiles: new Map() });
}
