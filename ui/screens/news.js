// The home page (banner and fresh strip) and the news reader. Story texts come from the core on demand
// ("excerpt:"); remote text enters only as text.
import { post } from "../core/bridge.js";
import { button, content, heading, icon, node } from "../core/dom.js";
import { clean, stamp } from "../core/format.js";
import { flags } from "../core/host.js";
import { hosts } from "../core/hosts.js";
import { navigate } from "../core/navigation.js";
import { state } from "../core/state.js";
import { stored, storeArray, storedArray } from "../core/storage.js";
import { windowed } from "../core/windowed.js";
import { bannerOrder, newsMatches, recentNewsIds } from "../domain/feed.js";
import { bindBanner, bindFreshStrip } from "./carousel.js";
import {
    coversOn,
    cover,
    forgetFailedPosters,
    hasCover,
    placeholder,
    showBannerArt,
    thumbnail,
    videoPoster,
    zoomCover,
} from "./newsMedia.js";

const bannerStories = 4;
// A slow text lookup or video site must not leave a blank banner for long.
const coverFallbackAfter = 1500;
const videoId = /^[A-Za-z0-9_-]{11}$/;
const storyId = /^article[0-9]+$/;

let selected = null;
const videos = new Map();
const savedStories = new Set();
const requested = new Set();
let stripOffset = 0;
let banner = null;
// Measured card and row sizes, kept across rebuilds; the windowed strip and reader list of the shown page.
const stripMemory = {};
const rowMemory = {};
let freshWindow = null;
let reading = null;
let readSet = new Set();
let storyMemo = { source: undefined, list: [], ids: null };
let feedMemo = { list: null, saved: null, covers: null, text: "", serial: 0 };

// The valid stories, worked out once per list the receiver stores (a feed may hold tens of thousands).
function stories() {
    const source = Array.isArray(state.projectNews) && state.projectNews.length ? state.projectNews : state.news;
    if (storyMemo.source !== source) {
        const list = Array.isArray(source)
            ? source.filter((item) => item && typeof item === "object" && typeof item.id === "string" && storyId.test(item.id))
            : [];
        storyMemo = { source, list, ids: null };
    }
    return storyMemo.list;
}

function storyIds() {
    stories();
    storyMemo.ids ??= storyMemo.list.map((item) => item.id).join(",");
    return storyMemo.ids;
}

function textOf(id) {
    const lines = state.excerpts[id];
    return Array.isArray(lines) ? lines.filter((line) => typeof line === "string") : null;
}

function askText(id) {
    if (requested.has(id)) return;
    requested.add(id);
    post("excerpt:" + id);
}

// The home page is rebuilt only when the stories, the saved-copy mark or the covers setting change; the key
// counts the changes of their JSON text, so the text is made once per change rather than compared at every
// render and carried in the page.
export function feedKey() {
    const list = stories();
    const saved = Boolean(state.cacheNews);
    const covers = stored("covers");
    if (feedMemo.list !== list || feedMemo.saved !== saved || feedMemo.covers !== covers) {
        const text = JSON.stringify([list, saved, covers]);
        const serial = text === feedMemo.text ? feedMemo.serial : feedMemo.serial + 1;
        feedMemo = { list, saved, covers, text, serial };
    }
    return "feed" + feedMemo.serial;
}

export function sameReader() {
    const reader = content.querySelector(".newsReader");
    if (!reader || reader.dataset.ids !== storyIds()) return false;
    return content.querySelector(".newsStory")?.dataset.story === (chosen(stories())?.id ?? "");
}

export function rememberStrip() {
    const strip = content.querySelector(".fresh");
    if (strip) stripOffset = strip.scrollLeft;
}

export function openArticle(article) {
    if (typeof article?.id === "string") selected = article.id;
    if (state.page === "news" && !state.choosing) {
        const list = stories();
        const item = list.find((story) => story.id === selected);
        if (item && content.querySelector(".newsReader")) {
            select(item);
            return;
        }
    }
    navigate("news");
}

export function receiveArticle(id, video, savedStory) {
    if (typeof id !== "string") return;
    if (savedStory === true) savedStories.add(id);
    else savedStories.delete(id);
    if (typeof video === "string" && videoId.test(video)) videos.set(id, video);
    requested.delete(id);
    if (state.page === "home" && !state.choosing) resumeBanner();
    const pane = content.querySelector(".newsStory");
    if (state.page === "news" && pane?.dataset.story === id) {
        const item = stories().find((story) => story.id === id);
        if (item) fillReader(item);
    }
}

