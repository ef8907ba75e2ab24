import { post } from "../core/bridge.js";
import { $, button, closePopup, icon, node, popup, toast } from "../core/dom.js";
import { render } from "../core/navigation.js";
import { direct, selectedGame } from "../core/select.js";
import { state } from "../core/state.js";
import { forget, stored, storeValue } from "../core/storage.js";
import { applyTransfer, readTransferCode, setAfterLaunch, settingKeys, transferCode } from "../domain/preferences.js";
import { noticeCount } from "../shell/notifications.js";
import { syncSnow } from "../shell/winter.js";
import { card, hideDeveloperSettings, settingsView } from "./settingsView.js";
import * as appearanceModule from "./appearance.js";
import * as diagnostics from "./diagnostics.js";
import * as intro from "../shell/intro.js";
import * as launch from "../shell/launch.js";
import * as legal from "./legal.js";
import * as releases from "./releases.js";

const maxTransfer = 8192;
const launchPending = "Дождитесь запуска игры";
const refusedTransfer = "Проверьте код и дождитесь завершения запуска игры.";
const platforms = { steam: "Steam", egs: "Epic Games", rgl: "Rockstar" };
const buttonGlyphs = { "Указать папку": "folder", "Изменить": "folder", "Проверить": "refresh-cw", "Обновить": "download" };
const drivePath = /^[A-Za-z]:/;

function pending() {
    return Boolean(state.pendingServer);
}

function appearance() {
    appearanceModule.appearance();
}

// A settings row: glyph, bold title, optional description (a path when it starts with a drive letter), controls.
function row(symbol, title, description, ...controls) {
    const line = node("div", "", "settingsRow");
    if (symbol) line.append(icon(symbol));
    const words = node("div", "", "rowText");
    words.append(node("strong", title, "rowTitle"));
    if (description !== null && description !== undefined && description !== "") {
        const text = String(description);
        const desc = node("small", text, drivePath.test(text) ? "rowDesc path" : "rowDesc");
        if (drivePath.test(text)) desc.dataset.tip = text;
        words.append(desc);
    }
    const box = node("div", "", "rowActions");
    box.append(...controls.filter(Boolean));
    line.append(words, box);
    return line;
}

function action(label, handler, className = "") {
    const element = button(label, handler, className);
    const glyph = buttonGlyphs[label];
    if (glyph) element.prepend(icon(glyph));
    return element;
}

function switchControl(title, on, change) {
    const input = node("input", "", "switch");
    input.type = "checkbox";
    input.setAttribute("role", "switch");
    input.setAttribute("aria-label", title);
    input.checked = on;
    input.addEventListener("change", () => change(input));
    return input;
}

function togglePref(key, fallback) {
    const on = (stored(key) ?? fallback) === "true";
    return (title) =>
        switchControl(title, on, (input) => {
            storeValue(key, input.checked ? "true" : "false");
            if (key === "check") releases.syncReleaseMonitor();
            if (key === "alerts") noticeCount();
            if (key === "ping") {
                launch.refreshPing();
                launch.launchStatus();
            }
            if (key === "glass" || key === "covers") appearance();
        });
}

function segmented(title, choices, active, choose) {
    const group = node("div", "", "segments");
    group.setAttribute("role", "group");
    group.setAttribute("aria-label", title);
    for (const [value, label] of Object.entries(choices)) {
        const option = button(label, () => choose(value));
        option.classList.toggle("chosen", value === active);
        option.setAttribute("aria-pressed", String(value === active));
        group.append(option);
    }
    return group;
}

function options(key, choices, fallback) {
    return (title) =>
        segmented(title, choices, stored(key) ?? fallback, (value) => {
            storeValue(key, value);
            appearance();
            render();
        });
}

function titled(symbol, title, description, control) {
    return row(symbol, title, description, control(title));
}

// Panes -----------------------------------------------------------------------------------------------------------

