// The population history dialog (one server, up to two more for comparison) and the history button's summary.
// Remote history comes from the core's `population` command, cached for five minutes per server and range; the
// samples this computer took are the fallback.
import { loadPopulation } from "../core/bridge.js";
import { button, dialog, icon, node, popup, segments } from "../core/dom.js";
import { longDate, num } from "../core/format.js";
import { flags } from "../core/host.js";
import { state } from "../core/state.js";
import { storedArray } from "../core/storage.js";
import { hourly, localMidnight, populationSummary } from "../domain/population.js";
import { apiRange, chartSeries, periods } from "../domain/populationChart.js";
import { pingSummary, weekdays } from "../domain/serverInsights.js";
import { populationPlot } from "./populationPlot.js";

const retryAfter = 5 * 60 * 1000;
const maxLines = 3;
const weekdayNames = ["Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Вс"];
const cache = new Map();
let open = null;

function entryFor(id, range) {
    return cache.get(id + ":" + range) ?? null;
}

function lookup(id, range) {
    const key = id + ":" + range;
    const old = cache.get(key);
    if (old && (old.pending || old.retryAt > Date.now())) return old;
    const entry = { points: old?.points ?? [], pending: null, retryAt: 0, stale: false };
    cache.set(key, entry);
    entry.pending = loadPopulation(id, range).then(
        (result) => {
            entry.points = Array.isArray(result) ? result : [];
        },
        () => {
            entry.stale = true;
        },
    ).finally(() => {
        entry.retryAt = Date.now() + retryAfter;
        entry.pending = null;
        if (open && open.lines.includes(id) && apiRange(open.period) === range) refresh();
    });
    return entry;
}

export function historyButton(item) {
    const control = button(icon("chart-column"), () => showHistory(item), "serverHistory");
    control.setAttribute("aria-label", "График онлайна · " + String(item?.name ?? ""));
    const summarize = () => {
        const samples = storedArray("population");
        const now = Date.now();
        control.dataset.tip = "На этом ПК · " + populationSummary(samples, item.id, now);
        const hours = hourly(samples, item.id, now);
        if (hours.some((value) => value !== null)) {
            control.dataset.graph = JSON.stringify(hours);
            control.dataset.capacity = String(Math.max(1, Number(item.max) || 0, ...hours.filter((v) => v !== null)));
        } else {
            delete control.dataset.graph;
        }
    };
    control.addEventListener("pointerenter", summarize);
    control.addEventListener("focus", summarize);
    return control;
}

function timeWithSeconds(date) {
    const pad = (n) => String(n).padStart(2, "0");
    return pad(date.getHours()) + ":" + pad(date.getMinutes()) + ":" + pad(date.getSeconds());
}

export function lastSuccess() {
    let time = state.lastRefresh;
    if (!Number.isFinite(time) || !time) time = storedArray("population").at(-1)?.time;
    if (!Number.isFinite(time)) return state.offline ? "Нет связи" : "Обновляем…";
    const date = new Date(time);
    const lead = state.offline ? "Нет связи · данные на " : "Обновлено в ";
    const day = time < localMidnight(Date.now()) ? longDate(date) + " " : "";
    return lead + day + timeWithSeconds(date);
}

function lightTheme() {
    return document.body.classList.contains("light");
}

function colorAt(index) {
    if (index === 0) return getComputedStyle(document.body).getPropertyValue("--accent").trim() || "#ff8a36";
    if (index === 1) return lightTheme() ? "#006d78" : "#53d8da";
    return lightTheme() ? "#8044c8" : "#c198ff";
}

function serverById(id) {
    return Array.isArray(state.servers) ? state.servers.find((item) => item?.id === id) : undefined;
}

function sourceText(line) {
    if (line.series.external) return "GTA Master List" + (line.feed?.stale ? " · сохранено" : "");
    if (line.feed?.pending) return "Загрузка…";
    if (line.series.points.length) return "Замеры на ПК";
    return "Нет данных";
}

function today(time) {
    return Number.isFinite(time) && time >= localMidnight(Date.now());
}

function stop(view) {
    if (!view) return;
    clearTimeout(view.timer);
    document.removeEventListener("visibilitychange", view.onVisibility);
    view.watch.disconnect();
    view.plot.dispose();
    if (open === view) open = null;
}

