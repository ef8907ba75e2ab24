// Self-check steps: every page by its sidebar button, the profile, the updates archive, the home page, the scales and the winter decoration.
import { post } from "../core/bridge.js";
import { $, content, dialog } from "../core/dom.js";
import { hosts } from "../core/hosts.js";
import { feature } from "../core/modules.js";
import { navigate, pages } from "../core/navigation.js";
import { state } from "../core/state.js";
import { forget, stored, storeValue } from "../core/storage.js";
import { check, shot, stillRunning, wait } from "./common.js";

// The news page's own capture comes with its checks later in the run.
const captured = new Set(["home", "settings", "updates", "servers", "profile"]);
const repeatedClicks = 4;
// The page fade (165 ms) and the moving marker (210 ms) of a switch end before the repeated clicks are judged.
const settleMs = 250;
const bannerArtMs = 3000;
const bannerPollMs = 100;
const stripOffset = 37;
const scales = [90, 100, 110, 120, 125, 150];
const scaleSettleMs = 140;
const closeMargin = 18;
const packedStory = "article138";
const packedSize = [2730, 1536];
const wide = 16 / 9;
const snowFrameMs = 400;
const months = ["январь", "февраль", "март", "апрель", "май", "июнь", "июль", "август", "сентябрь", "октябрь", "ноябрь", "декабрь"];

const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

// Transitions are left out: an image that finishes loading fades in whatever the click did.
function runningAnimations() {
    return new Set(
        content
            .getAnimations({ subtree: true })
            .filter((animation) => animation.playState === "running" && !(animation instanceof CSSTransition)),
    );
}

function closeDialog() {
    if (dialog.open) $("dismiss")?.click();
    if (dialog.open) dialog.close();
}

function segment(group, label) {
    return [...(group?.querySelectorAll("button") ?? [])].find((choice) => choice.textContent.trim() === label) ?? null;
}

async function sidebarPages(result) {
    result.screens = {};
    for (const page of pages) {
        navigate(page);
        await wait(settleMs);
        stillRunning();
        const first = content.firstElementChild;
        const scroll = content.scrollTop;
        const before = runningAnimations();
        for (let i = 0; i < repeatedClicks; ++i) {
            $(page)?.click();
            await wait(0);
        }
        const after = runningAnimations();
        check(
            state.page === page &&
                first !== null &&
                content.firstElementChild === first &&
                content.scrollTop === scroll &&
                [...before].every((animation) => after.has(animation)) &&
                [...after].every((animation) => before.has(animation)) &&
                !document.querySelector(".movingMark"),
            "Repeated sidebar click changed " + page,
        );
        result.screens[page] = content.childElementCount;
        if (captured.has(page)) await shot(page);
    }
}

function monthTitle(time) {
    const date = new Date(time);
    const name = months[date.getMonth()];
    return name[0].toUpperCase() + name.slice(1) + " " + date.getFullYear();
}

const monthShown = () => content.querySelector(".monthBar strong")?.textContent ?? "";

