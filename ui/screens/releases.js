// The pages' side of self-update: the header's update and cancel buttons, the release prompt, the install after
// the game, the window of news after an update, the status line and the release watch.
import { post } from "../core/bridge.js";
import { $, button, closePopup, dialog, icon, node, popup, toast } from "../core/dom.js";
import { flags } from "../core/host.js";
import { render } from "../core/navigation.js";
import { state } from "../core/state.js";
import { stored, storeValue } from "../core/storage.js";
import { changes } from "../domain/changelog.js";
import { sizeText, speedText, timeText } from "../domain/updateFormat.js";
import { canDefer, deferredReady, recordUpdate } from "../domain/updateHistory.js";

const phaseTexts = {
    check: "Проверяем выпуск…",
    retry: "Повтор загрузки…",
    verify: "Проверяем файл…",
    install: "Установка…",
    restart: "Перезапуск…",
};
const highlightLimit = 3;
const notesDelay = 1000;
const notesRetry = 600;

const installing = () => state.updateProgress !== null && state.updateProgress !== undefined;
const checkOn = () => stored("check") !== "false";

function releaseRow(version) {
    return Array.isArray(state.releases) ? state.releases.find((row) => row?.tag === "v" + version) : undefined;
}

export function syncReleaseMonitor() {
    if (checkOn()) {
        post("watchReleases");
        checkUpdates();
    } else {
        post("stopReleases");
    }
}

export function checkUpdates(manual = false) {
    if (installing() || state.checkingRelease) return;
    state.manualUpdateCheck = manual;
    state.checkingRelease = true;
    post("history");
    if (state.page === "settings") render();
}

function beginUpdate(offered, deferred = false) {
    if (!offered || offered !== state.availableVersion || installing()) {
        toast("Список обновлений изменился. Проверьте доступную версию.");
        return;
    }
    state.afterGame = "";
    state.updatePhase = "check";
    state.updateSpeed = 0;
    state.updateProgress = 0;
    if (!flags.preview) recordUpdate(localStorage, offered, "pending");
    updateBar();
    post((deferred ? "installAfter:" : "install:") + offered);
}

export function checkDeferred() {
    if (!state.afterGame) return;
    if (state.afterGame !== state.availableVersion) {
        state.afterGame = "";
        toast("Выпуск изменился. Выберите обновление заново.");
        updateBar();
        return;
    }
    if (deferredReady(state)) beginUpdate(state.afterGame, true);
}

function barText() {
    let text = state.availableVersion ? "Обновить до " + state.availableVersion : "";
    let tip = "";
    if (installing()) {
        const percent = Math.round(state.updateProgress);
        text = percent < 100 ? "Загрузка  " + percent + "%" : "Перезапуск…";
        if (Object.hasOwn(phaseTexts, state.updatePhase)) text = phaseTexts[state.updatePhase];
        const speed = Number(state.updateSpeed);
        if (state.updatePhase === "download" && percent < 100 && speed > 0) {
            const left = timeText(Number(state.updateEta) || 0);
            text = percent + "% · " + speedText(speed) + " · ~" + left;
            tip = "Загрузка обновления · " + speedText(speed) + " · осталось около " + left;
        }
        if (state.cancelling && percent < 100) text = "Отменяем…";
    } else if (state.afterGame) {
        text = "После игры · " + state.afterGame;
        tip = "Изменить время установки";
    }
    return { text, tip };
}

export function updateBar() {
    const cancel = $("cancelDownload");
    const update = $("updateNow");
    if (!cancel || !update) return;

    const downloading = installing() && state.updateProgress < 100;
    cancel.hidden = !(state.downloadId && downloading);
    cancel.disabled = state.cancelling;
    cancel.onclick = () => {
        if (!state.downloadId || state.cancelling) return;
        state.cancelling = true;
        post("cancelDownload:" + state.downloadId);
        updateBar();
    };

    const offered = state.availableVersion;
    update.classList.toggle("downloading", installing());
    update.classList.toggle("available", Boolean(offered));
    update.style.setProperty("--progress", (installing() ? Math.round(state.updateProgress) : 0) + "%");
    update.setAttribute("aria-live", "polite");
    update.hidden = !offered && !installing();
    update.disabled = installing();
    const { text, tip } = barText();
    if (tip) update.dataset.tip = tip;
    else delete update.dataset.tip;
    update.replaceChildren();
    if (!update.hidden) {
        update.append(icon("download"), node("span", text));
        update.onclick = () => showRelease(offered);
    } else {
        update.onclick = null;
    }
}