function refresh() {
    const view = open;
    if (!view) return;
    if (!view.panel.isConnected || !dialog.open) {
        stop(view);
        return;
    }
    clearTimeout(view.timer);
    const now = Date.now();
    const paused = document.hidden || state.inTray;
    const range = apiRange(view.period);
    const samples = storedArray("population");
    const lines = view.lines.map((id, index) => {
        const feed = paused && !flags.preview ? entryFor(id, range) : lookup(id, range);
        const item = serverById(id) ?? (id === view.item.id ? view.item : { id, name: id });
        return {
            id,
            name: String(item.name ?? id),
            color: colorAt(index),
            feed,
            series: chartSeries(view.period, now, feed?.points ?? [], samples, id),
        };
    });
    const own = lines[0];
    const item = serverById(view.item.id) ?? view.item;
    view.panel.dataset.period = view.period;
    view.panel.dataset.source = own.series.external ? "masterlist" : "local";

    const current = item.online === true && !state.offline && today(state.lastRefresh) ? num(item.players) : "—";
    view.metrics.now.textContent = current;
    view.metrics.average.textContent = own.series.average === null ? "—" : num(own.series.average);
    view.metrics.peak.textContent = own.series.peak === null ? "—" : num(own.series.peak);

    const texts = lines.map(sourceText);
    view.source.textContent = texts.every((text) => text === texts[0])
        ? texts[0]
        : lines.map((line, i) => line.name + " · " + texts[i]).join("   /   ");

    const anyPoints = lines.some((line) => line.series.points.length);
    const loading = lines.some((line) => line.feed?.pending);
    view.empty.hidden = anyPoints;
    view.empty.textContent = loading ? "Загружаем график…" : "За этот период пока нет замеров";
    view.save.disabled = !anyPoints || loading;

    const max = Number(item.max);
    const weekly = (view.period === "7d" || view.period === "30d") && Number.isInteger(max) && max > 0;
    view.week.hidden = !weekly;
    if (weekly) {
        const values = weekdays(own.series.points, max);
        view.week.replaceChildren(node("h3", "Средняя заполненность " + own.name + " · от текущего лимита"));
        const cells = node("div", "", "weekCells");
        for (const [i, value] of values.entries()) {
            const cell = node("div", "", "weekCell");
            cell.style.setProperty("--level", String(Math.min(100, value ?? 0)) + "%");
            cell.append(node("span", weekdayNames[i]), node("strong", value === null ? "—" : value + "%"));
            cells.append(cell);
        }
        view.week.append(cells);
    } else {
        view.week.replaceChildren();
    }
    drawChips(view);
    view.status.textContent = pingSummary(view.item.id) + " · " + lastSuccess();
    view.plot.update(lines);
    view.shown = lines;

    const nextHour = new Date(now);
    nextHour.setHours(nextHour.getHours() + 1, 0, 0, 0);
    let wake = nextHour.getTime();
    for (const line of lines) {
        const due = paused || line.feed?.pending || !line.feed?.retryAt ? now + retryAfter : line.feed.retryAt;
        wake = Math.min(wake, due);
    }
    view.timer = setTimeout(refresh, Math.max(1, wake - now));
}

function drawChips(view) {
    const all = Array.isArray(state.servers) ? state.servers.filter((item) => item && item.id !== view.item.id) : [];
    const items = [view.item, ...all];
    view.chips.replaceChildren(
        ...items.map((item) => {
            const index = view.lines.indexOf(item.id);
            const chosen = index >= 0;
            const chip = button("", () => {
                if (chosen) view.lines.splice(index, 1);
                else if (view.lines.length < maxLines) view.lines.push(item.id);
                refresh();
            }, "chip");
            const dot = node("span", "", "dot");
            if (chosen) dot.style.background = colorAt(index);
            chip.append(dot, node("span", String(item.name ?? item.id)));
            chip.setAttribute("aria-pressed", String(chosen));
            chip.dataset.id = String(item.id);
            chip.disabled = item.id === view.item.id || (!chosen && view.lines.length >= maxLines);
            return chip;
        }),
    );
}

function metric(label) {
    const box = node("div", "", "metric");
    const value = node("strong", "—");
    box.append(node("span", label), value);
    return { box, value };
}

export function showHistory(item) {
    stop(open);
    const panel = node("div", "", "historyPanel");
    panel.dataset.server = String(item.id);
    const caption = node("div", "", "plotCaption");
    const plot = populationPlot(caption);
    const view = {
        item,
        period: "today",
        lines: [item.id],
        panel,
        plot,
        timer: 0,
        chips: node("div", "", "chips"),
        source: node("span", "", "source"),
        empty: node("p", "", "plotEmpty"),
        week: node("div", "", "weekdays"),
        status: node("p", "", "historyStatus"),
        save: button(icon("download"), null, "savePng"),
        metrics: {},
    };
    view.save.append(" Сохранить PNG");
    view.save.addEventListener("click", () => view.plot.save(String(item.name ?? item.id), view.source.textContent));
    const choices = Object.fromEntries(periods.map((p) => [p.key, p.label]));
    const period = segments(choices, view.period, (key) => {
        view.period = key;
        for (const [i, choice] of [...period.children].entries()) choice.classList.toggle("chosen", periods[i].key === key);
        refresh();
    });
    period.setAttribute("aria-label", "Период графика");
    const head = node("div", "", "historyHead");
    head.append(period, view.save);
    const now = metric("Сейчас");
    const average = metric("В среднем");
    const peak = metric("Пик");
    view.metrics = { now: now.value, average: average.value, peak: peak.value };
    const metrics = node("div", "", "metrics");
    metrics.append(now.box, average.box, peak.box);
    const chart = node("div", "", "plotArea");
    chart.append(plot.canvas, view.empty);
    const foot = node("div", "", "plotFoot");
    foot.append(view.source, node("span", "Местное время"));
    panel.append(
        head,
        node("p", "Сравнить до трёх серверов · показатели для " + String(item.name ?? ""), "compare"),
        view.chips,
        metrics,
        caption,
        chart,
        foot,
        view.week,
        view.status,
    );
    view.onVisibility = () => refresh();
    document.addEventListener("visibilitychange", view.onVisibility);
    // Every popup reuses the one dialog: the moment another replaces this panel, its timer and observers go.
    view.watch = new MutationObserver(() => {
        if (!panel.isConnected || !dialog.open) stop(view);
    });
    open = view;
    popup(String(item.name ?? "") + " · Онлайн", [panel]);
    dialog.addEventListener("close", () => stop(view), { once: true });
    view.watch.observe(dialog, { childList: true, subtree: true, attributes: true, attributeFilter: ["open"] });
    refresh();
}

export function refreshHistory(pingId) {
    if (!open) return;
    if (pingId !== undefined) {
        if (pingId === open.item.id) open.status.textContent = pingSummary(open.item.id) + " · " + lastSuccess();
        return;
    }
    refresh();
}
