// The updates page: the game's change history (the developer blog as a year-filtered archive, or the project news
// without promotions when the blog cannot be read) and the launcher's releases. Remote text always enters as text.
import { button, content, icon, node, segments } from "../core/dom.js";
import { clean, readDate, stamp } from "../core/format.js";
import { post } from "../core/bridge.js";
import { render } from "../core/navigation.js";
import { state } from "../core/state.js";
import * as changelog from "../domain/changelog.js";

export const pageSize = 20;

const promotionWords = ["розыгрыш", "скидк", "распродаж", "конкурс"];
const blackFriday = /ч[её]рная пятница/u;
const bullet = /^[•●▪–—-]\s*/u;
// A number with its unit: "$1 500", "10 дней", "2.5", "30%".
const numberPattern = /\$?\d+(?:[.,:]\d+)*(?: \d{3})*(?:%| (?:уровней|дней|часов|минут|секунд|главы))?/gu;
const groupIcons = { Добавлено: "plus", Изменено: "refresh-cw", Исправлено: "wrench" };
const topicIcons = [
    [["зима", "сезонный", "езонный"], "snowflake"],
    [["задани", "контракт"], "list-checks"],
    [["наград", "приз"], "gift"],
    [["бонус", "преми", "эконом"], "coins"],
    [["рейтинг", "соревн"], "trophy"],
    [["кейс", "предложени"], "package-check"],
    [["оруж", "ганпле", "войн"], "crosshair"],
    [["сем", "фракц", "перк"], "shield"],
    [["мест", "точк", "карта"], "map-pin"],
    [["транспорт", "авто"], "car-front"],
    [["бизнес"], "briefcase-business"],
    [["сервер"], "server"],
    [["исправл"], "wrench"],
    [["интерфейс"], "monitor"],
];

// Keys whose text was asked for with "excerpt:", so that opening a block asks once.
const asked = new Set();

function isPromotion(title) {
    const text = String(title ?? "").toLowerCase();
    return promotionWords.some((word) => text.includes(word)) || blackFriday.test(text);
}

export function gameArticles() {
    if (state.patches === null || (Array.isArray(state.patches) && state.patches.length)) return state.patches;
    if (!Array.isArray(state.projectNews)) return [];
    return state.projectNews.filter((story) => story && !isPromotion(story.title));
}

function yearOf(entry) {
    return String(entry?.date ?? "").slice(0, 4);
}

function subtitle(game) {
    if (!game) return "Релизы лаунчера с GitHub";
    let text;
    if (state.patches === null) text = "Загружаем Dev Blog…";
    else if (state.patches.length) {
        const years = state.patches.map(yearOf).filter(Boolean).sort();
        text = "Dev Blog Korvel · " + years[0] + "–" + years[years.length - 1];
    } else text = "Dev Blog недоступен · новости проекта";
    if (state.cacheBlog) text += " · копия от " + stamp(state.cacheBlog);
    return text;
}

function dayMonth(text) {
    const date = readDate(text);
    if (Number.isNaN(date.getTime())) return "";
    const pad = (n) => String(n).padStart(2, "0");
    return pad(date.getDate()) + "." + pad(date.getMonth() + 1);
}

function headingLines(entry) {
    return Array.isArray(entry.lines) ? entry.lines.filter((line) => !String(line).startsWith("- ")) : [];
}

function firstSentence(text) {
    const end = text.indexOf(". ");
    return end < 0 ? text : text.slice(0, end);
}

function releaseNotes(entry) {
    const read = changelog.changes(String(entry.body ?? ""));
    const intro = typeof read?.intro === "string" ? read.intro : "";
    const groups = read?.groups && typeof read.groups === "object" ? Object.entries(read.groups) : [];
    return { intro, groups: groups.filter(([, items]) => Array.isArray(items)) };
}

// Numbers become highlight elements between plain text nodes; nothing is ever parsed as markup.
function highlighted(text, tag = "p") {
    const element = node(tag);
    let last = 0;
    for (const match of String(text).matchAll(numberPattern)) {
        if (match.index > last) element.append(document.createTextNode(text.slice(last, match.index)));
        element.append(node("mark", match[0]));
        last = match.index + match[0].length;
    }
    if (last < text.length) element.append(document.createTextNode(text.slice(last)));
    return element;
}

function topicIcon(title) {
    const text = String(title).toLowerCase();
    for (const [words, name] of topicIcons) if (words.some((word) => text.includes(word))) return name;
    return "sparkles";
}

function readTopics(lines, blog) {
    const topics = [];
    const intro = [];
    const isBullet = (line) => bullet.test(line);
    lines.forEach((line, index) => {
        const opens =
            (blog && !line.startsWith("- ")) ||
            (!isBullet(line) && line.length < 100 && index + 1 < lines.length && isBullet(lines[index + 1]));
        if (opens) topics.push({ title: line, items: [] });
        else if (!topics.length) intro.push(line);
        else if (isBullet(line)) topics[topics.length - 1].items.push(line.replace(bullet, ""));
    });
    return { topics, intro };
}