async function profile() {
    check(feature("screens/profile", "showProfile") !== null, "Profile filter affected launch");
    navigate("profile");
    const edition = stored("edition");
    for (const label of ["Legacy", "Enhanced", "Все версии"]) {
        const choice = segment(content.querySelector('[aria-label="Статистика по версии GTA V"]'), label);
        check(choice !== null, "Profile filter affected launch");
        choice.click();
        check(stored("edition") === edition, "Profile filter affected launch");
    }

    const tiles = [...content.querySelectorAll(".timeTiles")[0]?.querySelectorAll(".timeTile") ?? []];
    check(
        tiles.length === 3 &&
            tiles.slice(1).every((tile) => tile.querySelector("small")?.textContent.startsWith("Ранее · ") && tile.querySelector("small").title),
        "Profile comparisons",
    );

    content.querySelector(".hideStats")?.click();
    const hidden = content.querySelector(".hiddenPanel") !== null && content.querySelector(".timeTile") === null;
    content.querySelector(".hideStats")?.click();
    check(hidden && stored("hideStats") === null && content.querySelector(".timeTile") !== null, "Profile privacy");

    content.querySelector(".openBackup")?.click();
    const backup = dialog.open && dialog.querySelector('input[type="file"]') !== null;
    closeDialog();
    check(backup, "Profile backup");

    content.querySelector(".personalEdit")?.click();
    const editor = dialog.open && dialog.querySelectorAll("input").length >= 2;
    closeDialog();
    check(editor, "Profile editor missing");

    const now = Date.now();
    const today = content.querySelector('.calendarGrid [aria-current="date"]');
    check(
        monthShown() === monthTitle(now) && today?.firstChild?.textContent.trim() === String(new Date(now).getDate()),
        "Wrong activity month",
    );
    await shot("calendar");
    content.querySelector(".monthPrevious")?.click();
    const previous = new Date(now);
    previous.setDate(1);
    previous.setMonth(previous.getMonth() - 1);
    check(monthShown() === monthTitle(previous), "Wrong previous month");
    content.querySelector(".monthNext")?.click();
    check(monthShown() === monthTitle(now) && content.querySelector(".monthNext")?.disabled === true, "Calendar navigation");

    const monthDays = new Date(new Date(now).getFullYear(), new Date(now).getMonth() + 1, 0).getDate();
    for (const [label, columns] of [["2 недели", 14], ["Месяц", monthDays], ["Неделя", 7]]) {
        const periods = content.querySelector(".dayChart")?.parentElement?.querySelector(".segments");
        segment(periods, label)?.click();
        check(content.querySelectorAll(".dayChart .dayColumn").length === columns, "Wrong activity period");
    }
}

const archiveEntries = () => [...content.querySelectorAll(".entries > .entry")];

async function updatesArchive(result) {
    result.patches = Array.isArray(state.patches) ? state.patches.length : 0;
    result.cacheBlog = state.cacheBlog;
    if (!result.patches) return;
    check(feature("screens/updates", "showUpdates") !== null, "Year filter failed");
    const borrowed = { tab: state.updatesTab, year: state.archiveYear, page: state.archivePage };
    state.updatesTab = "game";
    state.archiveYear = "";
    state.archivePage = 0;
    // Renders even when the page is already shown, so the borrowed view is the one checked.
    navigate("updates");
    const total = state.patches.length;
    const years = [...new Set(state.patches.map((entry) => String(entry?.date ?? "").slice(0, 4)).filter(Boolean))];
    const choices = [...content.querySelectorAll(".yearFilter button")];
    check(choices.length === years.length + 1 && content.querySelector("select") === null, "Year filter failed");
    const year = years[years.length - 1];
    choices.find((choice) => choice.dataset.year === year)?.click();
    const inYear = state.patches.filter((entry) => String(entry?.date ?? "").startsWith(year)).length;
    const pressed = content.querySelector('.yearFilter [aria-pressed="true"]');
    check(
        pressed?.dataset.year === year && archiveEntries().length === Math.min(20, inYear) &&
            content.querySelector(".archiveCount")?.textContent === `${Math.min(20, inYear)} из ${inYear}`,
        "Year filter failed",
    );
    content.querySelector('.yearFilter button[data-year=""]')?.click();
    check(archiveEntries().length === Math.min(20, total), "Year filter failed");

    const first = archiveEntries()[0];
    const list = content.querySelector(".entries");
    for (let shown = archiveEntries().length; shown < total; ) {
        const more = list.querySelector(":scope > .archiveMore");
        check(more !== null && list.lastElementChild === more, "Archive append failed");
        more.click();
        const now = archiveEntries().length;
        check(now === Math.min(shown + 20, total) && archiveEntries()[0] === first, "Archive append failed");
        shown = now;
    }
    check(!list.querySelector(".archiveMore") && archiveEntries().length === total, "Archive end failed");
    const last = state.patches[total - 1];
    result.last = document.getElementById("excerpt" + String(last?.id ?? "")) !== null;

    Object.assign(state, { updatesTab: borrowed.tab, archiveYear: borrowed.year, archivePage: borrowed.page });
}

