import { post } from "../core/bridge.js";
import { $, button, closePopup, icon, node, popup, toast } from "../core/dom.js";
import { navigate, settings } from "../core/navigation.js";
import { current, direct, rememberEdition, selectedGame } from "../core/select.js";
import { state } from "../core/state.js";
import { stored, storeValue } from "../core/storage.js";
import { launchView, phaseIcon, pingColours, pingLevel, sessionClock } from "../domain/launch.js";
import { confirmDirect } from "../screens/legal.js";

const editions = ["Legacy", "Enhanced"];
let clockTimer = 0;
let dockKey = "";
let lastPending = "";

function readiness() {
    const server = current();
    const ready = Boolean(server?.online) && !state.offline;
    const missing = !state.offline && state.servers.length > 0 && !server;
    return { server, ready, missing };
}

function view() {
    const { ready, missing } = readiness();
    return launchView(state, direct(), selectedGame(), ready, missing);
}

function stopClock() {
    clearInterval(clockTimer);
    clockTimer = 0;
}

function showsClock() {
    return !state.inTray && document.visibilityState !== "hidden";
}

function renderDock(pending, hidden) {
    const dock = $("editions");
    if (!dock) return;
    const choice = selectedGame();
    const games = Array.isArray(state.games) ? state.games : [];
    dock.hidden = hidden;
    const key = [choice?.edition ?? "", games.length, pending, hidden].join("|");
    if (key === dockKey) return;
    dockKey = key;
    if (hidden || !choice) {
        dock.replaceChildren();
        return;
    }
    if (games.length > 1) {
        const group = node("div", "", "segments");
        group.setAttribute("role", "group");
        group.setAttribute("aria-label", "Версия GTA V для следующего запуска");
        for (const edition of editions) {
            const choose = button(edition, () => selectEdition(edition));
            choose.classList.toggle("chosen", edition === choice.edition);
            choose.setAttribute("aria-pressed", String(edition === choice.edition));
            choose.disabled = pending;
            group.append(choose);
        }
        dock.replaceChildren(group);
    } else {
        dock.replaceChildren(node("b", choice.edition));
    }
}

function renderMode(v, phase) {
    const mode = $("mode");
    if (!mode) return;
    const hint = node("span", v.hint);
    if (phase === "ready" && direct() && stored("ping") === "true" && !state.offline) {
        const id = current()?.id;
        const ms = id !== undefined ? state.timings?.[id] : undefined;
        const time = node("span", typeof ms === "number" ? " · " + ms + " мс" : " · ICMP —", "ping");
        if (typeof ms === "number") {
            const level = pingLevel(ms);
            time.classList.add(level);
            time.style.color = `var(--${level}, ${pingColours[level]})`;
        }
        const measured = id !== undefined ? state.measuredAt?.[id] : undefined;
        if (measured !== undefined) time.dataset.measured = String(measured);
        time.title = "ICMP · время ответа узла сервера";
        hint.append(time);
    }
    mode.replaceChildren(node("b", v.label), hint);
    mode.title = v.label + " · " + v.hint;
    return hint;
}

function renderPlay(v, step, unchanged) {
    const play = $("play");
    if (!play) return;
    play.disabled = v.disabled;
    play.classList.toggle("running", v.phase === "running");
    play.dataset.phase = v.phase;
    play.dataset.step = step;
    // The counter ticks by replacing the trailing text only, so the button keeps its element and focus.
    if (v.phase === "pending" && unchanged && play.lastChild?.nodeType === Node.TEXT_NODE) {
        play.lastChild.textContent = v.action;
        return;
    }
    const glyph = phaseIcon(v.phase);
    play.replaceChildren(...(glyph ? [icon(glyph)] : []), document.createTextNode(v.action));
}

