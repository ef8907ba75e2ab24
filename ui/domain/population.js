// Server and player-count rules shared by the servers page, the history dialog, the sidebar, the tooltips, the
// launch controls and the profile. Local samples live in local storage and may be damaged: every reader skips rows
// that are not objects or lack finite numbers.
const bucketMs = 120000;
const dayMs = 24 * 60 * 60 * 1000;
// One row per list and 2-minute bucket; 750 rows keep a whole day even at the fastest refresh.
const maxRows = 750;
// The stored text's limit, under half of the 5 MB a web view gives one origin's storage, so the other keys
// (play history, favourites, settings) keep their room. A few servers never come near it; a list of tens of
// thousands keeps as many of its newest rows as fit.
export const maxSampleText = 2 * 1024 * 1024;
const trendOffset = 15 * 60 * 1000;
const trendWindow = 2 * 60 * 1000;

const finite = (value) => typeof value === "number" && Number.isFinite(value);

// Local midnight from the calendar, so days of 23 or 25 hours keep their true start.
export function localMidnight(now) {
    const day = new Date(now);
    day.setHours(0, 0, 0, 0);
    return day.getTime();
}

function usableRow(row) {
    return row !== null && typeof row === "object" && finite(row.time) && row.counts !== null && typeof row.counts === "object" && !Array.isArray(row.counts);
}

function rows(history) {
    return Array.isArray(history) ? history.filter(usableRow) : [];
}

function countOf(row, id) {
    const value = Object.hasOwn(row.counts, id) ? row.counts[id] : undefined;
    return finite(value) ? value : null;
}

export function sample(history, servers, now) {
    const bucket = Math.floor(now / bucketMs);
    const oldest = Math.min(now - dayMs + 1, localMidnight(now));
    const kept = rows(history).filter((row) => row.time >= oldest && Math.floor(row.time / bucketMs) < bucket);
    const counts = {};
    for (const server of Array.isArray(servers) ? servers : []) {
        if (server && server.online === true && typeof server.id === "string" && finite(server.players)) {
            counts[server.id] = server.players;
        }
    }
    kept.push({ time: now, counts });
    const last = kept.slice(-maxRows);
    // The array's brackets and commas, then each row's own text, newest first; the newest row always stays.
    let length = 1;
    let from = last.length;
    while (from > 0) {
        const next = length + JSON.stringify(last[from - 1]).length + 1;
        if (next > maxSampleText && from < last.length) break;
        length = next;
        from -= 1;
    }
    return last.slice(from);
}

function todayValues(history, id, now) {
    const start = localMidnight(now);
    const out = [];
    for (const row of rows(history)) {
        if (row.time < start || row.time > now) continue;
        const value = countOf(row, id);
        if (value !== null) out.push({ time: row.time, value });
    }
    return out;
}

export function hourly(history, id, now) {
    const sums = Array.from({ length: 24 }, () => ({ total: 0, count: 0 }));
    for (const { time, value } of todayValues(history, id, now)) {
        const hour = new Date(time).getHours();
        sums[hour].total += value;
        sums[hour].count += 1;
    }
    return sums.map(({ total, count }) => (count ? Math.round(total / count) : null));
}

export function populationStats(samples, id, now) {
    const values = todayValues(samples, id, now).map((entry) => entry.value);
    if (!values.length) return null;
    const total = values.reduce((sum, value) => sum + value, 0);
    return { average: Math.round(total / values.length), peak: Math.max(...values), count: values.length };
}

export function populationSummary(samples, id, now) {
    const stats = populationStats(samples, id, now);
    if (!stats) return "Сегодня ещё нет данных";
    return "Сегодня · средний онлайн " + stats.average + " · пик " + stats.peak + " · замеров " + stats.count;
}

const pad = (n) => String(n).padStart(2, "0");
const hourLabel = (i) => pad(((i % 24) + 24) % 24) + ":00";

export function hourRange(i) {
    return hourLabel(i) + " – " + hourLabel(i + 1);
}

export const dayAxis = Object.freeze([0, 6, 12, 18, 24].map(hourLabel));

export function elapsed(ms) {
    const whole = finite(ms) && ms > 0 ? Math.floor(ms / 1000) : 0;
    const hours = Math.floor(whole / 3600);
    const minutes = Math.floor((whole % 3600) / 60);
    return pad(hours) + ":" + pad(minutes) + ":" + pad(whole % 60);
}

export function pingAge(timestamp, now) {
    if (!finite(timestamp)) return "Нет замера";
    const age = Math.max(0, now - timestamp);
    if (age < 60000) return Math.floor(age / 1000) + " с назад";
    return Math.floor(age / 60000) + " мин назад";
}

export function free(s) {
    return Boolean(s) && s.online === true && Number(s.max) > 0 && Number(s.players) < Number(s.max);
}

export function occupancy(item) {
    if (!item || item.online !== true) return null;
    const max = Number(item.max);
    const players = Number(item.players);
    if (!(max > 0) || !Number.isFinite(players)) return null;
    const remaining = Math.max(0, max - players);
    // A server one player short of full must not read as full.
    const percent = Math.min(players < max ? 99 : 100, Math.round((100 * players) / max));
    const level = percent >= 95 ? "bad" : percent >= 80 ? "warn" : "good";
    return { remaining, percent, level };
}

// The stored rows within 2 minutes of 15 minutes ago, nearest first (the earlier stored row first on equal
// distance): a server's 15-minute change is against the first of them that holds its count. Taken once for a
// whole list, so each server's change costs only those few rows.
export function trendRows(samples, now) {
    const target = now - trendOffset;
    return rows(samples)
        .map((row, order) => ({ row, order, distance: Math.abs(row.time - target) }))
        .filter((entry) => entry.distance <= trendWindow)
        .sort((a, b) => a.distance - b.distance || a.order - b.order)
        .map((entry) => entry.row);
}

export function changeAgainst(near, id, players) {
    if (!finite(players)) return null;
    for (const row of near) {
        const value = countOf(row, id);
        if (value !== null) return players - value;
    }
    return null;
}

export function recentChange(samples, id, players, now) {
    return changeAgainst(trendRows(samples, now), id, players);
}

export function byFavorite(ids) {
    const order = new Map([...(ids ?? [])].map((id, index) => [id, index]));
    const rank = (item) => order.get(item?.id) ?? Infinity;
    return (a, b) => {
        const left = rank(a);
        const right = rank(b);
        if (left === right) return 0;
        return left < right ? -1 : 1;
    };
}

export function moveFavorite(ids, id, other) {
    const list = [...(ids ?? [])];
    const from = list.indexOf(id);
    const to = list.indexOf(other);
    if (from < 0 || to < 0) return list;
    [list[from], list[to]] = [list[to], list[from]];
    return list;
}

export function reorder(ids, id, target) {
    const list = [...(ids ?? [])];
    const from = list.indexOf(id);
    const to = list.indexOf(target);
    if (id === target || from < 0 || to < 0) return list;
    list.splice(from, 1);
    list.splice(to, 0, id);
    return list;
}
