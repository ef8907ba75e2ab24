import assert from "node:assert/strict";
import { test } from "node:test";
import { remedy } from "../../ui/domain/remedies.js";

test("each failure text gets the first rule that applies", () => {
    const cases = [
        ["Обновление не установлено. Восстановлена прежняя версия, не хватило места", "install", "UPD-03", "close"],
        ["Не хватило места на диске", "install", "UPD-02", "history"],
        ["Подпись не сошлась", "install", "UPD-01", "history"],
        ["Не удалось проверить обновления лаунчера", "", "UPD-01", "history"],
        ["Хеш установленного файла не совпал", "launch", "UPD-01", "history"],
        ["Игра не появилась. Проверьте окно RAGE MP", "timeout", "GTA-02", "focusRage"],
        ["Игра не появилась", "timeout", "GTA-02", "settings"],
        ["GTA V не запустилась за 90 секунд", "launch", "GTA-02", "settings"],
        ["Не удалось закрыть игру", "close", "GTA-03", "close"],
        ["Не найдено окно GTA V", "", "GTA-03", "close"],
        ["Путь запущенной игры не прочитан", "", "GTA-03", "close"],
        ["GTA V или RAGE MP уже запущены. Проверьте окно клиента", "launch", "RAGE-02", "close"],
        ["Идёт запуск RAGE MP", "launch", "RAGE-02", "close"],
        ["Сервер недоступен. Обновите список.", "launch", "NET-01", "refresh"],
        ["Соединение прервалось", "", "NET-01", "refresh"],
        ["Не найдена папка RAGE MP", "launch", "RAGE-01", "pickRage"],
        ["Файл RAGEMP_V.EXE не найден", "", "RAGE-01", "pickRage"],
        ["Файлы выбранной версии GTA V не найдены. Проверьте папку в настройках.", "launch", "GTA-01", "pickGame"],
        ["Укажите версию игры", "", "GTA-01", "pickGame"],
        ["Что-то пошло не так", "", "APP-01", "settings"],
        ["", "", "APP-01", "settings"],
    ];
    for (const [message, source, code, action] of cases) {
        const found = remedy(message, source);
        assert.equal(found.length, 5, message);
        assert.equal(found[0], code, message);
        assert.equal(found[4], action, message);
    }
});

test("the answer carries the title, the advice and the button, and is a fresh copy", () => {
    assert.deepEqual(remedy("Сервер недоступен. Обновите список."), [
        "NET-01",
        "Нет связи с сервером",
        "Проверьте подключение к интернету и запросите актуальный список серверов.",
        "Обновить серверы",
        "refresh",
    ]);
    const first = remedy("x");
    first[0] = "changed";
    assert.equal(remedy("x")[0], "APP-01");
    assert.equal(remedy(undefined, undefined)[0], "APP-01");
});
