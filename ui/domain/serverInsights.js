// Ping statistics of this page's life (never stored) and two calculations shared by the history dialog and the
// free-slot watch.
const keepReplies = 20;
const replies = new Map();

export function recordPing(id, ms) {
    if (typeof ms !== "number" || !Number.isFinite(ms) || ms < 0) return;
    const list = replies.get(id) ?? [];
    list.push(ms);
    if (list.length > keepReplies) list.splice(0, list.length - keepReplies);
    replies.set(id, list);
}

export function pingStats(id) {
    const list = replies.get(id);
    if (!list?.length) return null;
    const total = list.reduce((sum, value) => sum + value, 0);
    return { low: Math.min(...list), high: Math.max(...list), count: list.length, mean: Math.round(total / list.length) };
}

export function pingSummary(id) {
    const stats = pingStats(id);
    if (!stats) return "Нет ответов ICMP";
    return `ICMP · мин. ${stats.low} · сред. ${stats.mean} · макс. ${stats.high} мс · замеров ${stats.count}`;
}

function dayKey(date) {
    return date.getFullYear() + "-" + date.getMonth() + "-" + date.getDate();
}

// Monday first; each weekday the mean of its local days' averages as a rounded share of the capacity.
export function weekdays(points, capacity) {
    const days = new Map();
    for (const point of Array.isArray(points) ? points : []) {
        const time = point?.time;
        const players = point?.players;
        if (typeof time !== "number" || !Number.isFinite(time)) continue;
        if (!Number.isInteger(players) || players < 0) continue;
        const date = new Date(time);
        const key = dayKey(date);
        const day = days.get(key) ?? { weekday: (date.getDay() + 6) % 7, total: 0, count: 0 };
        day.total += players;
        day.count += 1;
        days.set(key, day);
    }
    const week = Array.from({ length: 7 }, () => []);
    for (const day of days.values()) week[day.weekday].push(day.total / day.count);
    const usable = typeof capacity === "number" && capacity > 0;
    return week.map((averages) => {
        if (!usable || !averages.length) return null;
        const mean = averages.reduce((sum, value) => sum + value, 0) / averages.length;
        return Math.round((100 * mean) / capacity);
    });
}

export function reached(item, target) {
    if (!item || item.online !== true) return false;
    const { players, max } = item;
    if (!Number.isInteger(players) || !Number.isInteger(max) || players < 0) return false;
    if (!Number.isSafeInteger(target) || target <= 0) return false;
    return max - players >= target;
}
