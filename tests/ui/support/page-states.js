// The real pages in the states a self-check run walks through (every page, the dialogs it opens, the tray, the
// launch and update stages), driven from a scripted host with data shaped like the fixture site's. Shared by the
// page checks (styles, glyphs, contrast, fit) and the screenshot script, so both look at the same states.
import { readFile } from "node:fs/promises";
import { deflateSync } from "node:zlib";
import { fileURLToPath } from "node:url";
import { buildSettings } from "./page-server.js";
import { openPage } from "./scripted-host.js";

const probeScript = await readFile(fileURLToPath(new URL("./style-probe.js", import.meta.url)), "utf8");
const picture = await readFile(fileURLToPath(new URL("../../../ui/media/vice-city-138.png", import.meta.url)));

// A PNG of one colour fading to another, top to bottom: a small cover or a server icon.
function blendPng(width, height, top, bottom) {
    const crcTable = Array.from({ length: 256 }, (_, n) => {
        let c = n;
        for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
        return c >>> 0;
    });
    const crc = (bytes) => {
        let c = 0xffffffff;
        for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
        return (c ^ 0xffffffff) >>> 0;
    };
    const chunk = (type, data) => {
        const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
        const out = Buffer.alloc(12 + data.length);
        out.writeUInt32BE(data.length, 0);
        body.copy(out, 4);
        out.writeUInt32BE(crc(body), 8 + data.length);
        return out;
    };
    const header = Buffer.alloc(13);
    header.writeUInt32BE(width, 0);
    header.writeUInt32BE(height, 4);
    header.set([8, 2, 0, 0, 0], 8);
    const rows = Buffer.alloc((width * 3 + 1) * height);
    for (let y = 0; y < height; ++y) {
        const t = height > 1 ? y / (height - 1) : 0;
        const rgb = top.map((v, i) => Math.round(v + (bottom[i] - v) * t));
        for (let x = 0; x < width; ++x) rows.set(rgb, y * (width * 3 + 1) + 1 + x * 3);
    }
    const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    return Buffer.concat([signature, chunk("IHDR", header), chunk("IDAT", deflateSync(rows)), chunk("IEND", Buffer.alloc(0))]);
}

const smallCover = blendPng(320, 180, [70, 90, 140], [20, 24, 40]);
const brandMark = '<svg xmlns="http://www.w3.org/2000/svg" width="125" height="41" viewBox="0 0 125 41"><rect width="125" height="41" fill="#f80"/></svg>';
// Whether the official client's splash images are served (its brand assets, which the core serves when present).
export const brand = { images: false };

function answer(response, type, body) {
    response.writeHead(200, { "content-type": type, "cache-control": "no-store" });
    response.end(body);
}

const terms = await readFile(fileURLToPath(new URL("../../../ui/legal/terms.txt", import.meta.url)));

// The covers scheme as the core's image cache (the real packed picture for large covers, a small one for the
// small covers), the client's splash images while `brand.images` is on, the terms slow enough to be seen
// loading, and a rights document that cannot be read.
export const pageRoutes = {
    "/legal/terms.txt": (request, response) => setTimeout(() => answer(response, "text/plain; charset=utf-8", terms), 400),
    "/legal/rights.txt": (request, response) => {
        response.writeHead(404);
        response.end();
    },
    "/covers/": (request, response, url) => {
        const source = url.searchParams.get("src") ?? "";
        if (source.includes("broken")) {
            response.writeHead(404);
            response.end();
            return;
        }
        answer(response, "image/png", /-small\./.test(source) ? smallCover : picture);
    },
    ...Object.fromEntries(
        ["star", "letters", "logo", "letters-light", "logo-light"].map((name) => [
            "/" + name + ".svg",
            (request, response) => {
                if (!brand.images) {
                    response.writeHead(404);
                    response.end();
                    return;
                }
                answer(response, "image/svg+xml", brandMark);
            },
        ]),
    ),
};

const minute = 60000;
const day = 24 * 60 * minute;

// The fixture site's servers: every name starts with the same "Korvel | ".
export const servers = [
    { id: "server1", name: "Korvel | Север", icon: null, players: 987, max: 1000, online: true },
    { id: "server2", name: "Korvel | Юг", icon: null, players: 1000, max: 1000, online: true },
    { id: "server3", name: "Korvel | Восток", icon: null, players: 412, max: 1500, online: true },
    { id: "server4", name: "Korvel | Запад", icon: null, players: 0, max: 1000, online: false },
];