function panel(topic, withHeader) {
    const card = node("section", "", "topic");
    if (withHeader) {
        const header = node("header");
        header.append(icon(topicIcon(topic.title)), node("strong", topic.title), node("span", String(topic.items.length)));
        card.append(header);
    }
    for (const item of topic.items) card.append(highlighted(item));
    return card;
}

export function fillGame(root, key) {
    if (!root) return;
    const blog = String(key).startsWith("p-");
    const held = state.excerpts[key];
    let lines = Array.isArray(held) ? held.map((line) => String(line ?? "")) : [];
    if (!blog) lines = lines.map(clean).filter(Boolean);
    const { topics, intro } = readTopics(lines, blog);
    const block = root.closest(".entry");
    const items = topics.reduce((sum, topic) => sum + topic.items.length, 0);
    const count = block?.querySelector(".count");
    if (count) count.textContent = items ? items + " изм." : "";
    const heading = block?.querySelector(".heading");
    heading?.querySelector(".intro")?.remove();
    heading?.querySelector(".tags")?.remove();
    if (heading && intro.length) heading.append(node("small", intro[0], "intro"));

    root.replaceChildren();
    root.dataset.filled = "true";
    if (topics.length) {
        const single = topics.length === 1;
        const columns = [node("div", "", "column"), node("div", "", "column")];
        const weights = [0, 0];
        for (const topic of topics) {
            const side = weights[1] < weights[0] ? 1 : 0;
            columns[side].append(panel(topic, !(blog && single)));
            weights[side] += 135 + topic.items.reduce((sum, item) => sum + item.length + 35, 0);
        }
        const grid = node("div", "", "topics" + (single ? " single" : ""));
        grid.append(...columns.filter((column) => column.childElementCount));
        root.append(grid);
        if (!blog && heading) heading.append(node("small", topics.map((topic) => topic.title).join(" · "), "tags"));
    } else if (lines.length > 1) {
        root.append(highlighted(lines.slice(1).join(" ")));
    } else if (!lines.length) {
        root.append(node("p", "Текст доступен на сайте Korvel.", "empty"));
    }
    const source = button(blog ? "Открыть в Dev Blog" : "Открыть на Korvel", () => post(String(key)), "source");
    source.append(icon("external-link"));
    root.append(source);
}

function askText(area, key) {
    if (Object.hasOwn(state.excerpts, key)) {
        if (!area.dataset.filled) fillGame(area, key);
        return;
    }
    if (asked.has(key)) return;
    asked.add(key);
    post("excerpt:" + key);
}

function releaseBody(entry) {
    const { intro, groups } = releaseNotes(entry);
    const body = node("div", "", "release");
    if (groups.length) {
        const grid = node("div", "", "changeGroups");
        for (const [name, items] of groups) {
            const column = node("section", "", "group");
            column.dataset.type = groupIcons[name] ?? "sparkles";
            const header = node("header");
            header.append(icon(column.dataset.type), node("strong", name), node("span", String(items.length)));
            column.append(header, ...items.map((item) => node("p", item)));
            grid.append(column);
        }
        body.append(grid);
    } else {
        const rest = intro.slice(firstSentence(intro).length).replace(/^\.\s*/u, "").trim();
        body.append(node("p", rest || "Описание доступно на GitHub."));
    }
    return body;
}

function appendEntry(list, entry, first, game) {
    const key = String(game ? entry.id : entry.tag);
    const block = node("article", "", "entry timeline");
    block.append(node("time", stamp(entry.date), "date"));
    const details = document.createElement("details");
    details.open = state.expanded.has(key) ? Boolean(state.expanded.get(key)) : first;
    const summary = document.createElement("summary");
    const notes = game ? null : releaseNotes(entry);

    summary.append(game ? node("span", dayMonth(entry.date), "day") : node("span", String(entry.tag ?? ""), "flag"));
    if (game) summary.append(node("span", Array.isArray(entry.lines) ? "Dev Blog" : "Новость", "kind"));
    if (!game && state.version && entry.tag === "v" + state.version) summary.append(node("span", "Установлена", "installed"));

    const heading = node("div", "", "heading");
    let title;
    if (!game) title = "Korvel Launcher " + String(entry.tag ?? "").replace(/^v/u, "");
    else {
        const headings = headingLines(entry);
        title = headings.length > 1 ? "Обновление Korvel" : headings.length === 1 ? String(headings[0]) : clean(entry.title);
    }
    heading.append(node("strong", title));
    if (game && Array.isArray(entry.lines)) heading.append(node("small", clean(entry.title), "previewPatch"));
    if (notes?.intro) heading.append(node("small", firstSentence(notes.intro), "previewPatch"));
    summary.append(heading);

    const groupItems = notes ? notes.groups.reduce((sum, [, items]) => sum + items.length, 0) : 0;
    summary.append(node("span", notes && notes.groups.length ? groupItems + " изм." : "", "count"), icon("chevron-down"));
    details.append(summary);
    block.append(details);
    list.append(block);

    let area = null;
    if (game) {
        area = node("div", "", "excerpt");
        area.id = "excerpt" + key;
        details.append(area);
        if (details.open && Object.hasOwn(state.excerpts, key)) fillGame(area, key);
        else area.append(node("p", "Загружаем изменения…", "loading"));
        if (details.open) askText(area, key);
    } else {
        details.append(releaseBody(entry));
    }
    let known = details.open;
    details.addEventListener("toggle", () => {
        if (details.open === known) return;
        known = details.open;
        state.expanded.set(key, details.open);
        if (details.open && area) askText(area, key);
    });
}

