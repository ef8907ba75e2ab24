// Self-check steps: the community menu, the release prompt, the notification tray, the news page, appearance, the
// computer assessment, the service check and page growth.
import { $, content, dialog } from "../core/dom.js";
import { feature, optional } from "../core/modules.js";
import { navigate } from "../core/navigation.js";
import { state } from "../core/state.js";
import { forget, stored, storeArray, storedArray, storeValue } from "../core/storage.js";
import { noticeCount } from "../shell/notifications.js";
import { check, shot, stillRunning, wait } from "./common.js";

const close = (a, b, tolerance = 1) => Math.abs(a - b) <= tolerance;
const box = (element) => element.getBoundingClientRect();

// Polls until `ready` answers something truthy; null when it never did within the time.
async function until(ready, ms, step = 50) {
    for (let spent = 0; ; spent += step) {
        const value = ready();
        if (value) return value;
        if (spent >= ms) return null;
        await wait(step);
        stillRunning();
    }
}

function closeDialog() {
    if (dialog.open) dialog.close();
}

function press(target, key) {
    target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
}

// Stored keys a step borrows, put back as they were (absent keys removed again).
function borrow(keys) {
    const saved = keys.map((key) => [key, stored(key)]);
    return () => {
        for (const [key, value] of saved) value === null ? forget(key) : storeValue(key, value);
    };
}

// ---- community menu

async function communityMenu() {
    const opener = $("community");
    const menu = () => $("communityMenu");
    check(opener && menu(), "Community menu position");
    closeDialog();
    opener.click();
    await shot("community");
    const list = menu();
    const items = [...list.querySelectorAll("[role=menuitem]")];
    const own = box(opener);
    const placed = box(list);
    check(
        !list.hidden &&
            items.length === 5 &&
            !items.some((item) => item.textContent.includes("Форум")) &&
            close(placed.right, own.right) &&
            placed.bottom <= own.top &&
            !dialog.open,
        "Community menu position",
    );
    opener.click();
    check(list.hidden, "Community toggle failed");
    opener.click();
    check(!list.hidden, "Community toggle failed");
    content.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, cancelable: true }));
    check(list.hidden, "Outside click failed");
    opener.click();
    items[0].focus();
    press(items[0], "Escape");
    check(list.hidden && document.activeElement === opener, "Escape failed");
}

// ---- release prompt

const releaseFields = [
    "version",
    "availableVersion",
    "updateSize",
    "releases",
    "runningEdition",
    "afterGame",
    "updateProgress",
    "downloadId",
];
const sampleNotes = [
    "## Добавлено",
    "- Тёмная тема окна установки",
    "- Сводка изменений",
    "- Установка после игры",
    "- Размер загрузки",
].join("\n");
const sampleOffer = { version: "0.8.7", availableVersion: "0.8.8", updateSize: 17341952, updateProgress: null };

function overflows(element) {
    return element.scrollWidth > element.clientWidth + 1;
}

async function releasePrompt() {
    const showRelease = feature("screens/releases", "showRelease");
    const updateBar = feature("screens/releases", "updateBar");
    check(showRelease && updateBar, "Release layout");
    const saved = Object.fromEntries(releaseFields.map((key) => [key, state[key]]));
    try {
        Object.assign(state, sampleOffer);
        showRelease("0.8.8");
        await shot("release");
        const prompt = dialog.querySelector(".releasePrompt");
        check(
            dialog.open &&
                prompt &&
                !overflows(dialog) &&
                !overflows(prompt) &&
                dialog.querySelector(".installRelease"),
            "Release layout",
        );

        Object.assign(state, {
            runningEdition: "Legacy",
            availableVersion: "0.8.99",
            afterGame: "",
            releases: [{ tag: "v0.8.99", date: new Date().toISOString(), body: sampleNotes }],
        });
        showRelease("0.8.99");
        const all = dialog.querySelector("details.allChanges");
        if (all) all.open = true;
        check(all?.querySelectorAll("li").length === 4, "Full notes missing");
        // Deferring, reopening from the header and cancelling run without a pause, so no status event of the
        // core can start the deferred install in between.
        const actions = [...dialog.querySelectorAll(".releaseActions button")];
        const later = actions.find((action) => action.textContent === "После игры");
        later?.click();
        check(state.afterGame === "0.8.99", "Deferred update missing");
        $("updateNow")?.click();
        dialog.querySelector(".releaseActions button")?.click();
        check(state.afterGame === "" && !dialog.open, "Deferred update not cancelled");
    } finally {
        Object.assign(state, saved);
        closeDialog();
        updateBar();
    }
}

