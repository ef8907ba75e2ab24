// The play-history backup dialog: save a copy as a file, and restore one by merging it into the local history.
import { button, closePopup, icon, node, offerDownload, popup, toast } from "../core/dom.js";
import { render } from "../core/navigation.js";
import { state } from "../core/state.js";
import { stored, storeValue } from "../core/storage.js";
import { backupFileName, exportHistory, maxBytes, planRestore } from "../domain/historyBackup.js";
import * as sessionsModule from "../domain/sessions.js";

const historyKey = "playHistory";

const texts = {
    nothing: "Пока нет сессий для сохранения.",
    saveFailed: "Не удалось создать копию. Проверьте историю сессий.",
    running: "Для восстановления завершите игру.",
    tooLarge: "Файл превышает 1 МБ.",
    unchanged: "Все сессии из файла уже есть в истории.",
    changed: "История изменилась. Выберите файл заново.",
    storeFailed: "Не удалось сохранить историю. Проверьте свободное место.",
    restored: "История игры восстановлена",
};

const busy = () => Boolean(state.runningEdition || state.pendingServer);

function storedSessions() {
    try {
        const rows = JSON.parse(stored(historyKey) || "[]");
        return Array.isArray(rows) ? rows.filter((row) => row && Number(row.end) > Number(row.start)) : [];
    } catch {
        return [];
    }
}

function saveCopy(status, now = Date.now()) {
    sessionsModule.saveSession();
    const sessions = storedSessions();
    if (!sessions.length) {
        status.textContent = texts.nothing;
        return;
    }
    try {
        offerDownload(backupFileName(now), new Blob([exportHistory(sessions, now)], { type: "application/json" }));
    } catch {
        status.textContent = texts.saveFailed;
    }
}

async function restoreFrom(file, status, actions) {
    actions.replaceChildren();
    if (busy()) {
        status.textContent = texts.running;
        return;
    }
    // Checked before reading, so a huge file is never loaded.
    if (file.size > maxBytes) {
        status.textContent = texts.tooLarge;
        return;
    }
    const text = await file.text();
    const before = stored(historyKey);
    const plan = planRestore(text, before, Date.now());
    if (plan.error) {
        status.textContent = plan.error;
        return;
    }
    if (plan.changes === 0) {
        status.textContent = texts.unchanged;
        return;
    }
    status.textContent = `Новых или дополненных сессий · ${plan.changes}. Всего после объединения · ${plan.total}. Текущие записи сохранятся.`;
    const merge = button("Объединить", () => {
        if (busy()) {
            status.textContent = texts.running;
            actions.replaceChildren();
            return;
        }
        if (stored(historyKey) !== before) {
            status.textContent = texts.changed;
            actions.replaceChildren();
            return;
        }
        if (!storeValue(historyKey, JSON.stringify(plan.merged))) {
            status.textContent = texts.storeFailed;
            return;
        }
        closePopup();
        render();
        toast(texts.restored);
    });
    actions.append(button("Отмена", () => actions.replaceChildren()), merge);
}

export function showBackup() {
    const status = node("p", "", "backupStatus");
    status.setAttribute("role", "status");
    const actions = node("div", "", "backupActions");
    const chooser = document.createElement("input");
    chooser.type = "file";
    chooser.accept = ".json,application/json";
    chooser.hidden = true;
    chooser.addEventListener("change", () => {
        const [file] = chooser.files ?? [];
        chooser.value = "";
        if (file) restoreFrom(file, status, actions);
    });
    const buttons = node("div", "", "backupButtons");
    buttons.append(
        button("Сохранить копию", () => saveCopy(status)),
        button("Выбрать файл", () => chooser.click()),
        chooser,
    );
    popup("Резервная копия истории", [
        node("p", "Файл JSON содержит даты и время сессий, версии игры и названия серверов. В копию входят все версии GTA V."),
        node("p", "Восстановление объединит сессии без повторов. Лимит истории — 2\u00a0000 записей."),
        status,
        buttons,
        actions,
    ]);
}

export function backupButton() {
    const element = button("", showBackup, "openBackup");
    element.append(icon("hard-drive"), node("span", "Резервная копия"));
    return element;
}