function stories() {
    const list = Array.isArray(state.projectNews) && state.projectNews.length ? state.projectNews : state.news;
    return Array.isArray(list) ? list.filter((item) => typeof item?.id === "string" && /^article[0-9]+$/.test(item.id)) : [];
}

const banner = () => content.querySelector(".headline.banner");

function artSettled(hero) {
    const areas = [...hero.querySelectorAll(".art")];
    return areas.length > 0 && areas.every((art) => art.querySelector("img.loaded") || art.querySelector(".failed"));
}

function inside(inner, outer, slack = 0.5) {
    return (
        inner.left >= outer.left - slack &&
        inner.top >= outer.top - slack &&
        inner.right <= outer.right + slack &&
        inner.bottom <= outer.bottom + slack
    );
}

function bannerSource(img, item) {
    // The covers scheme is no special scheme, so its address has no origin to compare; its prefix is the test.
    const source = img.currentSrc || img.src;
    const remote = source.startsWith(hosts.covers + "/") ? new URL(source).searchParams.get("src") : source;
    if (!remote) return false;
    if ([item.image, item.large].includes(remote)) return true;
    try {
        const poster = new URL(remote);
        return poster.host === hosts.videoImages && poster.pathname.startsWith("/vi/");
    } catch {
        return false;
    }
}

function drawnIcon(holder) {
    const svg = holder?.querySelector("svg");
    const box = svg?.getBoundingClientRect();
    return Boolean(svg && svg.childElementCount > 0 && box.width > 0 && box.height > 0);
}

function pressKey(target, key) {
    target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
}

// Waits for the banner to stop moving, at most `limit` ms.
async function bannerAtRest(hero, limit = 1500) {
    for (let waited = 0; hero.dataset.moving && waited < limit; waited += 50) await wait(50);
}

