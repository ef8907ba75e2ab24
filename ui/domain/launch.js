// The launch controls' rules: which server and installation a launch uses, and what the bottom bar shows.
// Pure functions of their arguments; the page module shell/launch renders the result.

// Built in at build time (KORVEL_DEFAULT_SERVER): the server chosen while the user has chosen none.
export function defaultServerName() {
    if (typeof document === "undefined") return "";
    return document.querySelector('meta[name="korvel-default-server"]')?.content ?? "";
}

// With an id, that server (none when absent); without, the default server by name, else the first online one,
// else the first.
export function resolveServer(servers, id, defaultName = defaultServerName()) {
    const list = Array.isArray(servers) ? servers : [];
    if (id !== undefined && id !== null && id !== "") return list.find((s) => s?.id === id);
    return (
        (defaultName ? list.find((s) => s?.name === defaultName) : undefined) ??
        list.find((s) => s?.online) ??
        list[0]
    );
}

// The installation of the preferred edition, else of the fallback edition, else the active one, else the first.
export function gameForServer(games, preferred, fallback) {
    const list = Array.isArray(games) ? games : [];
    return (
        (preferred ? list.find((g) => g?.edition === preferred) : undefined) ??
        (fallback ? list.find((g) => g?.edition === fallback) : undefined) ??
        list.find((g) => g?.active) ??
        list[0]
    );
}

// From this wait on, a pending launch most likely waits for the game store's sign-in.
export const storeHintAfter = 45;

// launchView(state, direct, choice, ready, missing) -> {label, hint, action, disabled, phase}; first match wins.
export function launchView(s, direct, choice, ready, missing) {
    if (s.runningEdition) {
        const known = Boolean(s.gamePid);
        return {
            label: "GTA V " + s.runningEdition + " запущена",
            hint: "GTA V запущена · вход на сервер не подтверждён",
            action: known ? "Закрыть игру" : "В игре",
            disabled: !known,
            phase: "running",
        };
    }
    if (s.pendingServer) {
        const step = s.launchChecking ? "Проверка" : s.rageRunning ? "Ожидание GTA V" : "Запуск клиента";
        let hint;
        if (s.launchChecking) hint = "Проверяем файлы и сервер";
        else if ((s.launchElapsed || 0) >= storeHintAfter) hint = "Проверьте вход в игровой магазин";
        else if (s.rageRunning) hint = "RAGE MP запущен · ждём GTA V";
        else hint = "Ожидаем запуск GTA V";
        return {
            label: s.pendingServer + " · " + step,
            hint,
            action: s.launchChecking ? "Проверка…" : pendingAction(s.launchElapsed),
            disabled: true,
            phase: "pending",
        };
    }
    if (!direct) {
        return {
            label: "Официальный клиент",
            hint: s.official ? "Korvel" : "Укажите файл лаунчера",
            action: s.official ? "Играть" : "Настроить",
            disabled: false,
            phase: s.official ? "ready" : "setup",
        };
    }
    if (!choice || !s.rage) {
        return {
            label: "Настроить игру",
            hint: !choice ? "GTA V не найдена" : "Укажите ragemp_v.exe",
            action: !choice ? "Указать папку" : "Настроить",
            disabled: false,
            phase: "setup",
        };
    }
    if (s.rageRunning) {
        return {
            label: "RAGE MP открыт",
            hint: s.retry ? "GTA V не запустилась · проверьте окно клиента" : "Закройте клиент перед повторным запуском",
            action: "Открыть RAGE MP",
            disabled: false,
            phase: "waiting",
        };
    }
    if (missing) {
        return {
            label: "Сервер пропал из списка",
            hint: "Выбор сохранён. Можно выбрать другой сервер",
            action: "Серверы",
            disabled: false,
            phase: "choose",
        };
    }
    if (!ready) {
        return {
            label: "Сервер недоступен",
            hint: "Обновите список серверов",
            action: "Обновить",
            disabled: false,
            phase: "refresh",
        };
    }
    return {
        label: "Готово к запуску",
        hint: "GTA V " + choice.edition + " · RAGE MP",
        action: s.retry ? "Повторить" : "Играть",
        disabled: false,
        phase: "ready",
    };
}

export function pendingAction(seconds) {
    return "Запуск · " + Math.max(0, Math.floor(Number(seconds) || 0)) + " с";
}

// The icon before the play button's text, by phase; none for waiting and choose.
export function phaseIcon(phase) {
    return { ready: "play", setup: "folder", running: "square", refresh: "refresh-cw", pending: "refresh-cw" }[phase];
}

// Ping colour classes: below 70 ms good, below 140 ms warning, else bad.
export function pingLevel(ms) {
    if (ms < 70) return "good";
    if (ms < 140) return "warn";
    return "bad";
}

export const pingColours = { good: "#42bc8d", warn: "#eda945", bad: "#ed6767" };

// "hh:mm:ss" of a duration in milliseconds, two digits each (hours may grow past two).
export function sessionClock(ms) {
    const total = Math.max(0, Math.floor(ms / 1000));
    const two = (n) => String(n).padStart(2, "0");
    return two(Math.floor(total / 3600)) + ":" + two(Math.floor((total % 3600) / 60)) + ":" + two(total % 60);
}