function gamePane(view) {
    const pane = view.group("game", "Игра", "gamepad-2");
    const main = card(pane);
    const directMode = direct();
    main.append(
        row(
            "rocket",
            "Способ запуска",
            directMode ? "Подключаться к выбранному серверу напрямую" : "Выбирать сервер в официальном клиенте",
            segmented("Способ запуска", { rage: "RAGE MP", official: "Korvel" }, directMode ? "rage" : "official", (value) => {
                if (pending()) {
                    toast(launchPending);
                    return;
                }
                storeValue("launchMode", value);
                launch.launchStatus();
                render();
            }),
        ),
    );
    const game = selectedGame();
    const games = Array.isArray(state.games) ? state.games.filter((g) => g && typeof g === "object") : [];
    if (!game && games.length === 0) {
        main.append(row("folder", "GTA V не найдена", "Выберите папку с GTA5.exe или GTA5_Enhanced.exe", action("Указать папку", () => post("pickGame"))));
    } else if (directMode) {
        const editions = [...new Set(games.map((g) => g.edition).filter((e) => e === "Legacy" || e === "Enhanced"))];
        const chosen = (game ?? games[0])?.edition;
        const control =
            editions.length > 1
                ? segmented("Версия GTA V", Object.fromEntries(editions.map((e) => [e, e])), chosen, (edition) => {
                      if (pending()) {
                          toast(launchPending);
                          return;
                      }
                      launch.selectEdition(edition);
                      render();
                  })
                : node("span", String(chosen ?? ""), "rowValue");
        main.append(row("monitor", "Версия GTA V", state.runningEdition ? "Для следующего запуска игры" : "Запоминается отдельно для каждого сервера", control));
    }
    const rageRow = row(
        "gamepad-2",
        "RAGE Multiplayer",
        state.hardware?.ragePath || "Укажите ragemp_v.exe",
        action(state.rage ? "Изменить" : "Выбрать", () => post("pickRage")),
    );
    const officialRow = row(
        "package-check",
        "Официальный клиент",
        state.official ? state.hardware?.official || "" : "Укажите KorvelLauncher.exe",
        action(state.official ? "Изменить" : "Выбрать", () => post("choose")),
    );
    if (directMode && !state.rage) main.append(rageRow);
    if (!directMode && !state.official) main.append(officialRow);
    main.append(titled("activity", "Пинг сервера", "Показывать время ответа сервера в миллисекундах", togglePref("ping", "false")));

    const paths = card(pane, "Пути к файлам", "folder", "gamePaths");
    for (const found of games) {
        const platform = platforms[found.platform];
        paths.append(row("hard-drive", "GTA V " + String(found.edition ?? "") + (platform ? " · " + platform : ""), String(found.dir ?? "")));
    }
    if (!(directMode && !state.rage)) paths.append(rageRow);
    if (!(!directMode && !state.official)) paths.append(officialRow);
}

function updateControls() {
    const busy = Boolean(state.checkingRelease || state.updateProgress);
    const offered = Boolean(state.availableVersion);
    const check = offered
        ? action("Обновить", () => $("updateNow")?.click())
        : action("Проверить", () => releases.checkUpdates(true));
    check.disabled = busy;
    return check;
}

function openTransfer() {
    const field = node("textarea", "", "transferField");
    field.placeholder = "Вставьте код настроек";
    field.maxLength = maxTransfer;
    field.setAttribute("aria-label", "Код настроек");
    const note = node("p", "Импорт заменит текущие настройки.", "transferNote");
    const copy = button("Скопировать настройки", async () => {
        try {
            await navigator.clipboard.writeText(transferCode(localStorage));
            toast("Скопировано");
        } catch {
            toast("Буфер обмена недоступен");
        }
    });
    const load = button("Импортировать", () => {
        if (importSettings(field.value)) {
            closePopup();
            appearance();
            releases.syncReleaseMonitor();
            render();
            toast("Настройки применены");
        } else {
            note.textContent = refusedTransfer;
        }
    }, "installRelease");
    popup("Перенос настроек", [copy, field, note, load]);
}

// Applies a transfer code; false (storage as it was) on any refusal, a write that fails halfway included.
export function importSettings(text) {
    if (pending()) return false;
    const values = readTransferCode(text);
    if (!values || !applyTransfer(localStorage, values)) return false;
    appearanceModule.clearThemeHistory();
    return true;
}

function confirmClear() {
    popup("Очистить кэш?", [
        node("p", "Для повторной загрузки новостей понадобится интернет."),
        button("Отмена", () => closePopup()),
        button("Очистить", () => {
            closePopup();
            post("clearCache");
        }, "installRelease"),
    ]);
}