// ---- home page

function waitingHero() {
    const hero = node("div", "", state.offline ? "headline offlineHero" : "headline waiting");
    hero.append(
        node("h2", state.offline ? "Не удалось получить новости" : "Загружаем новости…"),
        button("Обновить", () => post("refresh")),
    );
    return hero;
}

function bannerPage(item) {
    const page = node("article", "", "slide");
    if (coversOn()) {
        const art = node("div", "", "art");
        art.dataset.story = item.id;
        page.append(art);
    }
    const text = node("div", "", "slideText");
    text.append(
        node("small", (state.cacheNews ? "Сохранено · " : "Новости, ") + stamp(item.date), "date"),
        node("h2", clean(item.title)),
        button("Читать новость", () => openArticle(item), "read"),
    );
    page.append(text);
    return page;
}

function freshCard(item) {
    const card = button("", () => openArticle(item), "card");
    const thumb = thumbnail(item);
    if (thumb) card.append(thumb);
    card.append(node("strong", clean(item.title)), node("small", stamp(item.date)));
    return card;
}

function drawDots(dots) {
    for (const [index, dot] of [...dots.children].entries()) dot.setAttribute("aria-pressed", String(index === state.slide));
}

export function homepage() {
    const list = stories();
    if (!list.length) {
        banner = null;
        content.append(waitingHero());
        return;
    }
    const shown = list.slice(0, bannerStories);
    state.slide = ((state.slide % shown.length) + shown.length) % shown.length;
    const hero = node("section", "", "headline banner");
    hero.dataset.feedKey = feedKey();
    const dots = node("div", "", "dots");
    dots.classList.toggle("timed", shown.length > 1 && stored("rotate") !== "false");
    banner = bindBanner(hero, shown.length, state.slide, (i) => bannerPage(shown[i]), (i) => {
        state.slide = i;
        drawDots(dots);
        resumeBanner();
    });
    for (const [index, item] of shown.entries()) {
        const dot = button("", () => banner?.jump(index, index > state.slide ? 1 : -1), "dot");
        dot.setAttribute("aria-label", clean(item.title));
        dots.append(dot);
    }
    if (shown.length > 1) hero.append(dots);
    drawDots(dots);
    content.append(hero);

    if (list.length >= 2) {
        content.append(heading("Свежее", "Все новости  ›", () => navigate("news")));
        const row = node("div", "", "fresh");
        row.setAttribute("role", "region");
        row.setAttribute("aria-label", "Свежие новости");
        content.append(row);
        // Only the cards in view are in the page.
        freshWindow = windowed({
            host: row,
            count: list.length,
            make: (i) => freshCard(list[i]),
            keyOf: (i) => list[i].id,
            axis: "x",
            memory: stripMemory,
        });
        row.scrollLeft = stripOffset;
        freshWindow.update();
        bindFreshStrip(row);
    }
    resumeBanner();
    setTimeout(() => {
        if (state.inTray || !coversOn() || !hero.isConnected) return;
        for (const art of hero.querySelectorAll(".art")) {
            if (art.childElementCount || art.classList.contains("busy")) continue;
            const item = shown.find((story) => story.id === art.dataset.story);
            const made = item && cover(item);
            if (made) art.append(made);
        }
    }, coverFallbackAfter);
}

export function resumeBanner() {
    if (state.inTray || !coversOn()) return;
    const hero = content.querySelector(".headline.banner");
    if (!hero) return;
    const shown = stories().slice(0, bannerStories);
    for (const index of bannerOrder(shown.length, state.slide)) {
        const item = shown[index];
        const areas = [...hero.querySelectorAll(".art")].filter((art) => art.dataset.story === item.id);
        const empty = areas.filter((art) => !art.childElementCount && !art.classList.contains("busy"));
        if (!empty.length) continue;
        if (videos.has(item.id) || textOf(item.id) !== null || state.cacheNews) {
            for (const art of empty) showBannerArt(art, item, videos.get(item.id));
        } else {
            askText(item.id);
        }
    }
}

export function switchSlide(i, step) {
    if (state.inTray || (state.runningEdition && document.hidden)) return;
    banner?.jump(i, step);
}

// ---- news page

function chosen(list) {
    return list.find((item) => item.id === selected) ?? list[0];
}

function readIds() {
    return new Set(storedArray("readArticles").filter((id) => typeof id === "string"));
}