function noteLine(offered) {
    if (state.afterGame === offered) return "Установка начнётся после выхода из GTA V, пока лаунчер открыт.";
    if (state.runningEdition) return "Лаунчер перезапустится. Игра останется открытой.";
    return "После установки лаунчер перезапустится.";
}

export function showRelease(offered) {
    const row = releaseRow(offered);
    const read = changes(typeof row?.body === "string" ? row.body : "");
    const groups = Object.entries(read.groups);

    const prompt = node("div", "", "releasePrompt");
    const head = node("p", "", "releaseHead");
    const mark = node("span", "", "signed");
    mark.append(icon("shield"), node("span", "Подпись проверена"));
    // The running version comes with the start-up snapshot; before it arrives only the offer is named.
    if (state.version) head.append(node("span", state.version), node("span", " → "));
    head.append(node("strong", offered), mark);
    const items = [head];

    const highlights = groups.filter(([, list]) => list.length > 0).map(([, list]) => list[0]).slice(0, highlightLimit);
    const highlightList = node("ul", "", "highlights");
    for (const item of highlights) highlightList.append(node("li", item));
    if (highlights.length > 0) items.push(highlightList);
    else if (read.intro) items.push(node("p", read.intro));

    const total = groups.reduce((sum, [, list]) => sum + list.length, 0);
    if (total > highlights.length) {
        const all = node("details", "", "allChanges");
        all.append(node("summary", "Все изменения"));
        for (const [name, list] of groups) {
            if (list.length === 0) continue;
            const section = node("ul");
            for (const item of list) section.append(node("li", item));
            all.append(node("h3", name), section);
        }
        all.addEventListener("toggle", () => {
            highlightList.hidden = all.open;
        });
        items.push(all);
    }

    items.push(node("p", noteLine(offered), "updateNote"));
    prompt.append(...items);

    const actions = node("div", "", "releaseActions");
    if (state.afterGame === offered) {
        actions.append(
            button("Отменить отложенное", () => {
                state.afterGame = "";
                closePopup();
                updateBar();
                toast("Отложенная установка отменена");
            }),
        );
    } else {
        actions.append(button("Позже", closePopup));
        if (canDefer(state, offered))
            actions.append(
                button("После игры", () => {
                    closePopup();
                    if (!canDefer(state, offered)) {
                        toast("Статус изменился. Откройте обновление ещё раз.");
                        return;
                    }
                    state.afterGame = offered;
                    updateBar();
                    toast("Установим после выхода из GTA V. Оставьте лаунчер открытым.");
                }),
            );
    }
    const install = node("button", "", "installRelease");
    install.type = "button";
    install.append(icon("download"), node("span", "Обновить"));
    if (typeof state.updateSize === "number" && state.updateSize > 0)
        install.append(node("span", sizeText(state.updateSize), "size"));
    install.addEventListener("click", () => {
        closePopup();
        beginUpdate(offered);
    });
    actions.append(install);

    popup("Обновление лаунчера", [prompt, actions]);
    const title = $("title");
    if (title) {
        title.tabIndex = -1;
        title.focus({ preventScroll: true });
    }
}

export function updateNote() {
    if (installing()) return "Обновление…";
    if (state.checkingRelease) return "Проверяем GitHub…";
    if (state.releaseFailed) return "Не удалось проверить GitHub";
    if (state.releases === null || state.releases === undefined) return "Проверка ещё не выполнялась";
    if (Array.isArray(state.releases) && state.releases.length === 0) return "GitHub недоступен";
    if (state.unsigned) return "Новый выпуск без проверенной подписи";
    if (state.availableVersion) return "Доступна версия " + state.availableVersion;
    return "Установлена актуальная версия";
}

function busyScreen() {
    const intro = $("intro");
    return (intro && !intro.hidden) || dialog?.open || state.inTray;
}

export function whatsNew(notes) {
    if (!state.version || stored("seenNotes") === state.version) return;
    const version = state.version;
    const show = () => {
        if (busyScreen()) {
            setTimeout(show, notesRetry);
            return;
        }
        const read = changes(typeof notes === "string" ? notes : "");
        const items = [];
        if (read.intro) items.push(node("p", read.intro));
        const list = node("ul", "", "highlights");
        for (const [, group] of Object.entries(read.groups)) for (const item of group) list.append(node("li", item));
        items.push(list);
        const news = node("div", "", "releasePrompt");
        news.append(...items);
        const actions = node("div", "", "releaseActions");
        actions.append(button("Понятно", closePopup, "installRelease"));
        popup("Что нового в " + version, [news, actions]);
        storeValue("seenNotes", version);
    };
    setTimeout(show, notesDelay);
}
