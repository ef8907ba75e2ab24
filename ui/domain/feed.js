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

// Banner, news search and read-list calculations.
const swipeDistance = 48;
const keepRead = 250;

export function swipeStep(dx, dy) {
    return Math.abs(dx) >= swipeDistance && Math.abs(dx) > 1.5 * Math.abs(dy) ? -Math.sign(dx) : 0;
}

export function bannerSlot(card, center, size) {
    const d = card - center;
    return d - Math.floor((d + size / 2) / size) * size;
}

function fold(text) {
    return String(text ?? "").toLocaleLowerCase("ru").replaceAll("ё", "е");
}

export function newsMatches(title, query) {
    const words = fold(query).trim().split(/\s+/u).filter(Boolean);
    const folded = fold(title);
    return words.every((word) => folded.includes(word));
}

export function recentNewsIds(ids, id) {
    const others = Array.isArray(ids) ? ids.filter((other) => typeof other === "string" && other !== id) : [];
    return [id, ...others].slice(0, keepRead);
}

export function bannerOrder(count, current) {
    if (!(count > 0)) return [];
    const at = Number.isFinite(current) ? ((Math.trunc(current) % count) + count) % count : 0;
    const order = [at, (at + 1) % count, (at - 1 + count) % count];
    for (let i = 0; i < count; ++i) order.push(i);
    return [...new Set(order)];
}
