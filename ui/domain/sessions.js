// Play sessions: recorded page-side from the core's game status events, stored newest first under
// "playHistory", and the time arithmetic over them. Every function takes `now`; days are local calendar days.
import { storeArray, storedArray } from "../core/storage.js";
import { validServerName } from "./historyBackup.js";

export const historyKey = "playHistory";
export const maxSessions = 2000;
// A gap longer than this between two statuses of a running game ends the session (statuses come every 5-10 s).
const splitAfter = 15000;
const saveEvery = 30000;
const editions = new Set(["Legacy", "Enhanced"]);
const minute = 60000;
const hour = 3600000;

let live = null;
let lastCall = null;
let lastSaved = null;
// Until the first status of this page: a session the page stored just before it was reloaded goes on.
let resumable = true;

// Only for tests: forgets the live session.
export function resetRecording() {
    live = null;
    lastCall = null;
    lastSaved = null;
    resumable = false;
}

// The newest stored row, when it is the same game seen a moment ago (stored as the previous page went away).
function storedRunning(game, now) {
    const [row] = readHistory();
    if (!row || row.edition !== game || !Number.isSafeInteger(row.start) || !Number.isSafeInteger(row.end)) return null;
    if (row.end > now || now - row.end > splitAfter || row.start > row.end) return null;
    const session = { start: row.start, end: row.end, edition: game, savedEnd: row.end };
    if (typeof row.server === "string" && row.server) session.server = row.server;
    return session;
}

export function recordSession(playing, now, server) {
    const game = typeof playing === "string" ? playing : "";
    const broken =
        live !== null &&
        (!game || live.edition !== game || (lastCall !== null && (now - lastCall > splitAfter || now < lastCall)));
    if (broken) saveSession();
    // A game that a launch has just started is a new one, whatever was stored.
    const resumed = live === null && resumable && !server ? storedRunning(game, now) : null;
    resumable = false;
    if (!game) {
        live = null;
        lastCall = null;
        return;
    }
    if (resumed) {
        live = resumed;
        lastSaved = resumed.end;
    } else if (live === null || broken) {
        live = { start: now, end: now, edition: game };
        // Only a name a backup can carry, so every recorded session can be saved and restored.
        if (validServerName(server)) live.server = server;
        lastSaved = null;
    }
    lastCall = now;
    live.end = now;
    if (lastSaved === null || now - lastSaved >= saveEvery) {
        saveSession();
        lastSaved = now;
    }
}

// Rows that are objects with a positive end; anything else in the stored list is dropped.
export function readHistory() {
    return storedArray(historyKey).filter((row) => row && typeof row === "object" && Number(row.end) > 0);
}

// The page is going away (the launcher ends, the page reloads, an update hands over to the new version) while the
// last status said the game runs: the session lasts until now, as long as that status is recent enough to count (no
// gap that would end it), and is stored at once. A page that stays goes on recording the same session.
export function closeSession(now) {
    if (live !== null && lastCall !== null && now >= lastCall && now - lastCall <= splitAfter) {
        live.end = now;
        lastCall = now;
    }
    saveSession();
}

export function saveSession() {
    if (live === null || live.end === live.savedEnd) return;
    const rows = readHistory().filter((row) => row.start !== live.start);
    const { savedEnd, ...session } = live;
    rows.unshift(session);
    storeArray(historyKey, rows.slice(0, maxSessions));
    live.savedEnd = live.end;
}

// The length of the union of the sessions clipped to [from, until).
export function timeSince(history, from, until) {
    const parts = (Array.isArray(history) ? history : [])
        .map((s) => [Math.max(from, s.start), Math.min(until, s.end)])
        .filter(([a, b]) => b > a)
        .sort((x, y) => x[0] - y[0]);
    let total = 0;
    let counted = -Infinity;
    for (const [a, b] of parts) {
        const begin = Math.max(a, counted);
        if (b > begin) total += b - begin;
        counted = Math.max(counted, b);
    }
    return total;
}

export function duration(ms) {
    const minutes = Math.floor(ms / minute);
    if (ms <= 0) return "0 мин";
    if (minutes < 1) return "< 1 мин";
    const hours = Math.floor(minutes / 60);
    return (hours > 0 ? hours + " ч " : "") + (minutes % 60) + " мин";
}

