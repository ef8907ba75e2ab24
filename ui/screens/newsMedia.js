// Covers, thumbnails and video posters of the news pages. Remote images load only from the project's image
// storage under "/images/news/" (or the video site's thumbnail path), through the core's image cache, never with
// a referrer; nothing loads while the stored "covers" is "false".
import { closePopup, dialog, node, popup } from "../core/dom.js";
import { clean } from "../core/format.js";
import { hosts } from "../core/hosts.js";
import { stored } from "../core/storage.js";

const packedCovers = { article138: "media/vice-city-138.png" };
const lowResWidth = 720;
const posterWidth = 320;
const replaceAfter = 260;
const posterNames = ["maxresdefault", "sddefault", "mqdefault"];
const posters = new Map();
const failedPosters = new Set();

export function coversOn() {
    return stored("covers") !== "false";
}

// The parsed address of an allowed cover, or null: the image storage's exact https origin and the news path.
export function allowedCover(url) {
    if (typeof url !== "string") return null;
    let parsed;
    try {
        parsed = new URL(url);
    } catch {
        return null;
    }
    if (parsed.protocol !== "https:" || parsed.origin !== "https://" + hosts.images) return null;
    if (parsed.username || parsed.password || !parsed.pathname.startsWith("/images/news/")) return null;
    return parsed.href;
}

export function coversUrl(address) {
    return hosts.covers + "/?src=" + encodeURIComponent(address);
}

function packed(article) {
    const id = article?.id;
    return typeof id === "string" && Object.hasOwn(packedCovers, id) ? packedCovers[id] : null;
}

function coverAddress(article, large) {
    const first = large ? article?.large : article?.image;
    const second = large ? article?.image : article?.large;
    return allowedCover(first) ?? allowedCover(second);
}

export function hasCover(article) {
    return Boolean(packed(article) || coverAddress(article, true));
}

// An image that tries the cache, then (once) the direct address; `done` gets the image or null.
function image(src, direct, { lazy = false, done } = {}) {
    const img = new Image();
    img.alt = "";
    img.referrerPolicy = "no-referrer";
    img.decoding = "async";
    if (lazy) img.loading = "lazy";
    let triedDirect = !direct;
    img.addEventListener("load", () => {
        img.classList.add("loaded");
        if (img.naturalWidth < lowResWidth) img.classList.add("lowRes");
        if (img.naturalWidth === img.naturalHeight) img.style.objectPosition = "center 25%";
        done?.(img);
    });
    img.addEventListener("error", () => {
        if (!triedDirect) {
            triedDirect = true;
            img.src = direct;
            return;
        }
        img.closest(".cover, .thumb")?.classList.add("failed");
        done?.(null);
    });
    img.src = src;
    return img;
}

function holder(className, article, large, options = {}) {
    const box = node("div", "", className);
    const local = packed(article);
    if (local) {
        box.classList.add("packed");
        box.append(image(local, "", options));
        return box;
    }
    const address = coverAddress(article, large);
    if (!address) {
        box.classList.add("failed");
        // Like a load, never before the caller holds the box.
        if (options.done) queueMicrotask(() => options.done(null));
        return box;
    }
    box.append(image(coversUrl(address), address, options));
    return box;
}

// The large cover of a banner or the reader; null while covers are off.
export function cover(article, done) {
    if (!coversOn()) return null;
    return holder("cover", article, true, { done });
}

export function thumbnail(article) {
    if (!coversOn()) return null;
    return holder("thumb", article, false, { lazy: true });
}

function tryPoster(video, index, resolve) {
    if (index >= posterNames.length) return resolve(null);
    const address = `https://${hosts.videoImages}/vi/${video}/${posterNames[index]}.jpg`;
    const img = new Image();
    img.alt = "";
    img.referrerPolicy = "no-referrer";
    img.decoding = "async";
    img.addEventListener("load", () => {
        if (img.naturalWidth >= posterWidth) resolve(img);
        else tryPoster(video, index + 1, resolve);
    });
    img.addEventListener("error", () => tryPoster(video, index + 1, resolve));
    img.src = coversUrl(address);
}

function posterSource(video) {
    if (!posters.has(video)) {
        const attempt = new Promise((resolve) => tryPoster(video, 0, resolve));
        attempt.then((found) => {
            if (!found) failedPosters.add(video);
        });
        posters.set(video, attempt);
    }
    return posters.get(video);
}

// Forgets the posters that could not be had, so the next request tries the video site again; true when there
// were any.
export function forgetFailedPosters() {
    for (const video of failedPosters) posters.delete(video);
    const any = failedPosters.size > 0;
    failedPosters.clear();
    return any;
}

// A fresh poster image for the video (one shared attempt per id), or null.
export async function videoPoster(video, article) {
    if (!coversOn() || typeof video !== "string") return null;
    const found = await posterSource(video);
    if (!found) return null;
    const copy = found.cloneNode();
    copy.classList.add("loaded", "poster");
    copy.alt = "";
    copy.dataset.story = String(article?.id ?? "");
    return copy;
}

function place(slot, element) {
    const old = [...slot.children];
    slot.append(element);
    setTimeout(() => {
        for (const child of old) child.remove();
    }, replaceAfter);
}

function decodedWidth(box) {
    const img = box?.querySelector("img.loaded");
    return img ? img.naturalWidth : 0;
}

// The banner's art: the packed cover, else the video's poster, else the cover; a poster replaces a cover only
// when it is wider than the decoded cover.
export async function showBannerArt(slot, article, video) {
    if (!coversOn() || slot.classList.contains("busy")) return;
    slot.classList.add("busy");
    try {
        if (packed(article) || !video) {
            if (!slot.childElementCount) place(slot, cover(article));
            return;
        }
        const poster = await videoPoster(video, article);
        const large = Boolean(coverAddress(article, true));
        if (!poster || (poster.naturalWidth < lowResWidth && large)) {
            // A cover already shown (a poster asked for again) stays; otherwise one is shown and decoded first.
            const box =
                slot.querySelector(":scope > .cover") ??
                (await new Promise((resolve) => {
                    const made = cover(article, () => resolve(made));
                    place(slot, made);
                }));
            if (poster && poster.naturalWidth > decodedWidth(box)) place(slot, poster);
            return;
        }
        place(slot, poster);
    } finally {
        slot.classList.remove("busy");
    }
}

export function zoomCover(column) {
    const img = column?.querySelector(".cover img.loaded, .storyMedia img.loaded");
    if (!img) return;
    const copy = img.cloneNode();
    copy.classList.add("zoomed");
    copy.addEventListener("click", () => closePopup());
    popup(clean(column.dataset.title ?? ""), [copy]);
    dialog.classList.add("zoom");
    dialog.addEventListener("close", () => dialog.classList.remove("zoom"), { once: true });
}

export const placeholder = () => node("div", "", "coverWaiting");