// ---- notification tray

async function notificationTray() {
    const bell = $("notices");
    const tray = () => $("noticeTray");
    check(bell && tray(), "Unread filter leaked read notices");
    if (tray().hidden) bell.click();
    await shot("notifications");
    const restore = borrow(["readItems"]);
    try {
        // One entry read makes the filter's work visible.
        const first = tray().querySelector(".notice")?.dataset.key?.replace(/^entry-/, "");
        if (first) {
            storeArray("readItems", [...storedArray("readItems"), first]);
            noticeCount();
        }
        tray().querySelector('[data-key="filter-unread"]')?.click();
        check(
            tray().querySelector('[data-key="filter-unread"]')?.getAttribute("aria-pressed") === "true" &&
                !tray().querySelector(".notice:not(.unread)"),
            "Unread filter leaked read notices",
        );
    } finally {
        restore();
        if (!tray().hidden) bell.click();
        noticeCount();
    }
}

// ---- news page

const layoutWidths = [620, 1260];
const storyPane = 240;
const fillerLines = 40;
const packedStory = "article138";
const packedSize = [2730, 1536];

function newsStories() {
    const list = Array.isArray(state.projectNews) && state.projectNews.length ? state.projectNews : state.news;
    return Array.isArray(list) ? list.filter((item) => typeof item?.id === "string") : [];
}

const newsRow = (id) => content.querySelector(`.newsList .newsRow[data-id="${id}"]`);
const shownTitle = () => content.querySelector(".newsStory .newsColumn h1");
const titleTop = (pane) => box(shownTitle()).top - box(pane).top;

// Opens a story in the reader and waits for its text (or video) to arrive.
async function openStory(id) {
    newsRow(id)?.click();
    return until(() => {
        const text = content.querySelector(".newsStory .storyText");
        return content.querySelector(".newsStory")?.dataset.story === id && text && !text.querySelector(".loading");
    }, 4000);
}

async function storyLayout(result) {
    const reader = content.querySelector(".newsReader");
    const pane = content.querySelector(".newsStory");
    const text = pane?.querySelector(".storyText");
    const shifts = [];
    for (const width of layoutWidths) {
        check(reader && pane && text && shownTitle(), "News layout shifted at " + width);
        reader.style.width = width + "px";
        pane.style.height = storyPane + "px";
        const before = titleTop(pane);
        const filler = Array.from({ length: fillerLines }, () => {
            const line = document.createElement("p");
            line.textContent = "Проверка вёрстки новости. ".repeat(4);
            return line;
        });
        text.append(...filler);
        const grown = pane.scrollHeight > storyPane;
        const shift = Math.abs(titleTop(pane) - before);
        for (const line of filler) line.remove();
        reader.style.width = "";
        pane.style.height = "";
        shifts.push(Math.round(shift * 10) / 10);
        check(grown && shift < 1, "News layout shifted at " + width);
    }
    const lines = state.excerpts[pane.dataset.story];
    result.story = { shifts, lines: Array.isArray(lines) ? lines.length : 0 };
}

function newsSearch() {
    const field = content.querySelector(".newsSide input[type=search]");
    // The list holds only the rows in view, and a search draws only the rows it leaves.
    const rows = () => [...content.querySelectorAll(".newsList .newsRow")].filter((row) => !row.hidden);
    const nothing = content.querySelector(".newsSide .nothing");
    check(field && rows().length, "News search missed");
    field.value = "щщщщ ъъъъ";
    field.dispatchEvent(new Event("input"));
    const hidden = !rows().length && nothing && !nothing.hidden;
    field.value = "";
    field.dispatchEvent(new Event("input"));
    check(hidden && rows().length && nothing.hidden, "News search missed");
}

async function coverZoom() {
    const column = content.querySelector(".newsStory .newsColumn");
    const loaded = await until(() => column?.querySelector(".storyMedia img.loaded"), 3000);
    column?.querySelector(".storyLine .zoom")?.click();
    check(loaded && dialog.open && dialog.querySelector("img.zoomed"), "Missing cover preview");
    closeDialog();
}

