// The legal panels: the first-run acceptance of the user agreement, the error-report offer, the document reader,
// the notice before the first direct launch and the privacy strip of the profile. The core stores every choice;
// this module only asks, shows and reports what the user chose.
import { post } from "../core/bridge.js";
import { button, icon, node } from "../core/dom.js";
import { invoke } from "../core/host.js";
import { stored, storeValue } from "../core/storage.js";

const documents = [
    { key: "terms", label: "Соглашение", icon: "scroll-text" },
    { key: "privacy", label: "Конфиденциальность", icon: "shield-check" },
    { key: "rights", label: "Права на материалы", icon: "award" },
    { key: "reports", label: "Отчёты об ошибках", icon: "activity" },
    { key: "licenses", label: "Лицензии", icon: "package-check" },
];

const offerKey = "reportOfferV3";
const directKey = "directNoticeV1";
const outward = "external-link";

const saveFailed = "Не удалось сохранить выбор. Проверьте доступ к локальным данным и повторите.";
const loadingText = "Загрузка документа…";
const unreadable = "Не удалось прочитать документ. Восстановите установку.";

let panelCount = 0;
const closers = new WeakMap();

// The project site's host is a build setting; the start page's policy names it for the server icons, so it is
// read from there rather than repeated here.
function siteHost() {
    const policy = document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content ?? "";
    const match = /https:\/\/([A-Za-z0-9.-]+)\/sidico\//.exec(policy);
    return match ? match[1] : "";
}

function agreement(action) {
    return invoke("agreement", { action });
}

// A modal panel of its own, created per use. Escape never closes it by itself: it runs the dismiss action, and the
// key's default is prevented so the browser's close request cannot close it either.
function panel(type, title, dismiss) {
    const element = document.createElement("dialog");
    element.className = "legalPanel " + type;
    const headingId = "legalTitle" + ++panelCount;
    element.setAttribute("aria-labelledby", headingId);
    element.dataset.title = title;
    element.addEventListener("keydown", (event) => {
        if (event.key !== "Escape") return;
        event.preventDefault();
        event.stopPropagation();
        dismiss();
    });
    element.addEventListener("cancel", (event) => event.preventDefault());
    element.addEventListener("close", () => finish(element));
    let resolve;
    const closed = new Promise((done) => (resolve = done));
    closers.set(element, { closed, resolve, headingId });
    return element;
}

function finish(element) {
    element.remove();
    closers.get(element)?.resolve();
}

function closePanel(element) {
    if (element.open) element.close();
    finish(element);
}

function whenClosed(element) {
    return closers.get(element)?.closed ?? Promise.resolve();
}

function showPanel(element) {
    document.body.append(element);
    element.showModal();
    element.querySelector(".legalHeading")?.focus();
}

function headingRow(element, glyph, label, title, onClose) {
    const row = node("div", "", "legalHeading");
    row.tabIndex = -1;
    const text = node("div", "", "legalTitles");
    const titleLine = node("h2", title);
    titleLine.id = closers.get(element).headingId;
    text.append(node("small", label), titleLine);
    row.append(icon(glyph), text);
    if (onClose) {
        const close = button(icon("x"), onClose, "legalClose");
        close.setAttribute("aria-label", "Закрыть");
        row.append(close);
    }
    return row;
}

function point(glyph, title, text) {
    const item = node("div", "", "legalPoint");
    const body = node("div");
    body.append(node("strong", title), node("p", text));
    item.append(icon(glyph), body);
    return item;
}

function linkButton(label, glyph, handler) {
    const element = button("", handler, "legalLink");
    element.append(node("span", label), icon(glyph));
    return element;
}

function linksRow(...items) {
    const row = node("div", "", "legalLinks");
    row.append(...items);
    return row;
}

// The checkbox with its sentence, the error line and the two buttons. `confirm` stores the choice and rejects when
// it could not; `done` runs after it succeeded.
function decision({ sentence, reject, accept, confirm, onReject, done, extra = [], panelElement }) {
    const choice = node("label", "", "legalChoiceLine");
    const box = document.createElement("input");
    box.type = "checkbox";
    box.className = "legalChoice";
    box.checked = true;
    choice.append(box, node("span", sentence));

    const error = node("p", "", "legalError");
    error.setAttribute("role", "alert");
    error.hidden = true;

    const rejectButton = button(reject, () => onReject(), "legalReject");
    const acceptButton = button(accept, null, "legalAccept");
    const sync = () => {
        acceptButton.disabled = !box.checked;
        panelElement.classList.toggle("declining", !box.checked);
    };
    box.addEventListener("change", sync);
    acceptButton.addEventListener("click", async () => {
        if (!box.checked || acceptButton.disabled) return;
        error.hidden = true;
        box.disabled = rejectButton.disabled = acceptButton.disabled = true;
        try {
            await confirm();
        } catch {
            error.textContent = saveFailed;
            error.hidden = false;
            box.disabled = rejectButton.disabled = false;
            sync();
            return;
        }
        done();
    });
    sync();

    // The two choices wrap as one group, so a narrow panel never splits them across lines.
    const actions = node("div", "", "legalActions");
    actions.append(rejectButton, acceptButton);
    const bar = node("div", "", "legalButtons");
    bar.append(...extra, actions);
    return { parts: [choice, error, bar], rejectButton, acceptButton, box };
}

