import { connect, post } from "./core/bridge.js";
import { $, brand, button, closePopup, dialog, node, popup, toast } from "./core/dom.js";
import { flags } from "./core/host.js";
import { call, loadModule, registerModules } from "./core/modules.js";
import { every } from "./core/schedule.js";
import { bindNavigation, navigate, pages, render, toggle } from "./core/navigation.js";
import { state } from "./core/state.js";
import { stored, storedArray, storeValue } from "./core/storage.js";
import { repairPreferences } from "./domain/preferences.js";
import { receive } from "./events.js";
import * as layout from "./shell/layout.js";
import { readyIcons } from "./shell/notifications.js";
import * as brands from "./brands.js";
import * as icons from "./icons.js";
import * as activityInsights from "./domain/activityInsights.js";
import * as changelog from "./domain/changelog.js";
import * as launchRules from "./domain/launch.js";
import * as population from "./domain/population.js";
import * as remedies from "./domain/remedies.js";
import * as serverInsights from "./domain/serverInsights.js";
import * as sessions from "./domain/sessions.js";
import * as themes from "./domain/themes.js";
import * as updateHistory from "./domain/updateHistory.js";
import * as appearance from "./screens/appearance.js";
import * as diagnostics from "./screens/diagnostics.js";
import * as legal from "./screens/legal.js";
import * as news from "./screens/news.js";
import * as profile from "./screens/profile.js";
import * as releases from "./screens/releases.js";
import * as serverHistory from "./screens/serverHistory.js";
import * as servers from "./screens/servers.js";
import * as settings from "./screens/settings.js";
import * as settingsView from "./screens/settingsView.js";
import * as slotWatch from "./screens/slotWatch.js";
import * as updates from "./screens/updates.js";
import * as community from "./shell/community.js";
import * as desktop from "./shell/desktop.js";
import * as intro from "./shell/intro.js";
import * as launch from "./shell/launch.js";

// The self-check run's steps name page modules by path.
registerModules({
    icons,
    brands,
    "domain/activityInsights": activityInsights,
    "domain/changelog": changelog,
    "domain/launch": launchRules,
    "domain/population": population,
    "domain/remedies": remedies,
    "domain/sessions": sessions,
    "domain/themes": themes,
    "domain/serverInsights": serverInsights,
    "domain/updateHistory": updateHistory,
    "screens/appearance": appearance,
    "screens/diagnostics": diagnostics,
    "screens/legal": legal,
    "screens/news": news,
    "screens/profile": profile,
    "screens/releases": releases,
    "screens/servers": servers,
    "screens/serverHistory": serverHistory,
    "screens/settings": settings,
    "screens/settingsView": settingsView,
    "screens/slotWatch": slotWatch,
    "screens/updates": updates,
    "shell/community": community,
    "shell/desktop": desktop,
    "shell/intro": intro,
    "shell/launch": launch,
});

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
    community.bindCommunity();
    settingsView.bindSettingsShortcut();
    launch.bindLaunch();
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

function refreshSkipped() {
    return state.inTray && storedArray("watchSlots").length === 0;
}

function startRefreshTimer() {
    // Asleep in the tray with no slot watched, nothing is posted: no timer stays armed for it then. Being shown
    // again arms it (on the same schedule); a watch cannot start while the pages are in the tray.
    const wake = every(
        refreshEvery,
        () => {
            if (!refreshSkipped()) post("refresh");
        },
        () => !document.hidden || !refreshSkipped(),
    );
    document.addEventListener("visibilitychange", wake);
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

export async function start() {
    bindNavigation({ navigate: layout.navigate, render: layout.render });
    if ((await connect(receive)) !== true) return;

    const preview = flags.preview ? await loadModule("preview") : null;
    await legal.welcome(preview);

    const repaired = repairPreferences(localStorage);
    if (stored("server") === null && stored("lastServer") !== null) storeValue("server", stored("lastServer"));
    state.favorites = new Set(storedArray("favorites"));
    readyIcons();
    bindControls();

    desktop.initDesktop();
    appearance.appearance();
    intro.opening();
    recoveryNotice(repaired);
    releases.updateBar();
    render();

    await post("ready");
    releases.syncReleaseMonitor();
    startRefreshTimer();
    showBrand();
    if (preview) call("preview", "runPreview");
}