// The reader's list: only the rows in view are in the page; `items` are the stories the search leaves.
function drawList(rows, items) {
    reading?.list.destroy();
    const list = windowed({
        host: rows,
        count: items.length,
        make: (i) => listRow(items[i], readSet.has(items[i].id)),
        keyOf: (i) => items[i].id,
        memory: rowMemory,
    });
    reading = { rows, items, list };
}

function readMark() {
    const mark = node("span", "", "readMark");
    mark.setAttribute("role", "img");
    mark.setAttribute("aria-label", "Прочитано");
    mark.append(icon("check"));
    return mark;
}

function listRow(item, read) {
    const row = button("", () => select(item), "newsRow");
    row.dataset.id = item.id;
    row.dataset.title = String(item.title ?? "");
    row.setAttribute("aria-pressed", String(item.id === selected));
    const thumb = thumbnail(item);
    if (thumb) row.append(thumb);
    const text = node("span", "", "rowText");
    text.append(node("strong", clean(item.title)), node("small", stamp(item.date)));
    row.append(text);
    if (read) row.append(readMark());
    return row;
}

export function showNews() {
    content.append(heading("Новости проекта", "Все новости ↗", () => post("news")));
    const list = stories();
    if (!list.length) {
        content.append(node("p", state.offline ? "Нет связи с сайтом Korvel" : "Загрузка…", "newsEmpty"));
        return;
    }
    const reader = node("div", "", "newsReader");
    reader.dataset.ids = storyIds();
    const side = node("div", "", "newsSide");
    const search = document.createElement("input");
    search.type = "search";
    search.placeholder = "Поиск по заголовку";
    search.setAttribute("aria-label", "Поиск по заголовку");
    const rows = node("div", "", "newsList");
    const nothing = node("p", "Ничего не найдено", "nothing");
    nothing.hidden = true;
    readSet = readIds();
    search.addEventListener("input", () => {
        const found = list.filter((item) => newsMatches(String(item.title ?? ""), search.value));
        nothing.hidden = found.length > 0;
        drawList(rows, found);
        rows.scrollTop = 0;
    });
    search.addEventListener("keydown", (event) => {
        if (event.key !== "Enter") return;
        const first = reading?.rows === rows ? reading.items[0] : undefined;
        if (first) select(first);
    });
    side.append(search, rows, nothing);
    const pane = node("div", "", "newsStory");
    reader.append(side, pane);
    content.append(reader);
    drawList(rows, list);
    const item = chosen(list);
    select(item);
    reading.list.reveal(reading.items.indexOf(item));
}

function select(item) {
    selected = item.id;
    const lines = textOf(item.id);
    if (lines !== null && !lines.length && !videos.has(item.id)) delete state.excerpts[item.id];
    for (const row of content.querySelectorAll(".newsList .newsRow")) {
        row.setAttribute("aria-pressed", String(row.dataset.id === item.id));
    }
    fillReader(item);
}

function embedUrl(video) {
    return `https://${hosts.videoEmbed}/embed/${video}` + (flags.preview ? "?autoplay=0" : "?autoplay=1&playsinline=1");
}

function videoFrame(video, title) {
    const frame = document.createElement("iframe");
    frame.className = "videoFrame";
    frame.src = embedUrl(video);
    frame.title = clean(title);
    frame.setAttribute("allow", "autoplay; encrypted-media; picture-in-picture; fullscreen");
    frame.setAttribute("sandbox", "allow-scripts allow-same-origin allow-presentation");
    frame.referrerPolicy = "strict-origin-when-cross-origin";
    frame.allowFullscreen = true;
    return frame;
}

function showPoster(play, item, video) {
    videoPoster(video, item).then((poster) => {
        if (poster && !play.querySelector("img.poster")) play.prepend(poster);
    });
}

function playButton(item, video) {
    const play = button("", null, "play");
    play.setAttribute("aria-label", "Смотреть видео на YouTube · " + clean(item.title));
    play.dataset.story = item.id;
    if (coversOn()) {
        showPoster(play, item, video);
    } else {
        play.append(node("span", "Смотреть видео", "caption"));
    }
    play.append(icon("play"));
    play.addEventListener("click", () => {
        const frame = videoFrame(video, item.title);
        frame.dataset.story = item.id;
        play.replaceWith(frame);
    });
    return play;
}