function officialButton() {
    return linkButton("Официальный лаунчер", outward, () => post("download"));
}

// Resolves once the user has accepted; Escape and "Выйти" end the application instead.
async function firstRun(preview) {
    const leave = () => post("close");
    const terms = panel("legalWelcome legalFirst", "Перед началом работы", leave);
    let accepted;
    const acceptance = new Promise((resolve) => (accepted = resolve));
    const host = siteHost();
    const { parts } = decision({
        sentence: "Я принимаю пользовательское соглашение",
        reject: "Выйти",
        accept: "Принять и продолжить",
        confirm: async () => {
            if ((await agreement("accept")) !== true) throw new Error("accept");
        },
        onReject: leave,
        done: () => {
            closePanel(terms);
            accepted();
        },
        extra: [officialButton()],
        panelElement: terms,
    });
    terms.append(
        headingRow(terms, "shield-check", "Неофициальный проект", "Перед началом работы"),
        node(
            "p",
            "Korvel Launcher — независимый проект игрока. Автор не представляет Korvel, RAGE Multiplayer, Rockstar Games или Take-Two Interactive.",
            "legalLead",
        ),
        point(
            "triangle-alert",
            "Риск для игрового аккаунта",
            "Сторонние программы могут привести к ограничению доступа или блокировке аккаунта. Решение принимает администрация сервиса.",
        ),
        point(
            "lock",
            "Безопасность аккаунта",
            "Лаунчер не запрашивает и не хранит пароль. Вход в личный кабинет открывается на " +
                (host || "сайте проекта") +
                " в браузере.",
        ),
        linksRow(documentsButton("terms"), documentsButton("privacy"), documentsButton("rights", "Права и лицензии")),
        ...parts,
    );
    showPanel(terms);
    await agreement("shown").catch(() => {});
    if (preview && typeof preview.checkWelcome === "function") await preview.checkWelcome(terms);
    await acceptance;
}

export async function welcome(preview = null) {
    document.body.classList.add("choosingTerms");
    try {
        const accepted = await agreement("status").catch(() => false);
        if (accepted !== true) await firstRun(preview);
        if (!preview && stored(offerKey) === "dismissed") return;
        const offer = await agreement("offerReports").catch(() => false);
        if (offer !== true) return;
        const reports = askReporting(true);
        await agreement("shown").catch(() => {});
        if (preview && typeof preview.checkReportOffer === "function") await preview.checkReportOffer(reports);
        await whenClosed(reports);
        if (!preview) storeValue(offerKey, "dismissed");
    } finally {
        document.body.classList.remove("choosingTerms");
    }
}

export function askReporting(firstRun = false) {
    let rejectButton = null;
    const dismiss = () => {
        if (!rejectButton?.disabled) closePanel(offer);
    };
    const offer = panel("legalReports" + (firstRun ? " legalFirst" : ""), "Отчёты об ошибках", dismiss);
    const choice = decision({
        sentence: "Отправлять отчёты об ошибках в Sentry",
        reject: firstRun ? "Продолжить без отчётов" : "Оставить выключенным",
        accept: "Разрешить отправку",
        // Invoked directly rather than posted, so that a refusal reaches this panel's error line.
        confirm: () => invoke("dispatch", { message: "reportsOn" }),
        onReject: () => closePanel(offer),
        done: () => closePanel(offer),
        panelElement: offer,
    });
    rejectButton = choice.rejectButton;
    offer.append(
        headingRow(offer, "activity", "Диагностика · Sentry", "Отчёты об ошибках", dismiss),
        node(
            "p",
            "Технические отчёты помогают выявлять и исправлять ошибки лаунчера. Отправка добровольна и не влияет на доступ к игре.",
            "legalLead",
        ),
        point(
            "list-checks",
            "Состав отчёта",
            "Время и код события, версия лаунчера, сведения о системе, тип ошибки и место сбоя в коде. Пароли, история игр и снимки экрана в отчёт не входят.",
        ),
        point(
            "globe",
            "Передача и хранение",
            "Sentry принимает отчёты в Германии и видит IP-адрес. Срок хранения зависит от тарифа на дату получения. На Developer — 30 дней, в пробный период и на платных тарифах — 90 дней.",
        ),
        linksRow(documentsButton("reports", "Условия передачи"), documentsButton("privacy")),
        ...choice.parts,
    );
    showPanel(offer);
    return offer;
}

