import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
    gameForServer,
    launchView,
    pendingAction,
    phaseIcon,
    pingLevel,
    resolveServer,
    sessionClock,
} from "../../ui/domain/launch.js";

const servers = [
    { id: "server1", name: "Север", online: false },
    { id: "server2", name: "Юг", online: true },
    { id: "server3", name: "Восток", online: true },
];

describe("resolveServer", () => {
    const cases = [
        ["an id finds its server", servers, "server3", "Восток", "server3"],
        ["an unknown id finds none", servers, "server9", "Восток", undefined],
        ["no id: the default by name", servers, undefined, "Восток", "server3"],
        ["no id, default absent: first online", servers, undefined, "Запад", "server2"],
        ["no id, none online: the first", [servers[0]], undefined, "", "server1"],
        ["no servers", [], undefined, "Восток", undefined],
        ["not a list", null, undefined, "Восток", undefined],
    ];
    for (const [name, list, id, defaultName, expected] of cases)
        test(name, () => assert.equal(resolveServer(list, id, defaultName)?.id, expected));
});

describe("gameForServer", () => {
    const legacy = { dir: "C:\\L", edition: "Legacy", active: false };
    const enhanced = { dir: "C:\\E", edition: "Enhanced", active: true };
    const cases = [
        ["preferred", [legacy, enhanced], "Legacy", "Enhanced", legacy],
        ["fallback when preferred is missing", [enhanced], "Legacy", "Enhanced", enhanced],
        ["active when neither", [legacy, enhanced], undefined, undefined, enhanced],
        ["first when none active", [legacy, { ...enhanced, active: false }], "X", "Y", legacy],
        ["none", [], "Legacy", undefined, undefined],
    ];
    for (const [name, games, preferred, fallback, expected] of cases)
        test(name, () => assert.equal(gameForServer(games, preferred, fallback), expected));
});

describe("launchView: first match wins", () => {
    const game = { edition: "Enhanced" };
    const base = {
        runningEdition: "",
        gamePid: 0,
        pendingServer: "",
        launchChecking: false,
        launchElapsed: 0,
        rageRunning: false,
        official: false,
        rage: true,
        retry: false,
    };
    // [name, state changes, direct, choice, ready, missing, label, hint, action, disabled, phase]
    const rows = [
        ["running with pid", { runningEdition: "Legacy", gamePid: 7, pendingServer: "Юг" }, true, game, true, false,
            "GTA V Legacy запущена", "GTA V запущена · вход на сервер не подтверждён", "Закрыть игру", false, "running"],
        ["running without pid", { runningEdition: "Legacy" }, false, null, false, true,
            "GTA V Legacy запущена", "GTA V запущена · вход на сервер не подтверждён", "В игре", true, "running"],
        ["checking", { pendingServer: "Юг", launchChecking: true, rageRunning: true }, true, game, true, false,
            "Юг · Проверка", "Проверяем файлы и сервер", "Проверка…", true, "pending"],
        ["client starting", { pendingServer: "Юг", launchElapsed: 12 }, true, game, true, false,
            "Юг · Запуск клиента", "Ожидаем запуск GTA V", "Запуск · 12 с", true, "pending"],
        ["waiting for the game", { pendingServer: "Юг", rageRunning: true, launchElapsed: 44 }, true, game, true, false,
            "Юг · Ожидание GTA V", "RAGE MP запущен · ждём GTA V", "Запуск · 44 с", true, "pending"],
        ["45 s: the store hint", { pendingServer: "Юг", rageRunning: true, launchElapsed: 45 }, true, game, true, false,
            "Юг · Ожидание GTA V", "Проверьте вход в игровой магазин", "Запуск · 45 с", true, "pending"],
        ["official found", { official: true, rage: false }, false, null, false, false,
            "Официальный клиент", "Korvel", "Играть", false, "ready"],
        ["official missing", {}, false, game, true, false,
            "Официальный клиент", "Укажите файл лаунчера", "Настроить", false, "setup"],
        ["no installation", {}, true, null, true, false,
            "Настроить игру", "GTA V не найдена", "Указать папку", false, "setup"],
        ["no client", { rage: false }, true, game, true, false,
            "Настроить игру", "Укажите ragemp_v.exe", "Настроить", false, "setup"],
        ["client open after a failure", { rageRunning: true, retry: true }, true, game, true, true,
            "RAGE MP открыт", "GTA V не запустилась · проверьте окно клиента", "Открыть RAGE MP", false, "waiting"],
        ["client open", { rageRunning: true }, true, game, true, false,
            "RAGE MP открыт", "Закройте клиент перед повторным запуском", "Открыть RAGE MP", false, "waiting"],
        ["server gone", {}, true, game, false, true,
            "Сервер пропал из списка", "Выбор сохранён. Можно выбрать другой сервер", "Серверы", false, "choose"],
        ["server not ready", {}, true, game, false, false,
            "Сервер недоступен", "Обновите список серверов", "Обновить", false, "refresh"],
        ["ready", {}, true, game, true, false, "Готово к запуску", "GTA V Enhanced · RAGE MP", "Играть", false, "ready"],
        ["ready after a failure", { retry: true }, true, game, true, false,
            "Готово к запуску", "GTA V Enhanced · RAGE MP", "Повторить", false, "ready"],
    ];
    for (const [name, changes, direct, choice, ready, missing, label, hint, action, disabled, phase] of rows)
        test(name, () =>
            assert.deepEqual(launchView({ ...base, ...changes }, direct, choice, ready, missing), {
                label,
                hint,
                action,
                disabled,
                phase,
            }),
        );
});

describe("small rules", () => {
    test("ping levels at the edges", () => {
        assert.deepEqual([69, 70, 139, 140].map(pingLevel), ["good", "warn", "warn", "bad"]);
    });
    test("session clock", () => {
        assert.deepEqual([0, 999, 61_000, 3_599_000, 3_600_000, 360_000_000].map(sessionClock), [
            "00:00:00", "00:00:00", "00:01:01", "00:59:59", "01:00:00", "100:00:00",
        ]);
    });
    test("pending counter and icons", () => {
        assert.equal(pendingAction(7.9), "Запуск · 7 с");
        assert.equal(pendingAction(undefined), "Запуск · 0 с");
        assert.deepEqual(["ready", "setup", "running", "refresh", "pending", "waiting", "choose"].map(phaseIcon), [
            "play", "folder", "square", "refresh-cw", "refresh-cw", undefined, undefined,
        ]);
    });
});