const titles = [
    "Зимнее обновление: снег, гонки на льду и новые квартиры",
    "Открываем сервер «Восток» — приходите первыми",
    "Конкурс скриншотов: покажите свой город",
    "Вайс-Сити ждёт: новый остров и старые знакомые",
    "Итоги месяца и планы на весну",
    "Весенний турнир: заявки открыты",
];

async function stories() {
    const { KORVEL_IMAGES_HOST: images } = await buildSettings();
    return titles.map((title, i) => ({
        id: i === 3 ? "article138" : "article" + (40 + i),
        title,
        date: `2026-12-${String(18 - 4 * i).padStart(2, "0")}T12:00:00.000000Z`,
        // The last story's cover lies on another host, so it is never loaded.
        image: i === 5 ? "https://elsewhere.example/images/news/5.png" : `https://${images}/images/news/${i}-small.webp`,
        // The fifth has no large cover, so its reader shows the small one scaled down.
        large: i >= 4 ? null : `https://${images}/images/news/${i}-${i === 2 ? "broken" : "large"}.webp`,
    }));
}

const topicLines = ["Транспорт", "- 2 новых автомобиля", "Недвижимость", "- Квартиры за 150 000", "Работы", "- Таксист",
    "Интерфейс", "- Меню", "Звук", "- Радио", "Погода", "- Снег", "Экономика", "- Налог 5%", "Прочее", "- Исправления"];
// 25 entries (one more page than the archive shows at first), the first with eight topics, the second with one.
const blog = Array.from({ length: 25 }, (_, i) => ({
    id: "p-" + String(i + 1).padStart(24, "0"),
    date: `2026-${String(12 - Math.floor(i / 4)).padStart(2, "0")}-${String(25 - (i % 4) * 5).padStart(2, "0")}`,
    title: "Добавлены новые модели автомобилей " + (i + 1),
    lines: i === 0 ? topicLines : i === 1 ? ["Транспорт", "- 3 новых мотоцикла"] : ["Транспорт", "- Новые модели", "Работы", "- Цены"],
    count: i === 0 ? 8 : i === 1 ? 1 : 2,
}));

const releases = [
    { tag: "v0.8.36", date: "2026-12-20T10:00:00Z", body: "Быстрее старт.\n## Добавлено\n- Резервная копия истории\n- Тёмная тема OLED\n## Изменено\n- Порядок панелей профиля\n## Исправлено\n- Вылет при выходе\n- Пинг в трее" },
    { tag: "v0.8.35", date: "2026-12-01T10:00:00Z", body: "Исправления.\n## Исправлено\n- Счётчик уведомлений" },
];

const hardware = {
    cpu: "AMD Ryzen 7 5800X3D 8-Core Processor",
    gpu: [{ name: "NVIDIA GeForce RTX 4070", vram: 12 }],
    build: 26100,
    ram: 32,
    usable: 32,
    available: 3.2,
    usage: 41,
    volumes: { Legacy: { drive: "C:", free: 50, total: 500, ssd: true }, default: { drive: "C:", free: 50, total: 500, ssd: true } },
    games: [
        { edition: "Legacy", dir: "C:\\Games\\GTA V Legacy", platform: "", active: true },
        { edition: "Enhanced", dir: "C:\\Games\\GTA V Enhanced", platform: "rgl", active: false },
    ],
    ragePath: "C:\\RAGEMP\\ragemp_v.exe",
    official: "C:\\Program Files (x86)\\Korvel\\KorvelLauncher.exe",
};

// Summaries below the minimum (no game or client found either), at the minimum, and without volumes yet.
const hardwareSets = {
    full: hardware,
    weak: { ...hardware, cpu: "Intel Core 2 Duo E8400", gpu: [{ name: "NVIDIA GeForce 8800 GT", vram: 0.5 }], ram: 4, usable: 4, available: 0.4, usage: 97, games: [], ragePath: "" },
    fair: { ...hardware, cpu: "Intel Core 2 Quad Q6600", gpu: [{ name: "NVIDIA GeForce 9800 GT", vram: 1 }], ram: 8, usable: 8, available: 2, usage: 60 },
    waiting: {},
};

// A month of sessions on two servers and both editions, ending an hour ago.
// This week's sessions for the chart, and four days of last month, one at each calendar strength.
function sessions(now) {
    const rows = [];
    const add = (end, minutes, i) =>
        rows.push({ start: end - minutes * minute, end, edition: i % 3 ? "Legacy" : "Enhanced", server: servers[i % 2 ? 0 : 2].name });
    [40, 90, 20, 130, 55].forEach((minutes, i) => add(now - minute * 60 - i * day, minutes, i));
    const last = new Date(now);
    last.setDate(1);
    last.setMonth(last.getMonth() - 1);
    [20, 45, 90, 200].forEach((minutes, i) => add(new Date(last.getFullYear(), last.getMonth(), 3 + 3 * i, 14).getTime(), minutes, i));
    return rows.sort((a, b) => b.end - a.end);
}