async function storyVideo(list) {
    const stopPlayback = feature("screens/news", "stopPlayback");
    const play = () => content.querySelector(".newsStory .storyMedia .play");
    for (const item of list) {
        if (play()) break;
        await openStory(item.id);
    }
    if (!play()) return { video: false };
    play().click();
    await shot("movie");
    check(stopPlayback && content.querySelector(".newsStory iframe.videoFrame"), "Video still active in tray");
    stopPlayback();
    const back = play();
    check(back && !content.querySelector(".newsStory iframe.videoFrame"), "Video still active in tray");
    const poster = await until(() => back.querySelector("img.poster"), 1500);
    return { video: true, posterRestored: Boolean(poster) };
}

function savedCopy() {
    const receiveArticle = feature("screens/news", "receiveArticle");
    const pane = content.querySelector(".newsStory");
    const id = pane?.dataset.story;
    check(receiveArticle && id, "Saved text or refresh action missing");
    const paragraphs = () => pane.querySelectorAll(".storyText > p:not(.loading)").length;
    const before = paragraphs();
    receiveArticle(id, undefined, true);
    const bar = pane.querySelector(".storyText .savedCopy");
    const kept = paragraphs();
    receiveArticle(id, undefined, false);
    check(bar?.querySelector("button") && before > 0 && kept === before, "Saved text or refresh action missing");
}

async function fourthStory(list) {
    const pane = content.querySelector(".newsStory");
    newsRow(list[3].id)?.click();
    check(shownTitle() && pane.dataset.story === list[3].id, "Article header moved while loading");
    const before = titleTop(pane);
    await shot("article");
    await until(() => !pane.querySelector(".storyText .loading"), 3000);
    check(close(titleTop(pane), before), "Article header moved while loading");

    if (pane.dataset.story !== packedStory) await openStory(packedStory);
    const packedImage = () => pane.dataset.story === packedStory && pane.querySelector(".storyMedia img.loaded");
    const img = await until(packedImage, 4000);
    check(
        img && img.naturalWidth === packedSize[0] && img.naturalHeight === packedSize[1],
        "Wrong resolution in Vice City story",
    );
}

async function newsPage(result) {
    navigate("news");
    const list = newsStories();
    const first = content.querySelector(".newsStory")?.dataset.story;
    if (first) await openStory(first);
    await storyLayout(result);
    newsSearch();
    await shot("news");
    await coverZoom();
    savedCopy();
    result.story.savedPreview = true;
    Object.assign(result.story, await storyVideo(list));
    // A feed of fewer than four stories has no fourth to open.
    if (list.length >= 4) await fourthStory(list);
}

// ---- appearance

function themeVariables() {
    const style = document.body.style;
    return ["accent", "bg", "text", "surface", "side"].map((key) => style.getPropertyValue("--" + key));
}

function controlSizes() {
    const panel = content.querySelector(".themePanel");
    if (!panel) return null;
    const controls = panel.querySelectorAll(".themeTop button, .themeChoice, .colorRow, .sliderRow");
    return [...controls].map((control) => {
        const { width, height } = box(control);
        return Math.round(width) + "x" + Math.round(height);
    });
}

const sweepLayer = () => document.querySelector(".paletteLight");
const sweeping = () => document.documentElement.classList.contains("themeSweep");
const gallery = () => [...content.querySelectorAll(".themePanel .themeGrid .themeChoice")];
const galleryChoice = (name) => gallery().find((choice) => choice.textContent === name);

async function sweepEnded() {
    return until(() => !sweepLayer() && !sweeping(), 1500);
}

