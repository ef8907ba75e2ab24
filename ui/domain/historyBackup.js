// The play-history backup file: what goes into it, what may come out of it, and how a restore merges it into the
// local history without ever removing a local row. Pure: storage and files are the dialog's business.

export const backupFormat = "Korvel-Launcher/sessions-v1";
// A full history of 2000 sessions is about 200 KB; anything past this is not one of our files.
export const maxBytes = 1048576;
export const maxSessions = 2000;

export const restoreTexts = {
    format: "Проверьте файл. Нужна резервная копия истории Korvel Launcher.",
    unreadable: "Не удалось прочитать текущую историю.",
    duplicates: "В текущей истории есть повторы. Объединение отменено.",
    tooMany: "После объединения будет больше 2\u00a0000 сессий. История сохранена без изменений.",
};

const editions = new Set(["Legacy", "Enhanced"]);
const sessionKeys = new Set(["start", "end", "edition", "server"]);
// 64 code points of at most 4 bytes keep 2000 sessions well inside maxBytes.
const serverLimit = 64;
const notText = /[\p{Cc}\p{Cs}]/u;

// A server name as the launcher records it: the site's own free text ("Korvel | Север"), bounded, without
// control characters or broken surrogates, and not only blanks.
export function validServerName(name) {
    if (typeof name !== "string" || name.trim() === "" || notText.test(name)) return false;
    return Array.from(name).length <= serverLimit; // code points, not UTF-16 units
}

function validServer(server) {
    return server === undefined || server === null || validServerName(server);
}

export function validSession(row, now) {
    if (!row || typeof row !== "object" || Array.isArray(row)) return false;
    if (!Object.keys(row).every((key) => sessionKeys.has(key))) return false;
    const { start, end, edition, server } = row;
    return (
        Number.isSafeInteger(start) &&
        start >= 0 &&
        Number.isSafeInteger(end) &&
        end > start &&
        end <= now &&
        editions.has(edition) &&
        validServer(server)
    );
}

function plain(row) {
    const out = { start: row.start, end: row.end, edition: row.edition };
    if (typeof row.server === "string") out.server = row.server;
    return out;
}

// "Korvel-history-2026-12-01.json", by the UTC date.
export function backupFileName(now) {
    return `Korvel-history-${new Date(now).toISOString().slice(0, 10)}.json`;
}

// The file's text; throws for more than 2000 sessions or any session that a restore would refuse.
export function exportHistory(sessions, now) {
    if (!Array.isArray(sessions) || sessions.length === 0 || sessions.length > maxSessions)
        throw new Error("history out of bounds");
    const rows = sessions.map((row) => {
        if (!validSession(row, now)) throw new Error("invalid session");
        return plain(row);
    });
    return JSON.stringify({ format: backupFormat, sessions: rows });
}

function readBackup(text, now) {
    let value;
    try {
        value = JSON.parse(text);
    } catch {
        return null;
    }
    if (!value || typeof value !== "object" || Array.isArray(value)) return null;
    const keys = Object.keys(value);
    if (keys.length !== 2 || value.format !== backupFormat || !Array.isArray(value.sessions)) return null;
    const { sessions } = value;
    if (sessions.length === 0 || sessions.length > maxSessions) return null;
    return sessions.every((row) => validSession(row, now)) ? sessions.map(plain) : null;
}

// A local row the merge can match by edition and start; any other row is kept as it stands.
function matchable(row) {
    return (
        row && typeof row === "object" && editions.has(row.edition) && Number.isSafeInteger(row.start) && Number.isSafeInteger(row.end)
    );
}

// {error} or {changes, total, merged}: `merged` is what to store (newest end first, unreadable local rows after).
export function planRestore(fileText, storedText, now) {
    const incoming = readBackup(String(fileText ?? ""), now);
    if (!incoming) return { error: restoreTexts.format };
    let local;
    try {
        local = storedText === null || storedText === undefined || storedText === "" ? [] : JSON.parse(storedText);
    } catch {
        return { error: restoreTexts.unreadable };
    }
    if (!Array.isArray(local)) return { error: restoreTexts.unreadable };

    const kept = [];
    const untouched = [];
    const byKey = new Map();
    for (const row of local) {
        if (!matchable(row)) {
            untouched.push(row);
            continue;
        }
        const key = `${row.edition}:${row.start}`;
        if (byKey.has(key)) return { error: restoreTexts.duplicates };
        const copy = { ...row };
        byKey.set(key, copy);
        kept.push(copy);
    }
    let changes = 0;
    for (const row of incoming) {
        const key = `${row.edition}:${row.start}`;
        const existing = byKey.get(key);
        if (!existing) {
            byKey.set(key, row);
            kept.push(row);
            changes += 1;
        } else if (existing.end < row.end) {
            existing.end = row.end;
            changes += 1;
        }
    }
    const total = kept.length + untouched.length;
    if (total > maxSessions) return { error: restoreTexts.tooMany };
    kept.sort((a, b) => b.end - a.end);
    return { changes, total, merged: [...kept, ...untouched] };
}