function renderDocument(key, text) {
    if (key === "licenses") return [node("pre", text, "legalLicenses")];
    return text.split(/\n[ \t]*\n+/).map((block) => {
        const lines = block.split("\n");
        const section = node("section");
        section.append(node("h3", lines[0].trim()));
        const body = lines.slice(1).join("\n");
        if (body) section.append(node("p", body));
        return section;
    });
}

export function showDocuments(key = "terms") {
    const reader = panel("legalReader", "Документы", () => closePanel(reader));
    const tabs = node("div", "", "legalTabs");
    const area = node("div", "", "legalText");
    area.tabIndex = 0;
    area.setAttribute("aria-live", "polite");
    let current = null;

    const tabButtons = documents.map((doc) => {
        const tab = button("", () => read(doc.key));
        tab.dataset.key = doc.key;
        tab.append(icon(doc.icon), node("span", doc.label));
        return tab;
    });
    tabs.append(...tabButtons);

    async function read(next) {
        current = next;
        for (const tab of tabButtons) tab.setAttribute("aria-pressed", String(tab.dataset.key === next));
        reader.dataset.document = next;
        area.replaceChildren(node("p", loadingText, "legalLoading"));
        let text;
        try {
            const response = await fetch("legal/" + next + ".txt");
            if (!response.ok) throw new Error(String(response.status));
            text = await response.text();
        } catch {
            if (current === next && reader.isConnected) area.replaceChildren(node("p", unreadable, "legalFailed"));
            return;
        }
        if (current !== next || !reader.isConnected) return;
        area.replaceChildren(...renderDocument(next, text.replaceAll("\r", "").trim()));
        area.scrollTop = 0;
    }

    const bar = node("div", "", "legalButtons");
    bar.append(
        linkButton("Официальный клиент", outward, () => post("download")),
        button("Назад", () => closePanel(reader), "legalBack"),
    );
    reader.append(
        headingRow(reader, "scroll-text", "Korvel Launcher", "Документы", () => closePanel(reader)),
        tabs,
        area,
        bar,
    );
    showPanel(reader);
    read(documents.some((doc) => doc.key === key) ? key : "terms");
    return reader;
}

export function documentsButton(key, label) {
    const doc = documents.find((item) => item.key === key) ?? documents[0];
    const element = button("", () => showDocuments(doc.key), "legalLink legalDocument");
    element.append(icon(doc.icon), node("span", label ?? doc.label));
    return element;
}

export function confirmDirect(proceed) {
    if (stored(directKey) === "seen") {
        proceed();
        return null;
    }
    const notice = panel("legalDirect", "Прямой запуск", () => closePanel(notice));
    const actions = node("div", "", "legalActions");
    actions.append(
        button("Отмена", () => closePanel(notice), "legalReject"),
        button(
            "Продолжить через RAGE MP",
            () => {
                storeValue(directKey, "seen");
                closePanel(notice);
                proceed();
            },
            "legalAccept",
        ),
    );
    const bar = node("div", "", "legalButtons");
    bar.append(actions);
    notice.append(
        headingRow(notice, "gamepad-2", "RAGE Multiplayer", "Прямой запуск", () => closePanel(notice)),
        node(
            "p",
            "Лаунчер изменит адрес, порт и пути в настройках RAGE MP и очистит поле пароля сервера. Изменения могут сохраниться после игры. Пароль аккаунта Korvel не затрагивается.",
            "legalLead",
        ),
        point(
            "triangle-alert",
            "Проверьте правила сервера",
            "Разрешение на такой способ входа не подтверждено. Возможны ограничения аккаунта. В настройках игры можно выбрать официальный клиент.",
        ),
        bar,
    );
    showPanel(notice);
    return notice;
}

export function profilePrivacy() {
    const strip = node("div", "", "privacyStrip");
    const item = (glyph, text) => {
        const element = node("span", "", "privacyItem");
        element.append(icon(glyph), node("span", text));
        return element;
    };
    const host = siteHost();
    strip.append(
        item("lock", "Не запрашиваем пароль Korvel"),
        item("shield-check", "Вход в кабинет на " + (host || "сайте проекта")),
        item("hard-drive", "Профиль и статистика на этом ПК"),
        documentsButton("privacy", "Документы"),
    );
    return strip;
}