async function themeMotion(result, presets) {
    const themes = optional("screens/appearance");
    // The sweep needs a painting page; the current theme is first left for another one so the change animates.
    galleryChoice(presets[2].name)?.click();
    check(sweeping() && (await until(sweepLayer, 500)), "Missing theme light");
    result.themeSweep = true;
    await shot("themeSweep");
    check(await sweepEnded(), "Theme light still visible");

    galleryChoice(presets[3].name)?.click();
    galleryChoice(presets[4].name)?.click();
    check(await sweepEnded(), "Theme race");
    check(
        document.querySelectorAll(".paletteLight").length === 0 &&
            document.body.style.getPropertyValue("--bg") === presets[4].theme.bg &&
            themes.themeTransition === null,
        "Theme race",
    );

    const field = content.querySelector('.themePanel .colorRow[data-key="bg"] .colorField');
    check(field, "Unexpected theme animation");
    field.value = "#141820";
    field.dispatchEvent(new Event("change"));
    check(!sweepLayer() && !sweeping() && themes.themeTransition === null, "Unexpected theme animation");
    check(document.body.style.getPropertyValue("--bg") === "#141820", "Unexpected theme animation");
}

function themeGallery(result, presets, palette) {
    const choices = gallery();
    check(
        choices.length === presets.length && presets.every((preset, i) => choices[i]?.textContent === preset.name),
        "Theme gallery incomplete",
    );
    // Without motion each choice paints at once, so twelve of them take no sweep time.
    const still = document.body.classList.contains("still");
    document.body.classList.add("still");
    try {
        const sizes = controlSizes();
        let checked = 0;
        for (const preset of presets) {
            galleryChoice(preset.name)?.click();
            const colours = palette(preset.theme);
            const painted = themeVariables();
            const wanted = [colours.accent, colours.bg, colours.text, colours.surface, colours.side];
            check(
                JSON.stringify(controlSizes()) === JSON.stringify(sizes) &&
                    JSON.stringify(painted) === JSON.stringify(wanted) &&
                    galleryChoice(preset.name)?.getAttribute("aria-pressed") === "true",
                "Theme controls changed size or palette: " + preset.name,
            );
            checked += 1;
        }
        result.themesChecked = checked;
    } finally {
        document.body.classList.toggle("still", still);
    }
}

async function oledPreset() {
    galleryChoice("OLED")?.click();
    await sweepEnded();
    check(
        document.body.style.getPropertyValue("--radius") === "10px" &&
            document.body.style.getPropertyValue("--bg") === "#000000",
        "OLED radius",
    );
    await shot("oled");
}

async function colourEditor() {
    const swatch = content.querySelector('.themePanel .colorRow[data-key="accent"] .swatch');
    check(swatch, "Color not applied");
    swatch.click();
    const sliders = [...dialog.querySelectorAll(".channelRow input[type=range]")];
    check(dialog.open && sliders.length === 3, "Color not applied");
    for (const [slider, value] of sliders.map((slider, i) => [slider, [0x3a, 0x9b, 0xf0][i]])) {
        slider.value = String(value);
        slider.dispatchEvent(new Event("input"));
    }
    await shot("color");
    [...dialog.querySelectorAll(".colorActions button")].at(-1)?.click();
    check(!dialog.open && document.body.style.getPropertyValue("--accent") === "#3a9bf0", "Color not applied");
}

async function themeSharing(presets, encode) {
    const themes = optional("screens/appearance");
    const section = () => content.querySelector(".themePanel .themeSharing");
    const buttons = () => [...(section()?.querySelectorAll("button") ?? [])];
    check(section(), "Theme import failed");
    buttons().find((b) => b.textContent === "Скопировать код")?.click();
    const code = section().querySelector(".themeCode")?.value ?? "";
    await until(() => !themes.themeTransition, 1000);
    galleryChoice(presets[5].name)?.click();
    await sweepEnded();
    const field = section()?.querySelector(".themeCode");
    check(code.startsWith("Korvel-1:") && field, "Theme import failed");
    field.value = code;
    section().scrollIntoView({ block: "center" });
    await shot("sharing");
    buttons().find((b) => b.textContent === "Применить")?.click();
    await sweepEnded();
    const cleared = section()?.querySelector(".themeCode")?.value === "";
    check(encode(themes.current()) === code && cleared, "Theme import failed");
}

