import { connect, post } from "./core/bridge.js";
import { $, brand, button, closePopup, dialog, node, popup, toast } from "./core/dom.js";
import { flags } from "./core/host.js";
import { call, feature, loadModule, loadModules } from "./core/modules.js";
import { bindNavigation, navigate, pages, render, toggle } from "./core/navigation.js";
import { state } from "./core/state.js";
import { stored, storedArray, storeValue } from "./core/storage.js";
import { repairPreferences } from "./domain/preferences.js";
import { receive } from "./events.js";
import * as layout from "./shell/layout.js";
import { readyIcons } from "./shell/notifications.js";

const refreshEvery = 120000;
const noticePoll = 500;

function closeToTray() {
    return stored("onClose") === "tray";
}

function bindControls() {
    for (const control of document.querySelectorAll("[data-go]")) {
        control.addEventListener("click", () => {
            const go = control.dataset.go;
            post(go === "close" && closeToTray() ? "tray" : go);
        });
    }
    $("dismiss").addEventListener("click", () => closePopup());
    call("shell/community", "bindCommunity");
    call("screens/settingsView", "bindSettingsShortcut");
    call("shell/launch", "bindLaunch");
    for (const page of pages) {
        $(page)?.addEventListener("click", () => {
            if (state.page !== page) navigate(page);
        });
    }
    $("select").addEventListener("click", () => toggle(!state.choosing));
    $("refresh").addEventListener("click", () => {
        post("refresh");
        $("status").textContent = "Обновляем…";
    });
    document.addEventListener("keydown", (event) => {
        if (event.key === "Escape" && !dialog.open) {
            toggle(false);
        } else if (event.key === "F4" && event.altKey && closeToTray()) {
            event.preventDefault();
            post("tray");
        }
    });
}

function waitUntil(ready) {
    return new Promise((resolve) => {
        const check = () => (ready() ? resolve() : setTimeout(check, noticePoll));
        setTimeout(check, noticePoll);
    });
}

function quiet() {
    return $("intro")?.hidden !== false && !dialog.open && !state.inTray;
}

function offerRollback(version) {
    popup("Вернуться к версии " + version + "?", [
        node("p", "Лаунчер загрузит предыдущий выпуск с GitHub, проверит подпись и перезапустится. История и настройки сохранятся."),
        button(
            "Вернуться к " + version,
            () => {
                closePopup();
                post("recover");
            },
            "installRelease",
        ),
        button("Отмена", () => closePopup()),
    ]);
}

async function recoveryNotice(repaired) {
    if (!flags.safeMode && !repaired.length) return;
    await waitUntil(quiet);
    if (!flags.safeMode) {
        toast("Повреждённые настройки восстановлены · " + repaired.length);
        return;
    }
    await waitUntil(() => quiet() && Boolean(state.version));
    const previous = state.previousPatch;
    popup("Безопасный запуск", [
        node("p", "Временно включена стандартная тема без анимаций. Ваши цвета, история и избранное сохранены."),
        node("p", "Если проблема повторяется, можно вернуться к предыдущему выпуску."),
        button("Продолжить", () => closePopup(), "installRelease"),
        previous
            ? button("Предыдущая версия · " + previous, () => offerRollback(previous))
            : button("Открыть архив версий", () => post("releaseArchive")),
    ]);
}

function startRefreshTimer() {
    setInterval(() => {
        if (state.inTray && storedArray("watchSlots").length === 0) return;
        post("refresh");
    }, refreshEvery);
}

function showBrand() {
    if (!brand) return;
    brand
        .decode()
        .then(() => {
            brand.hidden = false;
            $("fallback").hidden = true;
        })
        .catch(() => {});
}

// Without the intro module there is no splash to play, so the veil must not stay over the page.
function openingOrLift() {
    const opening = feature("shell/intro", "opening");
    if (opening) opening();
    else $("intro").hidden = true;
}

export async function start() {
    await loadModules();
    bindNavigation({ navigate: layout.navigate, render: layout.render });
    if ((await connect(receive)) !== true) return;

    const preview = flags.preview ? await loadModule("preview") : null;
    await call("screens/legal", "welcome", preview);

    const repaired = repairPreferences(localStorage);
    if (stored("server") === null && stored("lastServer") !== null) storeValue("server", stored("lastServer"));
    state.favorites = new Set(storedArray("favorites"));
    readyIcons();
    bindControls();

    call("shell/desktop", "initDesktop");
    call("screens/appearance", "appearance");
    openingOrLift();
    recoveryNotice(repaired);
    call("screens/releases", "updateBar");
    render();

    await post("ready");
    call("screens/releases", "syncReleaseMonitor");
    startRefreshTimer();
    showBrand();
    if (preview) call("preview", "runPreview");
}