// Hourly population readings over the last 30 days, as the population service answers.
function populationPoints(now) {
    const hour = 60 * minute;
    return Array.from({ length: 30 * 24 }, (_, i) => {
        const time = now - (30 * 24 - i) * hour;
        return { time, players: 300 + Math.round(500 * Math.max(0, Math.sin(((time / hour) % 24) / 24 * Math.PI))) };
    });
}

// Population samples every five minutes for the last half hour, so the trend column has its 15-minute change.
function samples(now) {
    return Array.from({ length: 7 }, (_, i) => ({
        time: now - (6 - i) * 5 * minute,
        counts: { server1: 950 + i * 5, server2: 1000, server3: 440 - i * 4 },
    }));
}

function storage(now) {
    return {
        intro: "false",
        favorites: JSON.stringify(["server3", "server1"]),
        server: "server3",
        lastServer: "server1",
        weeklyHours: "10",
        profileAlias: "Тестовый игрок",
        developerSettings: "true",
        playHistory: JSON.stringify(sessions(now)),
        population: JSON.stringify(samples(now)),
        watchSlots: JSON.stringify(["server2"]),
        slotThresholds: JSON.stringify([{ id: "server2", count: 5 }]),
        slotAlerts: JSON.stringify([
            { title: "Korvel | Юг · свободно мест 12", date: new Date(now - 30 * minute).toISOString(), id: "slot-server2-1", server: "server2" },
        ]),
        failures: JSON.stringify([
            { id: "err-1", date: new Date(now - 5 * minute).toISOString(), title: "E-LAUNCH · Не запустилась игра", source: "launch", desc: "RAGE MP не найден", kind: "circle-alert", count: 3 },
        ]),
    };
}

// The core's answers after "ready", in the order a real start sends them.
async function startPayloads() {
    const { KORVEL_SITE_HOST: site } = await buildSettings();
    const list = servers.map((item, i) => (i === 0 ? { ...item, icon: `https://${site}/sidico/1.png` } : item));
    return [
        { version: "0.8.35", reporting: false },
        { games: hardware.games, rage: true, official: true },
        { desktop: { startup: false } },
        { list, news: [] },
        { project: await stories() },
        { patches: blog },
        { history: releases, available: "0.8.36", updateSize: 31457280, unsigned: false },
        { cacheBytes: 12582912, system: hardware },
        { ping: "server1", ms: 38 },
        { ping: "server3", ms: 96 },
        { ping: "server2", ms: 171 },
    ];
}

// Opens the real page with the probe installed and the start-up data sent; `script` adds to the scripted host.
// A Wednesday evening in mid-December, so this week, last month and the winter months all hold play.
export const walkStart = new Date(2026, 11, 16, 19, 30);

export async function openStates(browser, server, { viewport, deviceScaleFactor, script = {} } = {}) {
    brand.images = false;
    const now = walkStart.getTime();
    const population = { default: { resolve: populationPoints(now) } };
    const opened = await openPage(browser, server, { storage: storage(now), population, ...script }, {
        viewport,
        deviceScaleFactor,
        clock: walkStart,
    });
    const { KORVEL_SITE_HOST: site } = await buildSettings();
    await opened.context.route(`https://${site}/sidico/**`, (route) =>
        route.fulfill({ status: 200, contentType: "image/png", body: blendPng(64, 64, [255, 180, 16], [200, 90, 20]) }),
    );
    await opened.page.waitReady();
    await opened.page.evaluate(probeScript);
    for (const payload of await startPayloads()) await opened.page.send(payload);
    await settle(opened.page);
    return opened;
}