async function home(result) {
    check(feature("screens/news", "homepage") !== null, "Fresh strip snaps");
    navigate("home");
    const list = stories();
    const shown = list.slice(0, 4);
    let hero = banner();
    for (let waited = 0; hero && !artSettled(hero) && waited < bannerArtMs; waited += bannerPollMs) {
        await wait(bannerPollMs);
        stillRunning();
        hero = banner();
    }
    check(hero !== null, "Missing news slides");

    const strip = content.querySelector(".fresh");
    check(strip !== null && ["", "none"].includes(getComputedStyle(strip).scrollSnapType), "Fresh strip snaps");
    const startOffset = strip.scrollLeft;
    const target = Math.min(stripOffset, strip.scrollWidth - strip.clientWidth);
    strip.scrollLeft = target;
    await frame();
    await frame();
    const offset = strip.scrollLeft;
    check(Math.abs(offset - target) <= 1, "Fresh strip snaps");

    if (shown.length > 1) {
        const start = state.slide;
        const startPage = hero.querySelector(".bannerPage.current");
        hero.focus({ preventScroll: true });
        pressKey(hero, "ArrowLeft");
        const requested = hero.dataset.moving === "true" || state.slide === (start + shown.length - 1) % shown.length;
        await wait(60);
        pressKey(hero, "ArrowRight");
        await bannerAtRest(hero);
        await wait(50);
        check(
            requested && state.slide === start && startPage !== null && hero.querySelector(".bannerPage.current") === startPage,
            "Wrong banner after rapid keyboard navigation",
        );
        hero.blur();
    }
    const dots = hero.querySelectorAll(".dots .dot");
    check(shown.length > 0 && dots.length === (shown.length > 1 ? shown.length : 0), "Missing news slides");

    const packed = hero.querySelector(`.art[data-story="${packedStory}"] .packed img`);
    if (shown.some((item) => item.id === packedStory)) {
        check(
            packed?.classList.contains("loaded") && packed.naturalWidth === packedSize[0] && packed.naturalHeight === packedSize[1],
            "Missing high resolution Vice City artwork",
        );
    }
    for (const img of hero.querySelectorAll(".art img")) {
        if (img === packed || img.closest(".packed")) continue;
        const item = shown.find((story) => story.id === img.closest(".art")?.dataset.story);
        const box = img.getBoundingClientRect();
        const art = img.parentElement.getBoundingClientRect();
        check(
            item !== undefined &&
                img.classList.contains("loaded") &&
                bannerSource(img, item) &&
                Math.abs(img.naturalWidth / img.naturalHeight - wide) < 0.02 &&
                Math.abs(box.width - art.width) <= 1 &&
                Math.abs(box.height - art.height) <= 1 &&
                !getComputedStyle(img).filter.includes("blur"),
            "Expected a wide news banner without blur",
        );
    }

    if (shown.length > 1) {
        const frameBox = hero.getBoundingClientRect();
        const visible = [...hero.querySelectorAll(".bannerPage")]
            .map((page) => ({ page, box: page.getBoundingClientRect() }))
            .filter(({ box }) => box.width > 0 && box.right > frameBox.left + 0.5 && box.left < frameBox.right - 0.5)
            .sort((a, b) => a.box.left - b.box.left);
        const apart = visible.every(({ box }, i) => i === 0 || box.left - visible[i - 1].box.right >= 5);
        const active = visible.filter(({ page }) => page.classList.contains("current") && !page.inert);
        check(visible.length === 3 && apart && active.length === 1 && active[0] === visible[1], "Carousel edges or spacing");
    }
    check(Math.abs(strip.scrollLeft - offset) <= 1, "Banner changed the fresh strip");
    strip.scrollLeft = startOffset;

    let thumbnails = 0;
    for (const thumb of strip.querySelectorAll(".thumb")) {
        const box = thumb.getBoundingClientRect();
        const img = thumb.querySelector("img");
        const style = getComputedStyle(thumb);
        check(
            box.width > 0 &&
                Math.abs(box.width / box.height - wide) < 0.02 &&
                ["hidden", "clip"].includes(style.overflowX) &&
                parseFloat(style.borderTopLeftRadius) > 0 &&
                (!img || inside(img.getBoundingClientRect(), box)),
            "News thumbnail does not fit its rounded frame",
        );
        if (img?.classList.contains("loaded")) thumbnails += 1;
    }
    result.thumbnails = thumbnails;

    const brands = ["discord", "telegram"].filter((key) =>
        drawnIcon(document.querySelector(`.social [data-go="${key}"] i[data-glyph="${key}"]`)),
    );
    check(brands.length === 2, "Missing brand SVG");
    result.socialIcons = brands.length;

    const links = [...document.querySelectorAll("aside .links button")];
    check(
        links.length === 4 &&
            links.every((link) => {
                const icons = link.querySelectorAll(":scope > i[data-glyph]");
                return icons.length === 2 && [...icons].every(drawnIcon);
            }),
        "Sidebar icons missing",
    );

    result.icons = [...document.querySelectorAll("#short .serverBadge img")].filter((img) => img.naturalWidth > 0).length;
    result.pictures = [...content.querySelectorAll("img.loaded")].filter((img) =>
        (img.currentSrc || img.src).startsWith(hosts.covers + "/"),
    ).length;
    result.logo = $("brand")?.naturalWidth ?? 0;
    result.slide = state.slide;
}

function bannerTimer(hero) {
    return hero.getAnimations({ subtree: true }).find((animation) => animation.animationName === "bannerTime") ?? null;
}

function bannerState() {
    const hero = banner();
    const timer = hero && bannerTimer(hero);
    return { hero, slide: state.slide, page: hero?.querySelector(".bannerPage.current") ?? null, timer, at: timer?.currentTime ?? 0 };
}

