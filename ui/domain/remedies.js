// A failure text as a diagnostic code with a title, advice and one action, so a failure can be explained, and
// stored with its code, at the moment it happens. Pure: the same text and source always give the same answer.

const rules = [
    {
        when: (m, s) => s === "install" && m.includes("Восстановлена"),
        remedy: ["UPD-03", "Откат выполнен", "Можно продолжать пользоваться лаунчером. Повторите обновление позже.", "Понятно", "close"],
    },
    {
        when: (m, s) => s === "install" && m.includes("места"),
        remedy: ["UPD-02", "Недостаточно места", "Освободите место на диске с лаунчером и повторите попытку.", "Проверить обновления", "history"],
    },
    {
        when: (m, s) => s === "install" || /обновлени[ея] лаунчера|установленного файла/iu.test(m),
        remedy: [
            "UPD-01",
            "Обновление не установлено",
            "Проверьте доступ к GitHub и свободное место. Повторно запросите подписанный релиз.",
            "Проверить обновления",
            "history",
        ],
    },
    {
        when: (m, s) => s === "timeout" && m.includes("окно RAGE MP"),
        remedy: ["GTA-02", "GTA V не запустилась", "Откройте RAGE MP и проверьте, нет ли запроса на вход в магазин игры.", "Открыть RAGE MP", "focusRage"],
    },
    {
        when: (m, s) => s === "timeout" || /90 секунд/u.test(m),
        remedy: [
            "GTA-02",
            "Запуск занял больше 90 секунд",
            "Проверьте авторизацию в магазине игры и окно RAGE MP. Если клиент не появился, проверьте пути.",
            "Проверить пути",
            "settings",
        ],
    },
    {
        when: (m, s) => s === "close" || /окн[оу] GTA V|Путь запущенной игры/u.test(m),
        remedy: ["GTA-03", "Игра продолжает работать", "Выйдите из игры через меню паузы. Запущенные приложения останутся открытыми.", "Понятно", "close"],
    },
    {
        when: (m) => /уже запущен|Идёт запуск RAGE/iu.test(m),
        remedy: [
            "RAGE-02",
            "Клиент уже запущен",
            "Переключитесь в открытый клиент. Дождитесь запуска или закройте его перед повторной попыткой.",
            "Понятно",
            "close",
        ],
    },
    {
        when: (m) => /сервер|соединение/iu.test(m),
        remedy: ["NET-01", "Нет связи с сервером", "Проверьте подключение к интернету и запросите актуальный список серверов.", "Обновить серверы", "refresh"],
    },
    {
        when: (m) => /ragemp_v|RAGE MP/iu.test(m),
        remedy: ["RAGE-01", "Проверьте RAGE MP", "Выберите файл ragemp_v.exe в папке установленного клиента.", "Выбрать RAGE MP", "pickRage"],
    },
    {
        when: (m) => /GTA V|версию игры/iu.test(m),
        remedy: [
            "GTA-01",
            "Проверьте папку игры",
            "Укажите каталог выбранной версии GTA V. Настройки другой версии сохранятся.",
            "Выбрать папку GTA V",
            "pickGame",
        ],
    },
];

const fallback = ["APP-01", "Ошибка лаунчера", "Проверьте параметры лаунчера. Подробности доступны в журнале диагностики.", "Открыть настройки", "settings"];

// [code, title, advice, button label, action]; `source` is "install", "launch", "timeout", "close" or empty.
export function remedy(message, source = "") {
    const text = String(message ?? "");
    const from = String(source ?? "");
    const found = rules.find((rule) => rule.when(text, from));
    return [...(found ? found.remedy : fallback)];
}