// Two frames: layout, paint and the page's own frame callbacks have run.
export function settle(page) {
    return page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

// Runs a page-side step: `run` gets the page modules by their paths and may return a promise.
// The step's source is evaluated by the browser's debugging channel, which the page's content policy does not
// govern; steps therefore name every helper they use inside themselves.
function inPage(page, run, arg) {
    return page.evaluate(`(${run.toString()})((path) => import("/" + path + ".js"), ${JSON.stringify(arg ?? null)})`);
}

// The close event comes a task later; waiting for it keeps a stale one from reaching the next dialog.
const closeDialog = async () => {
    const open = [...document.querySelectorAll("dialog[open]")];
    const closed = open.map((element) => new Promise((resolve) => element.addEventListener("close", resolve, { once: true })));
    for (const element of open) element.close();
    await Promise.all(closed);
};

async function go(load, page) {
    const { navigate } = await load("core/navigation");
    navigate(page);
}

async function pane(load, id) {
    const { navigate } = await load("core/navigation");
    const { openPane } = await load("screens/settingsView");
    navigate("settings");
    openPane(id);
    await new Promise((r) => setTimeout(r, 50));
}

const clickIn = async (load, [selector, text]) => {
    const found = [...document.querySelectorAll(selector)].find((el) => !text || el.textContent.trim().startsWith(text));
    if (!found) throw new Error("nothing to click: " + selector + (text ? " " + text : ""));
    found.click();
    await new Promise((r) => setTimeout(r, 30));
};

// Each state: a name and the steps that reach it from wherever the previous one left the page. A step is
// [page-side function, argument], or [function, argument, "driver"] for one that needs the browser's real pointer.
export const states = [
    { name: "home", steps: [[closeDialog], [go, "home"]], waitFor: ".headline.banner .art img.loaded" },
    { name: "servers", steps: [[go, "servers"]] },
    { name: "servers by ping", steps: [[clickIn, [".serverTools .segments button", "По пингу"]]] },
    { name: "servers filtered to nothing", steps: [[clickIn, [".serverTools .segments button", "По умолчанию"]], [clickIn, [".serverTools .availableSlots"]], [clickIn, [".serverTools #favorites"]], [searchServers, "щщщ"]] },
    { name: "dragging a favourite", steps: [[clickIn, [".serverTools .availableSlots"]], [clickIn, [".serverTools #favorites"]], [searchServers, ""], [dragFavourite, 0.75, "driver"]] },
    { name: "dragging a favourite above", steps: [[dragFavourite, 0.25, "driver"]] },
    { name: "free-slot editor", steps: [[release, null, "driver"], [clickIn, [".watchServer"]]] },
    { name: "free-slot editor refusing", steps: [[typeSlots, "0"], [clickIn, ["dialog .slotSave"]]] },
    { name: "population history", steps: [[closeDialog], [clickIn, [".serverTable .serverHistory"]]], waitFor: "dialog .historyPanel canvas" },
    { name: "population week", steps: [[clickIn, ["dialog .historyHead .segments button", "7 дней"]]], waitFor: ".weekCells" },
    { name: "population compared", steps: [[clickIn, ['dialog .historyPanel .chips button[aria-pressed="false"]']], [until, ".plotCaption span"], [hover, "dialog .populationPlot", "driver"]], waitFor: ".plotCaption .entry" },
    { name: "history graph tip", steps: [[closeDialog], [hover, ".serverTable .row .serverHistory", "driver"]], waitFor: ".hintBubble .tipBars" },
    { name: "close-game question", steps: [[send, { game: "Legacy", pid: 42 }], [clickIn, ["#play"]]] },
    { name: "news", steps: [[closeDialog], [send, { game: "" }], [go, "news"], [excerpt, 0]], waitFor: ".newsStory .storyMedia img.loaded" },
    { name: "news searched to nothing", steps: [[searchNews, "щщщщ"]] },
    { name: "news story with a video and saved text", steps: [[searchNews, ""], [storyWithVideo]] },
    { name: "news video playing", steps: [[clickIn, [".newsStory .storyMedia .play"]]] },
    { name: "news failed cover", steps: [[openRow, 5]] },
    { name: "news small cover", steps: [[openRow, 4], [excerpt, 4]], waitFor: ".newsStory .storyMedia img.lowRes" },
    { name: "cover zoom", steps: [[openRow, 0], [until, ".newsStory .storyMedia img.loaded"], [clickIn, [".newsStory .storyLine .zoom"]]], waitFor: "dialog img.zoomed" },
    { name: "profile", steps: [[closeDialog], [go, "profile"]] },
    { name: "profile previous month", steps: [[clickIn, [".monthPrevious"]]] },
    { name: "profile day", steps: [[clickIn, [".calendarGrid .calendarDay.played"]]] },
    { name: "profile form", steps: [[closeDialog], [clickIn, [".personalEdit"]]] },
    { name: "profile backup", steps: [[closeDialog], [clickIn, [".openBackup"]]] },
    { name: "profile backup offer", steps: [[chooseBackup]], waitFor: ".backupActions button" },
    { name: "profile hidden", steps: [[closeDialog], [clickIn, [".hideStats"]]] },
    { name: "updates", steps: [[clickIn, [".hideStats"]], [go, "updates"]] },
    { name: "updates entries open", steps: [[openEntries]] },
    { name: "updates launcher tab", steps: [[clickIn, [".updates .segments button", "Лаунчер"]], [openEntries]] },
    { name: "updates whole archive", steps: [[clickIn, [".updates .segments button", "Игра"]], [clickIn, [".updates .archiveMore"]]] },
    { name: "settings game", steps: [[pane, "game"]] },
    { name: "settings searched", steps: [[searchSettings, "пинг"]] },
    { name: "settings launcher", steps: [[searchSettings, ""], [pane, "launcher"], [openCards]] },
    { name: "settings appearance", steps: [[pane, "appearance"], [openCards]] },
    { name: "theme sweep", steps: [[sweep]] },
    { name: "settings interface", steps: [[until, "!.paletteLight"], [pane, "interface"]] },
    { name: "settings computer waiting", steps: [[hardwareIs, hardwareSets.waiting], [pane, "computer"]] },
    { name: "settings computer", steps: [[hardwareIs, hardwareSets.full], [pane, "computer"]], waitFor: ".pcPanel .pcGauges" },
    { name: "settings computer below minimum", steps: [[hardwareIs, hardwareSets.weak], [pane, "computer"]] },
    { name: "settings computer minimum", steps: [[hardwareIs, hardwareSets.fair], [pane, "computer"]] },
    { name: "settings about", steps: [[hardwareIs, hardwareSets.full], [pane, "about"]] },
    { name: "settings developer", steps: [[pane, "developer"], [openCards]] },
    { name: "settings one edition", steps: [[send, { games: [hardware.games[0]], rage: true, official: true }], [pane, "game"], [openCards]] },
    { name: "colour picker", steps: [[send, { games: hardware.games, rage: true, official: true }], [pane, "appearance"], [clickIn, ['.themePanel .colorRow[data-key="accent"] .swatch']]] },
    { name: "settings transfer", steps: [[closeDialog], [pane, "launcher"], [openCards], [clickIn, [".settingsRow button", "Перенести"]]] },
    { name: "settings reset question", steps: [[closeDialog], [clickIn, [".settingsRow button", "Восстановить"]]] },
    { name: "journal", steps: [[closeDialog], [call, ["screens/diagnostics", "showJournal"]]] },
    { name: "version history", steps: [[closeDialog], [call, ["screens/diagnostics", "versionHistory"]]] },
    { name: "service check", steps: [[closeDialog], [call, ["screens/diagnostics", "showServices"]]] },
    { name: "service check settled", waitFor: '.serviceRow[data-ok="false"]', steps: [[send, { offline: true }], [send, { project: [] }], [send, { patches: blog }], [send, { history: releases, available: "0.8.36", updateSize: 31457280 }], [send, { list: servers, news: [] }]] },
    { name: "documents loading", steps: [[closeDialog], [call, ["screens/legal", "showDocuments"]]] },
    { name: "documents", steps: [], waitFor: "dialog.legalReader .legalText:not(:has(.legalLoading))" },
    { name: "licences", steps: [[clickIn, ["dialog.legalReader .legalTabs button[data-key=licenses]"]]], waitFor: ".legalLicenses" },
    { name: "a document that cannot be read", steps: [[clickIn, ["dialog.legalReader .legalTabs button[data-key=rights]"]]], waitFor: ".legalFailed" },
    { name: "terms", steps: [[closeAll], [legalPanel, "terms"]] },
    { name: "terms unticked", steps: [[clickIn, ["dialog[open] input.legalChoice"]]] },
    { name: "report offer declining", steps: [[clickIn, ["dialog[open] input.legalChoice"]], [clickIn, ["dialog[open] .legalAccept"]], [closeAll], [legalPanel, "reports"], [clickIn, ["dialog[open] input.legalChoice"]]] },
    { name: "direct launch notice", steps: [[closeAll], [legalPanel, "direct"]] },
    { name: "notification tray", steps: [[closeAll], [go, "home"], [clickIn, ["#notices"]]] },
    { name: "notification tray unread", steps: [[clickIn, [".notices .noticeFilter button", "Непрочитанные"]]] },
    { name: "failure dialog", steps: [[clickIn, [".notices .notice.noticeError"]]] },
    { name: "everything read", steps: [[closeAll], [clickIn, ["#notices"]], [clickIn, [".notices .noticeFilter button", "Непрочитанные"]], [clickIn, [".notices .noticeHead button"]]] },
    { name: "release prompt", steps: [[closeAll], [clickIn, ["#updateNow"]]] },
    { name: "release prompt all changes", steps: [[clickIn, ["dialog .releasePrompt summary"]]] },
    { name: "community menu", steps: [[closeAll], [clickIn, ["#community"]]] },
    { name: "tooltip and toast", steps: [[closeAll], [toastNow], [hover, "#refresh", "driver"]], waitFor: ".hintBubble.show" },
    { name: "splash without the client's images", steps: [[release, null, "driver"], [splash]] },
    { name: "splash", steps: [[brandImages, true, "driver"], [splash]] },
    { name: "downloading", steps: [[endSplash], [send, { progress: 42, phase: "download", downloadId: "d1", speed: 2400000, eta: 75 }]] },
    { name: "installing what is no longer offered", steps: [[send, { history: releases, available: "" }]] },
    { name: "pending launch", steps: [[send, { progress: 100 }], [send, { installError: "Файл обновления повреждён" }], [closeAll], [send, { game: "", pending: "Korvel | Восток", waitId: "w1", rageRunning: true, elapsed: 12 }]] },
    { name: "game running", steps: [[send, { game: "Legacy", pid: 42, rageRunning: true }]] },
    { name: "offline", steps: [[send, { game: "" }], [send, { offline: true }], [go, "servers"], [go, "home"], [noNews]] },
    { name: "no game found", steps: [[send, { list: servers, news: [] }], [send, { games: [], rage: false, official: true }], [go, "home"]] },
    { name: "no news yet", steps: [[send, { games: hardware.games, rage: true, official: true }], [send, { list: servers, news: [] }], [noNews]] },
    { name: "winter", steps: [[restoreNews], [storeAndApply, { season: "on" }], [go, "home"]] },
    { name: "winter settings", steps: [[pane, "appearance"]] },
    { name: "still", steps: [[storeAndApply, { season: "off", motion: "false", glass: "false" }], [go, "news"], [openRow, 0]] },
    { name: "still video", steps: [[storyWithVideo]] },
    { name: "still computer", steps: [[pane, "computer"]] },
    { name: "plain", steps: [[storeAndApply, { covers: "false" }], [go, "home"]] },
    { name: "news without covers", steps: [[go, "news"], [storyWithVideo]] },
    { name: "light theme", steps: [[storeAndApply, { motion: "true", covers: "true", glass: "true", scheme: "light" }], [go, "home"]] },
    { name: "light computer", steps: [[hardwareIs, hardwareSets.weak], [pane, "computer"]] },
    { name: "light computer minimum", steps: [[hardwareIs, hardwareSets.fair], [pane, "computer"]] },
    { name: "light computer recommended", steps: [[hardwareIs, hardwareSets.full], [pane, "computer"]] },
    { name: "low contrast", steps: [[storeAndApply, { scheme: "dark", themeDark: "Korvel-1:#ff8a36,#101114,#20232b,#58d4a2,#ffba63,#fa8787,,,,,100,100,10" }], [pane, "appearance"]] },
    { name: "long lists home", steps: [[storeAndApply, { themeDark: null, scheme: "dark" }], [longLists, { servers: 50000, stories: 20000 }], [go, "home"]] },
    { name: "long lists scrolled along", steps: [[scrollTo, ["#short", 1e9]], [scrollTo, [".fresh", 1e9, "x"]]] },
    { name: "long servers far down", steps: [[go, "servers"], [scrollTo, ["#content", 1e6]]] },
    { name: "long servers at the end", steps: [[scrollTo, ["#content", 1e9]]] },
    { name: "long news at the end", steps: [[go, "news"], [scrollTo, [".newsList", 1e9]], [scrollTo, ["#content", 1e9]]] },
    { name: "in tray", steps: [[shortLists], [storeAndApply, { themeDark: null }], [go, "home"], [send, { inTray: true }]] },
];

// Waits until the selector matches (or, with a leading "!", matches nothing); three seconds at most.
async function until(load, selector) {
    const absent = selector.startsWith("!");
    const wanted = absent ? selector.slice(1) : selector;
    for (let i = 0; i < 150; ++i) {
        if (Boolean(document.querySelector(wanted)) !== absent) return;
        await new Promise((r) => setTimeout(r, 20));
    }
    throw new Error((absent ? "still there: " : "never there: ") + wanted);
}

async function searchServers(load, text) {
    const field = document.querySelector(".serverTools input[type=search]");
    field.value = text;
    field.dispatchEvent(new Event("input"));
}

async function searchNews(load, text) {
    const field = document.querySelector(".newsSide input[type=search]");
    field.value = text;
    field.dispatchEvent(new Event("input"));
}

async function searchSettings(load, text) {
    const field = document.querySelector(".settingsNav input[type=search]");
    field.value = text;
    field.dispatchEvent(new Event("input"));
}

async function typeSlots(load, text) {
    document.querySelector("dialog .slotField input").value = text;
}

// Drags the first favourite's handle over the lower half of the second favourite row, and holds it there.
// Drags the first favourite's handle over the second favourite row at `depth` of its height, and holds it there;
// a drag already held only moves.
async function dragFavourite(page, depth) {
    const target = await page.locator(".serverTable .row[data-favorite]").nth(1).boundingBox();
    if (!(await page.locator(".serverTable .row.dragging").count())) {
        const from = await page.locator(".serverTable .row[data-favorite] .dragFavorite").first().boundingBox();
        await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
        await page.mouse.down();
    }
    await page.mouse.move(target.x + target.width / 2, target.y + target.height * depth, { steps: 4 });
}

// Lets go of the pointer where it is held, then rests it in a corner away from every control.
async function release(page) {
    await page.mouse.up();
    await page.mouse.move(2, 2);
}

async function hover(page, selector) {
    const target = page.locator(selector).first();
    await target.scrollIntoViewIfNeeded();
    const box = await target.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 2 });
}