function yearFilter(years) {
    const bar = node("div", "", "archiveBar yearFilter");
    bar.setAttribute("role", "group");
    bar.setAttribute("aria-label", "Год публикации");
    for (const year of ["", ...years]) {
        const choice = button(year || "Все годы", () => {
            state.archiveYear = year;
            state.archivePage = 0;
            render();
            content.scrollTop = 0;
            content.querySelector(`.yearFilter button[data-year="${year}"]`)?.focus();
        });
        choice.dataset.year = year;
        choice.setAttribute("aria-pressed", String(year === state.archiveYear));
        if (year === state.archiveYear) choice.classList.add("chosen");
        bar.append(choice);
    }
    return bar;
}

function archive(page, list) {
    const entries = state.patches;
    const years = [...new Set(entries.map(yearOf).filter(Boolean))];
    if (state.archiveYear && !years.includes(state.archiveYear)) state.archiveYear = "";
    const filtered = state.archiveYear ? entries.filter((entry) => yearOf(entry) === state.archiveYear) : entries;
    const lastPage = Math.max(0, Math.ceil(filtered.length / pageSize) - 1);
    state.archivePage = Math.min(Math.max(0, Number(state.archivePage) || 0), lastPage);

    const counter = node("p", "", "archiveCount");
    counter.setAttribute("aria-live", "polite");
    page.append(yearFilter(years), counter);

    let shown = 0;
    const more = button("", null, "archiveMore");
    const showUpTo = (count) => {
        for (; shown < Math.min(count, filtered.length); ++shown) appendEntry(list, filtered[shown], shown === 0, true);
        counter.textContent = shown + " из " + filtered.length;
        const remaining = filtered.length - shown;
        if (remaining > 0) {
            more.replaceChildren("Показать ещё " + Math.min(pageSize, remaining), icon("chevron-down"));
            list.append(more);
        } else {
            more.remove();
        }
    };
    more.addEventListener("click", () => {
        state.archivePage += 1;
        showUpTo((state.archivePage + 1) * pageSize);
    });
    showUpTo((state.archivePage + 1) * pageSize);
}

export function showUpdates() {
    const game = state.updatesTab !== "launcher";
    const page = node("section", "", "updates");
    const head = node("div", "", "pageTitle");
    head.append(node("h1", "Обновления"), node("p", subtitle(game), "subtitle"));
    page.append(head);

    const tools = node("div", "", "updateTools");
    tools.append(
        segments({ game: "Игра", launcher: "Лаунчер" }, game ? "game" : "launcher", (key) => {
            state.updatesTab = key;
            render();
            content.scrollTop = 0;
        }),
    );
    if (game) tools.append(button("Dev Blog ↗", () => post("devblog")), button("Обновить журнал", () => post("devRefresh")));
    page.append(tools);
    content.append(page);

    const list = node("div", "", "entries");
    if (game && Array.isArray(state.patches) && state.patches.length) {
        archive(page, list);
        page.append(list);
        return;
    }
    const entries = game ? gameArticles() : state.releases;
    if (!game && state.releaseFailed && Array.isArray(state.releases) && state.releases.length) {
        page.append(node("p", "GitHub недоступен. Показана сохранённая история.", "note"));
    }
    if (!Array.isArray(entries) || !entries.length) {
        const nothingYet = game ? state.patches === null || state.projectNews === null : state.releases === null;
        if (nothingYet) {
            list.append(node("p", "Загружаем историю…", "loading"));
        } else {
            list.append(
                node("p", "Не удалось загрузить список", "empty"),
                button("Повторить", () => post(game ? "devRefresh" : "history")),
            );
        }
    } else {
        entries.forEach((entry, index) => appendEntry(list, entry, index === 0, game));
    }
    page.append(list);
}