// Renders the bottom bar's launch controls from the page state.
export function launchStatus() {
    stopClock();
    const v = view();
    const pending = v.phase === "pending";
    const waiting = pending && Boolean(state.waitId);
    const actions = $("waitActions");
    if (actions) actions.hidden = !waiting;
    const focus = $("focusRage");
    if (focus) focus.hidden = !state.rageRunning;
    renderDock(Boolean(state.pendingServer), !direct() || !selectedGame() || waiting);

    const step = state.launchChecking ? "check" : state.rageRunning ? "game" : "client";
    const signature = v.label + "\n" + v.hint;
    const unchanged = pending && signature === lastPending;
    lastPending = pending ? signature : "";

    const { server } = readiness();
    let shown = v;
    if (v.phase === "ready" && direct() && state.reconnect && state.reconnect === server?.name)
        shown = { ...v, label: "Игра завершена", action: "Снова играть" };
    const hint = renderMode(shown, v.phase);
    renderPlay(shown, step, unchanged);

    if (v.phase === "running" && state.sessionStart) {
        const tick = () => {
            if (showsClock() && hint) hint.textContent = "GTA V · " + sessionClock(Date.now() - state.sessionStart);
        };
        tick();
        clockTimer = setInterval(tick, 1000);
    }
}

// The edition picker's handler, also used by the settings page.
export function selectEdition(value) {
    if (state.pendingServer) {
        toast("Дождитесь запуска игры");
        return;
    }
    const games = Array.isArray(state.games) ? state.games : [];
    if (!games.some((g) => g?.edition === value)) return;
    rememberEdition(value);
    storeValue("edition", value);
    launchStatus();
    if (state.runningEdition) toast(value + " выбрана для следующего запуска");
}

export function refreshPing() {
    const server = current();
    if (stored("ping") === "true" && server?.online && !state.offline) post("ping:" + server.id);
}

function confirmClose() {
    const pid = state.gamePid;
    const edition = state.runningEdition;
    const close = button(
        "Закрыть игру",
        () => {
            closePopup();
            if (state.gamePid !== pid || !pid) return;
            state.requestedExit = true;
            post("closeGame:" + pid);
        },
        "exitGame",
    );
    popup("Закрыть GTA V " + edition + "?", [
        node("p", "Сохраните прогресс перед выходом. Если игра запросит подтверждение, ответьте в её окне."),
        button("Отмена", () => closePopup()),
        close,
    ]);
}

function launchDirect() {
    const server = current();
    const choice = selectedGame();
    if (!choice) {
        post("pickGame");
        return;
    }
    if (!state.rage) {
        settings();
        toast("Укажите ragemp_v.exe в настройках игры");
        return;
    }
    if (!server?.online || state.offline) {
        toast("Нет актуального адреса доступного сервера");
        return;
    }
    const before = [server.id, choice.edition, direct(), state.offline].join("|");
    const go = () => {
        const now = current();
        const game = selectedGame();
        if ([now?.id, game?.edition, direct(), state.offline].join("|") !== before) {
            toast("Параметры изменились. Проверьте выбор перед запуском.");
            return;
        }
        if (state.pendingServer || state.runningEdition || state.launchChecking) return;
        rememberEdition(choice.edition);
        state.pendingId = server.id;
        state.launchChecking = true;
        state.launchElapsed = 0;
        state.pendingServer = server.name;
        launchStatus();
        post(server.id + ":" + choice.edition);
    };
    if (stored("directNoticeV1") === "seen") {
        go();
        return;
    }
    confirmDirect(go);
}

function playClick() {
    if (state.runningEdition && state.gamePid) {
        confirmClose();
        return;
    }
    if (state.runningEdition || state.pendingServer || state.launchChecking) return;
    const v = view();
    if (v.phase === "waiting") {
        post("focusRage");
        return;
    }
    if (v.phase === "choose") {
        navigate("servers");
        return;
    }
    if (v.phase === "refresh") {
        post("refresh");
        toast("Обновляем список серверов…");
        return;
    }
    if (direct()) {
        launchDirect();
        return;
    }
    if (state.official) post("official");
    else settings();
}

// Wires the controls once at start.
export function bindLaunch() {
    $("mode")?.addEventListener("click", () => settings());
    $("focusRage")?.addEventListener("click", () => post("focusRage"));
    const stop = $("stopWait");
    stop?.addEventListener("click", async () => {
        if (!state.waitId || stop.disabled) return;
        stop.disabled = true;
        try {
            await post("stopWait:" + state.waitId);
        } finally {
            stop.disabled = false;
        }
    });
    $("play")?.addEventListener("click", playClick);
    document.addEventListener("visibilitychange", () => {
        if (document.visibilityState === "visible" && state.runningEdition) launchStatus();
    });
}