async function brandImages(page, on) {
    brand.images = on;
}

// The core's answer with a story's text (no video), so the reader shows the text and the cover button.
async function excerpt(load, index) {
    const { state } = await load("core/state");
    window.__emit({ articleId: state.projectNews[index].id, lines: ["Первый абзац истории.", "Второй абзац истории."], video: "" });
    await new Promise((r) => setTimeout(r, 50));
}

async function openRow(load, index) {
    document.querySelectorAll(".newsList .newsRow")[index]?.click();
    await new Promise((r) => setTimeout(r, 100));
}

// The second story with a video and a saved copy of its text.
async function storyWithVideo(load) {
    const { receiveArticle } = await load("screens/news");
    const { state } = await load("core/state");
    document.querySelectorAll(".newsList .newsRow")[1].click();
    const id = document.querySelector(".newsStory").dataset.story;
    state.excerpts[id] = ["Первый абзац истории.", "Второй абзац."];
    receiveArticle(id, "dQw4w9WgXcQ", true);
    await new Promise((r) => setTimeout(r, 300));
}

async function chooseBackup() {
    const now = Date.now();
    const text = JSON.stringify({
        format: "Korvel-Launcher/sessions-v1",
        sessions: [{ start: now - 5 * 3600000, end: now - 4 * 3600000, edition: "Legacy" }],
    });
    const chooser = document.querySelector("dialog input[type=file]");
    const files = new DataTransfer();
    files.items.add(new File([text], "Korvel-history.json", { type: "application/json" }));
    chooser.files = files.files;
    chooser.dispatchEvent(new Event("change"));
}

