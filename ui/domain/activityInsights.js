// Comparisons with the previous week and month, and the streak of days played in a row.
import { nextMidnight, recentSessions, startOfDay, startOfWeek, timeSince } from "./sessions.js";

// {week: [this, previous], month: [this, previous]} in ms, each period up to the same point in time.
export function comparePlaytime(history, now) {
    const sessions = recentSessions(history, now);
    const weekStart = startOfWeek(now);
    const lastWeek = new Date(weekStart);
    lastWeek.setDate(lastWeek.getDate() - 7);
    const weekAgo = new Date(now);
    weekAgo.setDate(weekAgo.getDate() - 7);

    const monthStart = new Date(now);
    monthStart.setDate(1);
    monthStart.setHours(0, 0, 0, 0);
    const lastMonth = new Date(monthStart);
    lastMonth.setMonth(lastMonth.getMonth() - 1);
    // setMonth on the 31st of a month lands in the next one when the previous month is shorter, so the
    // comparison point never goes past this month's start.
    const monthAgo = new Date(now);
    monthAgo.setMonth(monthAgo.getMonth() - 1);
    const monthAgoClipped = Math.min(monthAgo.getTime(), monthStart.getTime());

    return {
        week: [timeSince(sessions, weekStart, now), timeSince(sessions, lastWeek.getTime(), weekAgo.getTime())],
        month: [
            timeSince(sessions, monthStart.getTime(), now),
            timeSince(sessions, lastMonth.getTime(), monthAgoClipped),
        ],
    };
}

// The local days a session covers: from its start's day to the day of the moment just before its end.
function coveredDays(session, now) {
    const end = Math.min(session.end, now);
    return [startOfDay(session.start), startOfDay(end - 1)];
}

function dayBefore(day) {
    const d = new Date(day);
    d.setDate(d.getDate() - 1);
    return startOfDay(d.getTime());
}

// Days played in a row, ending today or yesterday; 0 otherwise.
export function playStreak(history, now) {
    const spans = recentSessions(history, now)
        .filter((s) => Math.min(s.end, now) > s.start)
        .map((s) => coveredDays(s, now))
        .sort((a, b) => b[1] - a[1]);
    if (spans.length === 0) return 0;
    const latest = spans[0][1];
    if (latest < dayBefore(startOfDay(now))) return 0;
    let first = spans[0][0];
    for (const [from, to] of spans.slice(1)) {
        if (to < dayBefore(first)) break;
        first = Math.min(first, from);
    }
    let count = 0;
    for (let day = first; day <= latest; day = nextMidnight(day)) ++count;
    return count;
}
