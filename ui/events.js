import { post } from "./core/bridge.js";
import { $, savedFileText, toast, toastShows } from "./core/dom.js";
import { clock } from "./core/format.js";
import { flags } from "./core/host.js";
import { render } from "./core/navigation.js";
import { state } from "./core/state.js";
import { forget, storedArray, storeValue } from "./core/storage.js";
import { afterLaunch } from "./domain/preferences.js";
import { failure, noticeCount } from "./shell/notifications.js";
import * as desktop from "./shell/desktop.js";
import * as diagnostics from "./screens/diagnostics.js";
import * as launch from "./shell/launch.js";
import * as news from "./screens/news.js";
import * as releases from "./screens/releases.js";
import * as serverHistory from "./screens/serverHistory.js";
import * as serverInsights from "./domain/serverInsights.js";
import * as servers from "./screens/servers.js";
import * as sessions from "./domain/sessions.js";
import * as updateHistory from "./domain/updateHistory.js";
import * as updates from "./screens/updates.js";

// The window stays asleep in the tray; data older than this is shown as offline until a fresh list arrives.
const staleAfterTray = 110000;

const has = (d, key) => Object.hasOwn(d, key);
const set = (value) => Boolean(value);

function settingsShown() {
    return state.page === "settings";
}

function renderIfSettings() {
    if (settingsShown()) render();
}

function journal(area, message, eventId) {
    diagnostics.journal(area, message, eventId);
}

function launchStatus() {
    launch.launchStatus();
}

function updatesOnLauncherTab() {
    return state.page === "updates" && state.updatesTab === "launcher";
}

function validRelease(item) {
    return item && typeof item.tag === "string" && typeof item.date === "string" && typeof item.body === "string";
}

function gameStatus(d) {
    if (state.launchChecking && !set(d.game) && !set(d.pending) && !set(d.timedOut)) return true;
    if (set(d.waitId) && d.waitId === state.cancelledWait) return true;
    if (set(d.cancelled)) {
        state.cancelledWait = d.cancelled;
        state.retry = true;
        toast("Ожидание отменено. Запущенные приложения остались открыты.");
    }
    const game = d.game || "";
    const changed = state.runningEdition !== game || state.pendingServer !== (d.pending || "");
    const stageChanged =
        state.launchChecking ||
        state.rageRunning !== Boolean(d.rageRunning) ||
        state.gamePid !== (d.pid || 0) ||
        state.launchElapsed !== (d.elapsed || 0);
    const ranBefore = Boolean(state.runningEdition);
    const runsNow = Boolean(game);

    state.launchChecking = false;
    state.rageRunning = Boolean(d.rageRunning);
    state.gamePid = d.pid || 0;
    state.launchElapsed = d.elapsed || 0;

    const startedOn = runsNow && !ranBefore ? state.pendingServer || d.pending || undefined : undefined;
    state.waitId = d.waitId || "";
    state.pendingServer = d.pending || "";
    sessions.recordSession(game, Date.now(), startedOn);

    if (startedOn && state.pendingId) storeValue("lastServer", state.pendingId);
    if (!set(d.pending)) state.pendingId = "";
    if (runsNow) state.retry = false;

    if (set(d.timedOut)) {
        state.retry = true;
        failure(
            set(d.rageRunning)
                ? "За 90 секунд GTA V не запустилась. Проверьте окно RAGE MP и вход в игровой магазин."
                : "GTA V не запустилась за 90 секунд. Проверьте пути к игре и RAGE MP, затем повторите запуск.",
            "timeout",
            d.eventId,
        );
    }

    if (runsNow && !ranBefore) state.sessionStart = Date.now();
    if (!runsNow && ranBefore) {
        const server = state.activeServer;
        state.activeServer = undefined;
        if (server && !state.requestedExit) {
            state.reconnect = server;
            toast("Игра завершена · можно повторить запуск");
        }
        state.requestedExit = false;
    }
    if (startedOn) state.activeServer = startedOn;
    if (runsNow || set(d.pending)) state.reconnect = undefined;
    state.runningEdition = game;

    if (changed) {
        releases.checkDeferred();
        document.body.classList.toggle("playing", runsNow);
    }
    if (has(d, "official")) return false;
    if (changed && runsNow) {
        const action = afterLaunch(localStorage);
        if (action !== "open") post(action);
    }
    if (changed && state.page === "profile") render();
    else if (changed || stageChanged) launchStatus();
    return true;
}