async function openEntries() {
    for (const summary of document.querySelectorAll(".updates .entry details:not([open]) summary")) summary.click();
    await new Promise((r) => setTimeout(r, 80));
}

async function openCards() {
    for (const card of document.querySelectorAll("details.settingsBlock:not([open]) > summary")) card.click();
}

// Picks another built-in theme with the sweep and stops while it runs.
async function sweep() {
    const choices = [...document.querySelectorAll(".themePanel .themeGrid .themeChoice")];
    choices.find((choice) => choice.getAttribute("aria-pressed") !== "true" && choice.textContent === "Лёд").click();
    for (let i = 0; i < 20 && !document.querySelector(".paletteLight"); ++i) await new Promise((r) => setTimeout(r, 10));
}

async function hardwareIs(load, summary) {
    window.__emit({ cacheBytes: 12582912, system: summary });
    await new Promise((r) => setTimeout(r, 30));
}

// The first-run terms as a core that has no acceptance yet shows them; accepting settles it for good.
async function legalPanel(load, which) {
    const legal = await load("screens/legal");
    if (which === "terms") {
        const host = window.__KORVEL__;
        const invoke = host.invoke.bind(host);
        let accepted = false;
        const answers = { status: () => accepted, shown: () => accepted, accept: () => (accepted = true), offerReports: () => false };
        host.invoke = (command, args) =>
            command === "agreement" && Object.hasOwn(answers, args?.action) ? Promise.resolve(answers[args.action]()) : invoke(command, args);
        legal.welcome();
    }
    else if (which === "reports") legal.askReporting(true);
    else legal.confirmDirect(() => {});
    await new Promise((r) => setTimeout(r, 100));
}