async function appearanceStep(result) {
    const badge = $("badge");
    check(badge, "Notification badge is not square");
    const count = badge.textContent;
    badge.textContent = "1";
    const { width, height } = box(badge);
    badge.textContent = count;
    result.badge = [Math.round(width * 10) / 10, Math.round(height * 10) / 10];
    check(width > 0 && close(width, height, 0.5), "Notification badge is not square");

    const themes = optional("domain/themes");
    const appearance = optional("screens/appearance");
    const openPane = feature("screens/settingsView", "openPane");
    check(themes && appearance && openPane, "Missing theme light");
    navigate("settings");
    openPane("appearance");
    await shot("appearance");

    const restore = borrow(["scheme", "themeDark", "themeLight"]);
    try {
        await themeMotion(result, themes.presets);
        themeGallery(result, themes.presets, themes.palette);
        await oledPreset();
        await colourEditor();
        await themeSharing(themes.presets, themes.encode);
    } finally {
        closeDialog();
        restore();
        appearance.displayTheme(false);
        appearance.clearThemeHistory();
    }
}

// ---- computer assessment

async function gauges(pane) {
    const panel = await until(() => pane()?.querySelector(".pcPanel:has(.pcGauges)"), 5000);
    check(panel, "Gauge replay");
    return panel;
}

async function computerStep(result) {
    const diagnostics = feature("screens/diagnostics", "diagnostics");
    const showRelease = feature("screens/releases", "showRelease");
    const openPane = feature("screens/settingsView", "openPane");
    const appearance = optional("screens/appearance");
    check(diagnostics && openPane && showRelease && appearance, "Gauge replay");
    navigate("settings");
    openPane("computer");
    const pane = () => content.querySelector('.settingsPane[data-pane="computer"]');
    const panel = await gauges(pane);
    result.pc = [panel.querySelector(".pcTitles strong")?.textContent ?? "", panel.querySelectorAll(".gauge").length];
    await shot("computer");

    const enhanced = diagnostics("Enhanced");
    panel.replaceWith(enhanced);
    // The same figures drawn again must stand still rather than fill from zero once more.
    const settled = [...enhanced.querySelectorAll(".gauge")].every((gauge) => gauge.classList.contains("settled"));
    check(enhanced.querySelectorAll(".gauge").length === 3 && settled, "Gauge replay");
    await shot("enhanced");

    const restore = borrow(["scheme"]);
    try {
        storeValue("scheme", "light");
        appearance.displayTheme(false);
        check(document.body.classList.contains("light"), "Gauge replay");
        openPane("computer");
        await shot("light");
        const saved = Object.fromEntries(releaseFields.map((key) => [key, state[key]]));
        Object.assign(state, sampleOffer);
        try {
            showRelease("0.8.8");
            await shot("releaseLight");
        } finally {
            Object.assign(state, saved);
            closeDialog();
        }
        navigate("profile");
        await shot("profileLight");
    } finally {
        restore();
        appearance.displayTheme(false);
    }
}

// ---- service check

const fedEvents = [{ offline: true }, { project: [] }, { patches: [{}] }, { history: [] }];

async function serviceCheck(result) {
    const showServices = feature("screens/diagnostics", "showServices");
    const observeService = feature("screens/diagnostics", "observeService");
    const showJournal = feature("screens/diagnostics", "showJournal");
    check(showServices && observeService && showJournal, "Service status");
    showServices();
    // Fed at once, before any answer of the core to the probes can settle a row first.
    for (const event of fedEvents) observeService(event);
    const rows = [...dialog.querySelectorAll(".serviceRow")];
    const passed = rows.filter((row) => row.dataset.ok === "true").length;
    check(rows.length === 4 && rows.every((row) => row.dataset.ok) && passed === 2, "Service status");
    closeDialog();
    showJournal();
    result.log = Boolean(dialog.open && dialog.querySelector("textarea"));
    await shot("journal");
    closeDialog();
}

// ---- page growth

const growthPasses = 4;
const switchesPerPass = 5;
const switchPause = 300;

async function profileGrowth(result) {
    const counts = [];
    for (let pass = 0; pass < growthPasses; ++pass) {
        for (let i = 0; i < switchesPerPass; ++i) {
            navigate("servers");
            navigate("profile");
            await wait(switchPause);
            stillRunning();
        }
        counts.push(document.getElementsByTagName("*").length);
    }
    result.nodeCounts = counts;
    check(counts.at(-1) - counts[0] <= 4 && content.querySelector(".calendarGrid"), "Profile DOM growth");
}

export const dialogSteps = [
    communityMenu,
    releasePrompt,
    notificationTray,
    newsPage,
    appearanceStep,
    computerStep,
    serviceCheck,
    profileGrowth,
];