// A news refresh: posters the video site did not give before are asked for again, for the play buttons and
// banner pages shown without one.
export function newsRefreshed() {
    if (!forgetFailedPosters() || !coversOn() || state.inTray) return;
    const known = (id) => {
        const item = stories().find((story) => story.id === id);
        return item && videos.has(item.id) ? item : null;
    };
    for (const play of content.querySelectorAll("button.play")) {
        const item = known(play.dataset.story);
        if (item && !play.querySelector("img.poster")) showPoster(play, item, videos.get(item.id));
    }
    for (const art of content.querySelectorAll(".headline.banner .art")) {
        const item = known(art.dataset.story);
        if (item && !art.querySelector("img.poster")) showBannerArt(art, item, videos.get(item.id));
    }
}

export function stopPlayback() {
    for (const frame of content.querySelectorAll("iframe.videoFrame")) {
        const item = stories().find((story) => story.id === frame.dataset.story);
        const video = item && videos.get(item.id);
        if (item && video) frame.replaceWith(playButton(item, video));
        else frame.remove();
    }
}

function markRead(item) {
    readSet.add(item.id);
    for (const row of content.querySelectorAll(".newsList .newsRow")) {
        if (row.dataset.id === item.id && !row.querySelector(".readMark")) row.append(readMark());
    }
    storeArray("readArticles", recentNewsIds(storedArray("readArticles"), item.id));
}

function column(item, pane) {
    const box = node("article", "", "newsColumn");
    box.dataset.title = String(item.title ?? "");
    const line = node("div", "", "storyLine");
    line.append(node("small", stamp(item.date), "date"));
    if (coversOn()) {
        const zoom = button("Увеличить", () => zoomCover(box), "zoom");
        zoom.setAttribute("aria-label", "Открыть обложку во весь экран");
        line.append(zoom);
    }
    line.append(button("На сайте ↗", () => post(item.id), "site"));
    const media = node("div", "", "storyMedia");
    const text = node("div", "", "storyText");
    box.append(line, node("h1", clean(item.title)), media, text);
    pane.replaceChildren(box);
    pane.dataset.story = item.id;
    pane.scrollTop = 0;
    return box;
}

function fillMedia(item, media, lines, video) {
    const want = video ? "video:" + video : lines !== null && hasCover(item) ? "cover" : lines === null ? "wait" : "none";
    const key = want + ":" + coversOn();
    if (media.dataset.shows === key) return;
    media.dataset.shows = key;
    media.replaceChildren();
    if (video) {
        media.append(playButton(item, video));
    } else if (want === "cover" && coversOn()) {
        const open = button("", null, "coverButton");
        open.setAttribute("aria-label", "Открыть изображение");
        const made = cover(item);
        if (made) open.append(made);
        open.addEventListener("click", () => zoomCover(media.closest(".newsColumn")));
        media.append(open);
    } else if (want === "wait" && coversOn()) {
        media.append(placeholder());
    }
}

function askAgain(item, control) {
    requested.delete(item.id);
    if (control) {
        control.disabled = true;
        control.textContent = "Обновляем…";
    }
    delete state.excerpts[item.id];
    askText(item.id);
}

function fillText(item, text, lines, video) {
    text.replaceChildren();
    if (savedStories.has(item.id)) {
        const bar = node("div", "", "savedCopy");
        const refresh = button("Обновить", () => askAgain(item, refresh));
        if (requested.has(item.id)) {
            refresh.disabled = true;
            refresh.textContent = "Обновляем…";
        }
        bar.append(node("span", "Сохранённая копия · сайт недоступен"), refresh);
        text.append(bar);
    }
    if (lines === null) {
        text.append(node("p", "Загружаем публикацию…", "loading"));
        askText(item.id);
    } else if (!lines.length && !video) {
        text.append(node("p", "Описание недоступно.", "unavailable"), button("Повторить", () => {
            askAgain(item);
            fillReader(item);
        }));
    } else {
        for (const line of lines) text.append(node("p", line));
    }
}

function fillReader(item) {
    const pane = content.querySelector(".newsStory");
    if (!pane) return;
    const box = pane.dataset.story === item.id && pane.querySelector(".newsColumn") ? pane.querySelector(".newsColumn") : column(item, pane);
    const lines = textOf(item.id);
    const video = videos.get(item.id);
    if (lines !== null || video) markRead(item);
    fillMedia(item, box.querySelector(".storyMedia"), lines, video);
    fillText(item, box.querySelector(".storyText"), lines, video);
}