export function resetSettings() {
    for (const key of settingKeys) forget(key);
    for (const key of Object.keys(localStorage)) if (key.startsWith("gameFor.")) forget(key);
    if (state.desktop?.startup === true) post("autoOff");
    appearanceModule.clearThemeHistory();
    state.settingsQuery = "";
    forget("developerSettings");
    state.settingsPane = "launcher";
    closePopup();
    appearance();
    releases.syncReleaseMonitor();
    render();
}

function confirmReset() {
    if (pending()) {
        toast(launchPending);
        return;
    }
    popup("Восстановить настройки?", [
        node("p", "Вернутся стандартное оформление, режим запуска и уведомления. Автозапуск отключится. Пути, история и избранное сохранятся."),
        button("Восстановить", () => resetSettings(), "installRelease"),
        button("Отмена", () => closePopup()),
    ]);
}

function cacheText() {
    const bytes = Number(state.cacheBytes);
    if (state.cacheBytes === null || state.cacheBytes === undefined || !Number.isFinite(bytes)) return "Обложки и публикации";
    return (bytes / 1048576).toFixed(1).replace(".", ",") + " МБ на диске";
}

function launcherPane(view) {
    const pane = view.group("launcher", "Лаунчер", "rocket");
    const main = card(pane);
    const startup = state.desktop?.startup === true;
    main.append(
        row("rocket", "Автозапуск с Windows", "Открывать лаунчер в трее при входе в систему",
            switchControl("Автозапуск с Windows", startup, (input) => {
                const wanted = input.checked;
                // The switch shows the core's state; it changes when the core reports the new one.
                input.checked = startup;
                post(wanted ? "autoOn" : "autoOff");
            })),
        titled("x", "При закрытии окна", "Что делать при нажатии на крестик", options("onClose", { exit: "Выйти", tray: "В трей" }, "exit")),
    );
    const after = stored("minimize") !== "true" ? "open" : stored("tray") === "true" ? "tray" : "min";
    main.append(
        row("monitor", "После запуска игры", "Что делать с окном лаунчера, когда откроется GTA V",
            segmented("После запуска игры", { open: "Оставить открытым", min: "Свернуть", tray: "В трей" }, after, (mode) => {
                setAfterLaunch(localStorage, mode);
                render();
            })),
    );
    const note = releases.updateNote();
    main.append(row("download", "Проверять обновления автоматически", typeof note === "string" ? note : "", updateControls(),
        togglePref("check", "true")("Проверять обновления автоматически")));
    const reporting = state.reporting === true;
    main.append(
        row("shield-check", "Отчёты об ошибках · Sentry",
            reporting ? "Отправка включена. При отключении очередь очистится." : "Отправка отключена. Для включения нужно отдельное согласие.",
            switchControl("Отчёты об ошибках · Sentry", reporting, (input) => {
                const wanted = input.checked;
                input.checked = reporting;
                if (!wanted) post("reportsOff");
                else legal.askReporting();
            })),
    );
    const data = card(pane, "Данные и настройки", "hard-drive", "launcherData");
    data.append(
        row("send", "Перенос настроек", "Скопируйте или вставьте код. Пути и автозапуск останутся на этом ПК.", action("Перенести", () => openTransfer())),
        row("newspaper", "Кэш новостей", cacheText(), action("Очистить", () => confirmClear())),
        row("refresh-cw", "Сброс настроек", "Пути, избранное и история сохранятся", action("Восстановить", () => confirmReset())),
    );
}

function appearancePane(view) {
    const pane = view.group("appearance", "Оформление", "paintbrush");
    const panel = appearanceModule.themePanel();
    if (panel instanceof Node) card(pane).append(panel);
    const main = card(pane);
    main.append(
        titled("sparkles", "Прозрачность", "Размытие под всплывающими окнами", togglePref("glass", "true")),
        titled("snowflake", "Зимнее оформление", "Автоматически с декабря по февраль", options("season", { auto: "Авто", on: "Вкл", off: "Выкл" }, "off")),
    );
    if (document.body.classList.contains("winter")) {
        main.append(titled("snowflake", "Снегопад", "Интенсивность на баннере и в меню",
            options("snowDensity", { soft: "Лёгкий", normal: "Обычный", heavy: "Густой" }, "normal")));
        const sample = node("div");
        sample.id = "winterSample";
        pane.append(sample);
    }
}

