// The history chart's periods, series, axis step and pointer hint. Local time throughout: "today" runs from local
// midnight to the next one, 23 or 25 hours on a clock change.
import { dayAxis, hourRange, localMidnight } from "./population.js";

const minute = 60000;
const hour = 60 * minute;
const day = 24 * hour;
const localSpacing = 2 * minute;

export const periods = Object.freeze([
    { key: "today", label: "Сегодня", range: "24h", cadence: 15 * minute },
    { key: "24h", label: "24 часа", range: "24h", cadence: 15 * minute },
    { key: "7d", label: "7 дней", range: "7d", cadence: hour },
    { key: "30d", label: "30 дней", range: "30d", cadence: day },
]);

function period(key) {
    return periods.find((entry) => entry.key === key) ?? periods[0];
}

export function apiRange(key) {
    return period(key).range;
}

const pad = (n) => String(n).padStart(2, "0");
const clockText = (time) => {
    const date = new Date(time);
    return pad(date.getHours()) + ":" + pad(date.getMinutes());
};
const dateText = (time) => {
    const date = new Date(time);
    return pad(date.getDate()) + "." + pad(date.getMonth() + 1);
};

function nextMidnight(start) {
    const date = new Date(start);
    date.setDate(date.getDate() + 1);
    date.setHours(0, 0, 0, 0);
    return date.getTime();
}

function span(key, now) {
    if (key === "today") {
        const start = localMidnight(now);
        return { start, end: nextMidnight(start) };
    }
    const length = key === "24h" ? day : key === "7d" ? 7 * day : 30 * day;
    return { start: now - length, end: now };
}

function ticks(key, start, end) {
    if (key === "today") {
        return dayAxis.map((label, i) => {
            if (i === dayAxis.length - 1) return { label, time: end };
            const date = new Date(start);
            date.setHours(i * 6, 0, 0, 0);
            return { label, time: date.getTime() };
        });
    }
    return Array.from({ length: 5 }, (_, i) => {
        const time = start + ((end - start) * i) / 4;
        return { label: key === "24h" ? clockText(time) : dateText(time), time };
    });
}

function usable(point, start, now) {
    return (
        point !== null &&
        typeof point === "object" &&
        typeof point.time === "number" &&
        Number.isFinite(point.time) &&
        point.time >= start &&
        point.time <= now &&
        Number.isInteger(point.players) &&
        point.players >= 0
    );
}

function localPoints(history, id) {
    const out = [];
    for (const row of Array.isArray(history) ? history : []) {
        if (!row || typeof row !== "object" || !row.counts || typeof row.counts !== "object") continue;
        out.push({ time: row.time, players: Object.hasOwn(row.counts, id) ? row.counts[id] : undefined });
    }
    return out;
}

export function chartSeries(key, now, remote, history, id) {
    const { start, end } = span(key, now);
    const own = period(key);
    let points = (Array.isArray(remote) ? remote : []).filter((point) => usable(point, start, now));
    const external = points.length > 0;
    if (!external) points = localPoints(history, id).filter((point) => usable(point, start, now));
    const values = points.map((point) => point.players);
    return {
        points,
        start,
        end,
        now,
        external,
        interval: external ? own.cadence : localSpacing,
        peak: values.length ? Math.max(...values) : null,
        average: values.length ? Math.round(values.reduce((sum, v) => sum + v, 0) / values.length) : null,
        ticks: ticks(own.key, start, end),
        period: own.key,
    };
}

const factors = [1, 1.25, 1.5, 2, 2.5, 3, 4, 5, 6, 8, 10];

export function chartStep(peak) {
    const raw = Math.max(1, ((Number.isFinite(peak) ? peak : 0) * 1.06) / 4);
    const base = 10 ** Math.floor(Math.log10(raw));
    const factor = factors.find((f) => f * base >= raw) ?? 10;
    return Math.ceil(base * factor);
}

// Neighbouring points joined while the gap stays within 1.6 intervals; a run of one point is a dot.
export function chartRuns(points, interval) {
    const runs = [];
    for (const point of points) {
        const run = runs.at(-1);
        if (run && point.time - run.at(-1).time <= 1.6 * interval) run.push(point);
        else runs.push([point]);
    }
    return runs;
}

export function chartHint(series, time) {
    const at = Math.min(time, series.end - 1);
    const today = series.period === "today";
    const label = today
        ? hourRange(new Date(at).getHours())
        : series.period === "30d"
          ? dateText(at)
          : dateText(at) + " · " + clockText(at);
    if (today && at > series.now) {
        const later = new Date(at).getHours() > new Date(series.now).getHours();
        return { at, label, note: later ? "Час ещё не наступил" : "Пока нет данных" };
    }
    let best = null;
    let distance = Infinity;
    for (const [index, point] of series.points.entries()) {
        const d = Math.abs(point.time - at);
        if (d < distance) {
            best = index;
            distance = d;
        }
    }
    if (best === null || distance > series.interval) return { at, label, note: "Нет данных" };
    const point = series.points[best];
    return {
        at,
        index: best,
        point,
        label: today ? hourRange(new Date(point.time).getHours()) : dateText(point.time),
        time: series.period === "30d" ? "" : clockText(point.time),
    };
}
