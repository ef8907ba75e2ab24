// The log of update attempts kept in local storage, and the rules for installing once the game has ended.
const key = "updateAttempts";
const limit = 20;
const versionPattern = /^\d{1,5}\.\d{1,5}\.\d{1,5}$/u;

export const resultNames = {
    pending: "В процессе",
    installed: "Установлено",
    cancelled: "Отменено",
    failed: "Ошибка",
    interrupted: "Прервано",
};

export function isVersion(value) {
    return typeof value === "string" && versionPattern.test(value);
}

function validRow(row) {
    return (
        row !== null &&
        typeof row === "object" &&
        isVersion(row.version) &&
        typeof row.at === "number" &&
        Number.isFinite(row.at) &&
        typeof row.result === "string" &&
        Object.hasOwn(resultNames, row.result)
    );
}

export function attempts(storage) {
    try {
        const rows = JSON.parse(storage.getItem(key));
        if (!Array.isArray(rows)) return [];
        return rows.filter(validRow).slice(0, limit);
    } catch {
        return [];
    }
}

function write(storage, rows) {
    try {
        storage.setItem(key, JSON.stringify(rows.slice(0, limit)));
    } catch {
        // A full or refused storage only loses the log.
    }
}

export function recordUpdate(storage, version, result, now = Date.now()) {
    const rows = attempts(storage);
    if (result === "pending") {
        if (!isVersion(version)) return;
        write(storage, [{ version, result, at: now }, ...rows]);
        return;
    }
    const newest = rows[0];
    if (!newest || newest.result !== "pending") return;
    if (result === "startup") newest.result = newest.version === version ? "installed" : "interrupted";
    else if (result === "failed" || result === "cancelled") newest.result = result;
    else return;
    write(storage, rows);
}

const installing = (s) => s.updateProgress !== null && s.updateProgress !== undefined;

export function canDefer(s, version) {
    return (
        Boolean(s.runningEdition) &&
        Boolean(version) &&
        version === s.availableVersion &&
        isVersion(version) &&
        !installing(s)
    );
}

export function deferredReady(s) {
    return (
        Boolean(s.afterGame) &&
        s.afterGame === s.availableVersion &&
        !s.runningEdition &&
        !s.pendingServer &&
        !s.launchChecking &&
        !installing(s)
    );
}