function interfacePane(view) {
    const pane = view.group("interface", "Интерфейс", "sliders-horizontal");
    const main = card(pane);
    main.append(
        titled("monitor", "Масштаб", "Размер интерфейса", options("scale", { 90: "90%", 100: "100%", 110: "110%", 120: "120%" }, "100")),
        titled("sparkles", "Анимации", "Движение логотипа и переходы между разделами", options("motion", { system: "Как в системе", true: "Все", false: "Минимум" }, "true")),
        titled("play", "Заставка", "Показывать логотип при запуске", togglePref("intro", "true")),
    );
    const more = card(pane);
    more.append(
        titled("bell", "Счётчик уведомлений", "Показывать число непрочитанных событий", togglePref("alerts", "true")),
        titled("newspaper", "Обложки новостей", "Показывать изображения Korvel и превью роликов YouTube", togglePref("covers", "true")),
        titled("refresh-cw", "Смена новостей", "Менять баннер на главной каждые 11 секунд", togglePref("rotate", "true")),
    );
}

function computerPane(view) {
    const pane = view.group("computer", "Компьютер", "monitor");
    const panel = diagnostics.diagnostics();
    if (panel instanceof Node) card(pane).append(panel);
}

function aboutPane(view) {
    const pane = view.group("about", "О лаунчере", "info");
    const main = card(pane);
    const documents = legal.documentsButton("terms");
    main.append(
        row("info", "Korvel Launcher " + String(state.version ?? ""), "Неофициальный проект · Halvorn · Windows x64", button("GitHub ↗", () => post("release"))),
        row("scroll-text", "Документы и права", "Соглашение, конфиденциальность, отчёты, лицензии и контакты разработчика", documents instanceof Node ? documents : null),
    );
}

function summaryText() {
    const games = Array.isArray(state.games) ? state.games : [];
    return JSON.stringify(
        {
            version: state.version,
            editions: games.map((g) => g?.edition).filter(Boolean),
            rage: Boolean(state.rage),
            official: Boolean(state.official),
            offline: Boolean(state.offline),
            cacheBytes: state.cacheBytes ?? null,
            updateFailed: Boolean(state.releaseFailed),
        },
        null,
        2,
    );
}

function developerPane(view) {
    const pane = view.group("developer", "Для разработчиков", "wrench", button("Скрыть раздел", () => hideDeveloperSettings()));
    const main = card(pane);
    const integrity = action("Проверить", () => {
        state.verifying = true;
        post("integrity");
        render();
    });
    integrity.disabled = Boolean(state.verifying);
    main.append(
        row("play", "Предпросмотр заставки", "Нажмите Esc, чтобы пропустить", button("Показать", () => intro.opening(true))),
        row("server", "Связь с сервисами", "Серверы Korvel, новости, Dev Blog и обновления", action("Проверить", () => diagnostics.showServices())),
        row("shield-check", "Целостность лаунчера",
            state.verifying ? "Сверяем файл с подписанным релизом…" : state.integrity || "Сравнить установленный EXE с релизом на GitHub", integrity),
    );
    const more = card(pane);
    more.append(
        row("clock", "История версий", "Установленные версии и результаты обновлений", button("Открыть", () => diagnostics.versionHistory())),
        row("list-checks", "Журнал диагностики", "Последние 40 ошибок на этом компьютере", button("Открыть", () => diagnostics.showJournal())),
        row("cpu", "Сводка диагностики", "Без путей, имён и истории игры",
            button("Скопировать", async () => {
                try {
                    await navigator.clipboard.writeText(summaryText());
                    toast("Скопировано");
                } catch {
                    toast("Буфер обмена недоступен");
                }
            }),
            button("Сохранить…", () => post("saveDiagnostic:" + (state.offline ? "1" : "0") + (state.releaseFailed ? "1" : "0")))),
    );
}

export function showSettings() {
    const view = settingsView();
    gamePane(view);
    launcherPane(view);
    appearancePane(view);
    interfacePane(view);
    computerPane(view);
    aboutPane(view);
    if (stored("developerSettings") === "true") developerPane(view);
    else if (state.settingsPane === "developer") state.settingsPane = "launcher";
    view.filter();
    syncSnow();
}