// Replays the splash and stops in the middle of its entrance.
async function splash(load) {
    const { opening } = await load("shell/intro");
    await window.__splash;
    window.__splash = opening(true);
    for (let i = 0; i < 100 && !document.querySelector("#introLogo > *"); ++i) await new Promise((r) => setTimeout(r, 20));
}

// Ends a running splash as a click on it does.
async function endSplash() {
    if (!document.getElementById("intro").hidden) document.getElementById("intro").click();
    await window.__splash;
}

// Forgets every story, as before the first news arrived; `restoreNews` brings them back.
async function noNews(load) {
    const { state } = await load("core/state");
    window.__stories ??= state.projectNews;
    state.projectNews = [];
    state.news = [];
    (await load("core/navigation")).render();
}

async function restoreNews(load) {
    const { state } = await load("core/state");
    state.projectNews = window.__stories;
    (await load("core/navigation")).render();
}

async function toastNow(load) {
    (await load("core/dom")).toast("Настройки применены");
}

async function call(load, [path, name]) {
    (await load(path))[name]();
    await new Promise((r) => setTimeout(r, 80));
}

async function closeAll() {
    const open = [...document.querySelectorAll("dialog[open]")];
    const closed = open.map((element) => new Promise((resolve) => element.addEventListener("close", resolve, { once: true })));
    for (const element of open) element.close();
    await Promise.all(closed);
    const tray = document.getElementById("noticeTray");
    if (tray && !tray.hidden) document.getElementById("notices").click();
    if (document.querySelector(".communityMenu:not([hidden])")) document.getElementById("community").click();
}