export function recentSessions(history, now) {
    const rows = (Array.isArray(history) ? history : [])
        .filter(
            (r) =>
                r &&
                Number.isSafeInteger(r.start) &&
                Number.isSafeInteger(r.end) &&
                r.start >= 0 &&
                r.start < now &&
                r.end > r.start &&
                editions.has(r.edition),
        )
        .sort((a, b) => a.start - b.start);
    const out = [];
    const lastOf = new Map();
    for (const row of rows) {
        const previous = lastOf.get(row.edition);
        if (previous && row.start <= previous.end) {
            previous.end = Math.min(now, Math.max(previous.end, row.end));
            continue;
        }
        const session = { start: row.start, end: Math.min(now, row.end), edition: row.edition };
        if (typeof row.server === "string" && row.server) session.server = row.server;
        out.push(session);
        lastOf.set(row.edition, session);
    }
    return out.sort((a, b) => b.end - a.end);
}

// The local calendar day of `time` as text ("2026-3-18"): what a drawn page notes to tell whether it is stale.
export function dayKey(time) {
    const d = new Date(time);
    return `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()}`;
}

export function startOfDay(time) {
    const d = new Date(time);
    d.setHours(0, 0, 0, 0);
    return d.getTime();
}

// The next local midnight: by the calendar, since a day with a clock change lasts 23 or 25 hours.
export function nextMidnight(time) {
    const d = new Date(startOfDay(time));
    d.setDate(d.getDate() + 1);
    d.setHours(0, 0, 0, 0);
    return d.getTime();
}

function dayTime(sessions, day, now) {
    if (day > now) return 0;
    return timeSince(sessions, day, Math.min(nextMidnight(day), now));
}

function days(first, count) {
    const out = [];
    let day = startOfDay(first);
    for (let i = 0; i < count; ++i) {
        out.push(day);
        day = nextMidnight(day);
    }
    return out;
}

// [{day, ms}] for `count` days ending today, or for 7 and 14 ending on the coming Sunday.
export function activityDays(history, now, count) {
    const sessions = recentSessions(history, now);
    let last = startOfDay(now);
    if (count === 7 || count === 14) {
        const d = new Date(last);
        d.setDate(d.getDate() + ((7 - d.getDay()) % 7));
        last = startOfDay(d.getTime());
    }
    const first = new Date(last);
    first.setDate(first.getDate() - (count - 1));
    return days(first.getTime(), count).map((day) => ({ day, ms: dayTime(sessions, day, now) }));
}

// Every day of the month holding `month` (any time in it).
export function calendarMonth(history, now, month) {
    const sessions = recentSessions(history, now);
    const start = new Date(month);
    start.setDate(1);
    start.setHours(0, 0, 0, 0);
    const end = new Date(start);
    end.setMonth(end.getMonth() + 1);
    const out = [];
    for (let day = start.getTime(); day < end.getTime(); day = nextMidnight(day))
        out.push({ day, ms: dayTime(sessions, day, now) });
    return out;
}

export function totals(history, now) {
    const sessions = recentSessions(history, now);
    const total = timeSince(sessions, -Infinity, Infinity);
    const longest = sessions.reduce((m, s) => Math.max(m, s.end - s.start), 0);
    return [total, sessions.length ? total / sessions.length : 0, longest];
}

export function sessionsOn(history, day) {
    const from = startOfDay(day);
    const until = nextMidnight(day);
    return recentSessions(history, Infinity)
        .filter((s) => s.end > from && s.start < until)
        .map((s) => ({ ...s, start: Math.max(s.start, from), end: Math.min(s.end, until) }));
}

export function startOfWeek(time) {
    const d = new Date(startOfDay(time));
    d.setDate(d.getDate() - ((d.getDay() + 6) % 7));
    return startOfDay(d.getTime());
}

export function weeklyProgress(history, now, hours) {
    if (!Number.isInteger(hours) || hours < 1 || hours > 168) return undefined;
    const goal = hours * hour;
    const played = timeSince(recentSessions(history, now), startOfWeek(now), now);
    return {
        goal,
        played,
        remaining: Math.max(0, goal - played),
        percent: Math.min(100, Math.floor((played / goal) * 100)),
    };
}

export function serverStats(history, now) {
    const groups = new Map();
    for (const s of recentSessions(history, now)) {
        if (!s.server) continue;
        const group = groups.get(s.server) ?? { name: s.server, sessions: [], latest: -Infinity };
        group.sessions.push(s);
        group.latest = Math.max(group.latest, s.start);
        groups.set(s.server, group);
    }
    return [...groups.values()]
        .map((g) => ({ name: g.name, count: g.sessions.length, latest: g.latest, ms: timeSince(g.sessions, -Infinity, Infinity) }))
        .sort((a, b) => b.ms - a.ms || b.latest - a.latest);
}