function commandError(d) {
    const command = typeof d.command === "string" ? d.command : "";
    if (command === "focusRage") {
        toast(String(d.error));
        return;
    }
    let source = "";
    if (command.startsWith("closeGame:")) {
        state.requestedExit = false;
        source = "close";
    }
    if (command.startsWith("server")) {
        state.launchChecking = false;
        post("scan");
        state.pendingServer = "";
        state.pendingId = "";
        state.retry = true;
        source = "launch";
    }
    launchStatus();
    failure(String(d.error), source, d.eventId);
}

export function receive(d) {
    if (d === null || typeof d !== "object") return;
    diagnostics.observeService(d);

    if (has(d, "previousPatch")) state.previousPatch = d.previousPatch;

    if (has(d, "integrity")) {
        state.verifying = false;
        state.integrity = d.integrity || "Подпись релиза и SHA-256 файла проверены";
        renderIfSettings();
        toast(state.integrity);
        return;
    }

    if (set(d.alreadyRunning)) {
        toast("Лаунчер уже запущен");
        state.duplicate = toastShows("Лаунчер уже запущен");
        return;
    }

    if (has(d, "reporting")) {
        state.reporting = d.reporting;
        if (d.reporting === false) state.reportsPending = 0;
        if (!set(d.version)) {
            if (!state.version) return;
            renderIfSettings();
            toast(d.reporting ? "Диагностика Sentry включена" : "Отправка отключена. Очередь очищена.");
            return;
        }
    }

    if (d.command === "reportsOn" || d.command === "reportsOff") renderIfSettings();

    if (has(d, "inTray")) {
        const entering = Boolean(d.inTray);
        state.inTray = entering;
        if (entering) news.stopPlayback();
        else news.resumeBanner();
        document.body.classList.toggle("asleep", entering);
        if (!entering && Date.now() - state.lastRefresh > staleAfterTray) {
            state.offline = true;
            render();
            $("status").textContent = "Обновляем…";
            post("refresh");
        }
        return;
    }

    desktop.startupProgress(d);

    if (set(d.unavailable)) {
        journal("Сеть", d.unavailable === "project" ? "Не удалось загрузить новости" : "Не удалось получить Dev Blog");
    }

    if (set(d.desktop)) {
        state.desktop = d.desktop;
        renderIfSettings();
        if (state.version) post("rendered");
        return;
    }

    if (set(d.ping)) {
        state.measuredAt[d.ping] = Date.now();
        state.timings[d.ping] = typeof d.ms === "number" ? d.ms : null;
        serverInsights.recordPing(d.ping, state.timings[d.ping]);
        serverHistory.refreshHistory(d.ping);
        if (state.page === "servers" || state.choosing) servers.displayLatency(d.ping);
        if (!state.pendingServer && !state.runningEdition) launchStatus();
        return;
    }

    if (has(d, "patches")) {
        const list = Array.isArray(d.patches) ? d.patches : [];
        if (list.length) state.cacheBlog = d.cached || "";
        if (list.length || !Array.isArray(state.patches) || !state.patches.length) state.patches = list;
        else toast("Не удалось обновить Dev Blog. Показаны предыдущие записи.");
        for (const entry of list) {
            if (entry && entry.id !== undefined) state.excerpts[entry.id] = entry.lines;
        }
        if (["home", "updates", "servers"].includes(state.page)) render();
        return;
    }

    if (set(d.version)) {
        state.version = d.version;
        diagnostics.rememberVersion(d.version);
    }

    if (set(d.releaseNotes)) {
        if (flags.preview) {
            forget("seenNotes");
            state.previewUpdate = true;
        }
        releases.whatsNew(d.releaseNotes);
    }

    if (has(d, "games")) {
        if (has(d, "rage") || has(d, "official")) {
            state.rage = d.rage;
            state.official = d.official;
        }
        state.games = Array.isArray(d.games) ? d.games : [];
        state.hardware.games = state.games;
        if (settingsShown()) render();
        else launchStatus();
        return;
    }

    if (has(d, "cacheBytes")) {
        state.cacheBytes = d.cacheBytes;
        if (!set(d.system)) {
            toast("Кэш очищен");
            renderIfSettings();
            return;
        }
    }

    if (has(d, "system")) {
        state.reportsPending = d.reportsPending;
        state.hardware = d.system && typeof d.system === "object" ? d.system : {};
        state.games = Array.isArray(state.hardware.games) ? state.hardware.games : [];
        state.rage = Boolean(state.hardware.ragePath);
        renderIfSettings();
        return;
    }

    if (has(d, "project")) {
        const list = Array.isArray(d.project) ? d.project : [];
        if (list.length) state.cacheNews = d.cached || "";
        if (list.length || !Array.isArray(state.projectNews) || !state.projectNews.length) state.projectNews = list;
        news.newsRefreshed();
        const blogEmpty = !Array.isArray(state.patches) || !state.patches.length;
        if (
            state.page === "home" ||
            state.page === "news" ||
            (state.page === "updates" && state.updatesTab === "game" && blogEmpty)
        ) {
            render();
        } else {
            noticeCount();
        }
        return;
    }

    if (has(d, "articleId")) {
        state.excerpts[d.articleId] = d.lines;
        news.receiveArticle(d.articleId, d.video, d.savedStory);
        const area = document.getElementById("excerpt" + d.articleId);
        if (area) updates.fillGame(area, d.articleId);
        return;
    }

    if (set(d.diagnosticSaved)) {
        toast("Сводка сохранена");
        return;
    }

    if (has(d, "savedFile")) {
        toast(savedFileText(d.savedFile));
        return;
    }

    if (has(d, "progress")) {
        if (set(d.downloadId)) state.downloadId = d.downloadId;
        if (d.progress >= 100) {
            state.downloadId = "";
            state.cancelling = false;
        }
        state.updatePhase = d.phase || "download";
        // The new version starts now and goes on with the stored session only when it finds it recent.
        if (d.phase === "restart") sessions.closeSession(Date.now());
        state.updateSpeed = d.speed;
        state.updateEta = d.eta;
        state.updateProgress = d.progress;
        releases.updateBar();
        return;
    }

    if (set(d.installError) || set(d.downloadCancelled)) {
        const cancelled = !set(d.installError);
        state.downloadId = "";
        state.cancelling = false;
        state.updateProgress = null;
        if (!flags.preview) {
            updateHistory.recordUpdate(localStorage, state.availableVersion, cancelled ? "cancelled" : "failed");
        }
        releases.updateBar();
        if (cancelled) toast("Загрузка отменена");
        else failure(String(d.installError), "install", d.eventId);
        return;
    }

    if (set(d.releaseError)) {
        state.checkingRelease = false;
        state.releaseFailed = true;
        journal("GitHub", "Не удалось проверить обновления");
        if (!Array.isArray(state.releases)) state.releases = storedArray("releaseCache").filter(validRelease);
        if (state.manualUpdateCheck) toast("Не удалось проверить обновления на GitHub");
        state.manualUpdateCheck = false;
        if (settingsShown() || updatesOnLauncherTab()) render();
        return;
    }

    if (has(d, "history")) {
        state.releaseFailed = false;
        state.checkingRelease = false;
        storeValue("releaseCache", JSON.stringify(d.history));
        state.releases = d.history;
        state.availableVersion = d.available || "";
        state.updateSize = d.updateSize ?? null;
        state.unsigned = Boolean(d.unsigned);
        releases.checkDeferred();
        releases.updateBar();
        noticeCount();
        if (state.manualUpdateCheck) {
            state.manualUpdateCheck = false;
            const note = releases.updateNote();
            if (note) toast(note);
        }
        if (settingsShown() || updatesOnLauncherTab()) render();
        return;
    }

    if (has(d, "game") && gameStatus(d)) return;

    if (set(d.error)) {
        commandError(d);
        return;
    }

    if (set(d.started)) {
        toast(String(d.started));
        return;
    }

    if (has(d, "official")) {
        state.official = d.official;
        state.rage = d.rage;
    }

    const listed = set(d.list) || set(d.offline);
    if (listed) {
        state.offline = set(d.offline);
        const refresh = $("refresh");
        if (state.offline) {
            refresh.dataset.tip = "Повторить запрос списка серверов";
            state.timings = {};
            state.measuredAt = {};
            journal("Сеть", "Список серверов недоступен");
        } else {
            state.lastRefresh = Date.now();
            refresh.dataset.tip = "Обновить серверы · данные на " + clock(new Date(state.lastRefresh));
            servers.collect(d.list);
            state.servers = Array.isArray(d.list) ? d.list : [];
            state.news = Array.isArray(d.news) ? d.news : [];
            news.newsRefreshed();
            launch.refreshPing();
        }
        serverHistory.refreshHistory();
    }

    render(listed && (settingsShown() || state.page === "updates"));
}