const sameBanner = (a, b) =>
    a.hero !== null &&
    a.hero === b.hero &&
    a.slide === b.slide &&
    a.page === b.page &&
    a.timer === b.timer &&
    a.at <= b.at;

function outOfBounds(element) {
    const box = element.getBoundingClientRect();
    return box.width === 0 || box.left < 0 || box.top < 0 || box.right > innerWidth + 0.5 || box.bottom > innerHeight + 0.5;
}

async function scaleSweep(result) {
    navigate("home");
    result.widths = [];
    result.serverSwitches = 0;
    const rows = () => [...document.querySelectorAll("#short .quick")];
    const chosenServer = stored("server");
    // A banner holding the focus keeps its timer paused, so the sweep never meets a slide change of its own.
    banner()?.focus({ preventScroll: true });
    try {
        for (const scale of scales) {
            post("scale:" + scale);
            await wait(scaleSettleMs);
            stillRunning();
            result.widths.push(innerWidth);

            const before = bannerState();
            $("home").click();
            await wait(0);
            check(sameBanner(before, bannerState()), "Home restarted at " + scale);

            const selected = rows().find((row) => row.classList.contains("selected")) ?? rows()[0];
            const other = rows().find((row) => row !== selected);
            if (selected && other) {
                other.click();
                await wait(0);
                rows().find((row) => row.dataset.id === selected.dataset.id)?.click();
                await wait(0);
                result.serverSwitches += 2;
                check(sameBanner(before, bannerState()), "Quick server selection restarted home");
            }

            const close = document.querySelector('header [data-go="close"]');
            check(close && innerWidth - close.getBoundingClientRect().right <= closeMargin, "Window controls moved at " + scale);
            if (scale === 150) await shot("scaled");
            const aside = document.querySelector("aside").getBoundingClientRect();
            for (const link of document.querySelectorAll("aside .links button")) {
                check(
                    link.scrollWidth <= link.clientWidth + 1 && link.getBoundingClientRect().right <= aside.right + 0.5,
                    "Sidebar link overflow at " + scale,
                );
            }
            for (const id of ["play", "select", "notices"]) {
                const control = $(id);
                check(control && !outOfBounds(control), "Control out of bounds: " + id + " at " + scale);
            }
        }
    } finally {
        if (chosenServer === null) forget("server");
        else storeValue("server", chosenServer);
        post("scale:" + (stored("scale") ?? "100"));
        banner()?.blur();
    }
    await wait(scaleSettleMs);
}

async function winter() {
    navigate("home");
    const hero = content.querySelector(".headline");
    check(hero !== null, "Snow missing");
    const body = document.body;
    const borrowed = !body.classList.contains("winter");
    const before = hero.getBoundingClientRect();
    body.classList.add("winter");
    try {
        await wait(snowFrameMs);
        await shot("winter");
        const canvas = hero.querySelector(":scope > canvas.snow");
        const box = canvas?.getBoundingClientRect();
        const frameBox = hero.getBoundingClientRect();
        check(canvas && box.width > 0 && box.height > 0 && inside(box, frameBox, 1) && drawnSnow(canvas), "Snow missing");
        check(
            ["left", "top", "width", "height"].every((side) => Math.abs(frameBox[side] - before[side]) < 0.5),
            "Snow moved the headline",
        );
        const style = getComputedStyle(hero);
        check(
            ["hidden", "clip"].includes(style.overflowX) && ["hidden", "clip"].includes(style.overflowY) && style.boxShadow === "none",
            "Banner edge clipping",
        );
    } finally {
        if (borrowed) body.classList.remove("winter");
    }
}

function drawnSnow(canvas) {
    if (!canvas.width || !canvas.height) return false;
    const pixels = canvas.getContext("2d")?.getImageData(0, 0, canvas.width, canvas.height).data;
    for (let i = 3; pixels && i < pixels.length; i += 4) if (pixels[i] > 0) return true;
    return false;
}

export const pageSteps = [sidebarPages, profile, updatesArchive, home, scaleSweep, winter];