// Lists as long as the core accepts, made from the fixture site's servers and stories by number.
async function longLists(load, counts) {
    const { state } = await load("core/state");
    window.__shortLists ??= { list: state.servers, project: state.projectNews };
    const servers = window.__shortLists.list;
    const stories = window.__shortLists.project;
    const list = Array.from({ length: counts.servers }, (_, i) => {
        const model = servers[i % servers.length];
        return { ...model, id: "server" + (i + 1), name: `${model.name} ${i + 1}`, icon: null };
    });
    const project = Array.from({ length: counts.stories }, (_, i) => {
        const model = stories[i % stories.length];
        return { ...model, id: "article" + (1000 + i), title: `${model.title} (${i + 1})` };
    });
    window.__emit({ list, news: [] });
    window.__emit({ project });
    await new Promise((r) => setTimeout(r, 100));
}

async function shortLists() {
    window.__emit({ list: window.__shortLists.list, news: [] });
    window.__emit({ project: window.__shortLists.project });
    await new Promise((r) => setTimeout(r, 100));
}

// Scrolls an element (down, or along with "x") and waits two frames for the rows the new place shows.
async function scrollTo(load, [selector, offset, axis]) {
    const element = document.querySelector(selector);
    if (!element) throw new Error("nothing to scroll: " + selector);
    if (axis === "x") element.scrollLeft = offset;
    else element.scrollTop = offset;
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
}

async function send(load, payload) {
    window.__emit(payload);
    await new Promise((r) => setTimeout(r, 30));
}

// Stores settings (null removes one), applies the appearance and redraws, as the settings page does.
async function storeAndApply(load, values) {
    const { storeValue, forget } = await load("core/storage");
    for (const [key, value] of Object.entries(values)) {
        if (value === null) forget(key);
        else storeValue(key, value);
    }
    (await load("screens/appearance")).appearance();
    (await load("core/navigation")).render();
}

// Walks every state in order; `visit(name)` runs in each once it has settled.
export async function walkStates(page, visit, only = states) {
    for (const state of only) {
        for (const [step, arg, where] of state.steps) {
            if (where === "driver") await step(page, arg);
            else await inPage(page, step, arg);
        }
        if (state.waitFor) {
            await page.waitForSelector(state.waitFor, { timeout: 10000 }).catch(() => {
                throw new Error(`state "${state.name}": ${state.waitFor} never appeared`);
            });
        }
        await settle(page);
        await visit(state.name);
    }
}

export function noteState(page, name) {
    return page.evaluate((n) => window.__styleProbe.note(n), name);
}

export function probeReport(page) {
    return page.evaluate(() => window.__styleProbe.report());
}

// Applies a built-in theme by name (dark or light slot by its background) without the sweep.
export function applyPreset(page, name) {
    return inPage(
        page,
        async (load, presetName) => {
            const themes = await load("domain/themes");
            const { storeValue } = await load("core/storage");
            const { displayTheme } = await load("screens/appearance");
            const preset = themes.presets.find((p) => p.name === presetName);
            const light = themes.lightBackground(preset.theme.bg);
            storeValue("scheme", light ? "light" : "dark");
            storeValue(light ? "themeLight" : "themeDark", themes.encode(preset.theme));
            displayTheme(false);
        },
        name,
    );
}

export async function presetNames(page) {
    return inPage(page, async (load) => (await load("domain/themes")).presets.map((p) => p.name));
}

export { inPage };
