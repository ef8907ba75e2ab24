// Failures shown in the notification tray. Repeats of one failure within half an hour are grouped into one notice.
const groupWindow = 30 * 60 * 1000;
const keep = 5;

function occurrences(failure) {
    return Number.isInteger(failure?.count) && failure.count >= 1 ? failure.count : 1;
}

export function recordFailure(list, failure) {
    const earlier = Array.isArray(list) ? list.filter((item) => item && typeof item === "object") : [];
    const at = Date.parse(failure.date);
    const match = earlier.find((item) => {
        if (item.source !== failure.source || item.title !== failure.title || item.desc !== failure.desc) return false;
        const age = at - Date.parse(item.date);
        return age >= 0 && age < groupWindow;
    });
    const entry = { ...failure, count: match ? occurrences(match) + 1 : 1 };
    return [entry, ...earlier.filter((item) => item !== match)].slice(0, keep);
}
