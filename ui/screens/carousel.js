// The home banner's motion (a looping track of story pages moved by buttons, keys, dots, the timer and swipes)
// and the fresh strip's scrolling.
import { button, icon } from "../core/dom.js";
import { bannerSlot, swipeStep } from "../domain/feed.js";

const dragStart = 4;
const stripDragStart = 5;
const linePixels = 16;

function animationsOn() {
    return !document.body.classList.contains("still");
}

// hero: the banner element; count: stories; makePage(i): the page of story i; onChange(i): the story shown.
// Answers the controller: go(step), jump(story, step), current().
export function bindBanner(hero, count, initial, makePage, onChange) {
    const track = document.createElement("div");
    track.className = "bannerTrack";
    hero.append(track);
    if (count <= 1) {
        if (count === 1) track.append(makePage(0));
        return { go() {}, jump() {}, current: () => 0 };
    }
    const size = count === 2 ? 4 : count;
    track.classList.add("paged");
    const pages = Array.from({ length: size }, (_, i) => {
        const page = makePage(i % count);
        page.classList.add("bannerPage");
        track.append(page);
        return page;
    });
    hero.tabIndex = 0;
    hero.setAttribute("role", "region");
    hero.setAttribute("aria-label", "Новости проекта. Листайте стрелками влево и вправо");

    let position = ((initial % count) + count) % count;
    let shownPage = position;
    let motion = 0;
    // Where a running move is heading: a second press while moving steps from there, not from the page under the
    // half-way mark, so Left then Right returns to the same story.
    let heading = null;

    const story = (page) => (((page % size) + size) % size) % count;

    function layout(x) {
        const centre = Math.round(x);
        const fraction = x - centre;
        // One step is a page and the gap between pages, so the neighbours show at the edges apart from it.
        track.style.transform = `translateX(calc(${-fraction} * (100% + var(--bannerGap, 0px))))`;
        pages.forEach((page, index) => {
            const slot = bannerSlot(index, centre, size);
            page.style.transform = `translateX(calc(${slot} * (100% + var(--bannerGap, 0px))))`;
            page.style.setProperty("--depth", String(Math.min(1, Math.abs(slot - fraction))));
        });
    }

    function settle() {
        const page = ((Math.round(position) % size) + size) % size;
        const hadFocus = pages[shownPage]?.contains(document.activeElement);
        shownPage = page;
        hero.dataset.position = String(Math.round(position));
        delete hero.dataset.moving;
        pages.forEach((element, index) => {
            element.inert = index !== page;
            element.classList.toggle("current", index === page);
        });
        if (hadFocus) pages[page].querySelector(".read")?.focus({ preventScroll: true });
        onChange(story(page));
    }

    function moveTo(target) {
        cancelAnimationFrame(motion);
        heading = target;
        const from = position;
        const distance = Math.abs(target - from);
        if (!animationsOn() || distance === 0) {
            position = target;
            heading = null;
            layout(position);
            settle();
            return;
        }
        hero.dataset.moving = "true";
        const duration = 180 + Math.min(1.6, distance) * 260;
        let start = null;
        const frame = (time) => {
            start ??= time;
            const t = Math.min(1, (time - start) / duration);
            position = from + (target - from) * (1 - (1 - t) ** 3);
            layout(position);
            if (t < 1) motion = requestAnimationFrame(frame);
            else {
                position = target;
                heading = null;
                settle();
            }
        };
        motion = requestAnimationFrame(frame);
    }

    const base = () => heading ?? Math.round(position);
    const go = (step) => moveTo(base() + step);
    // The shortest way round; with the target exactly opposite, `step` says which way.
    function jump(target, step) {
        const now = story(base());
        const forward = (((target - now) % count) + count) % count;
        const backward = count - forward;
        if (forward === 0) return;
        if (forward < backward) go(forward);
        else if (backward < forward) go(-backward);
        else go(step > 0 ? forward : -backward);
    }

    const previous = button(icon("chevron-left"), () => go(-1), "edge previous");
    previous.setAttribute("aria-label", "Предыдущая новость");
    const next = button(icon("chevron-right"), () => go(1), "edge next");
    next.setAttribute("aria-label", "Следующая новость");
    hero.append(previous, next);

    hero.addEventListener("keydown", (event) => {
        if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
        if (event.key === "ArrowLeft") go(-1);
        else if (event.key === "ArrowRight") go(1);
        else return;
        event.preventDefault();
    });

    let drag = null;
    let swallowClick = false;
    // A native image drag would cancel the pointer and strand the swipe halfway.
    hero.addEventListener("dragstart", (event) => event.preventDefault());
    hero.addEventListener("pointerdown", (event) => {
        if (!event.isPrimary || event.button !== 0 || event.target.closest?.(".dots, .edge")) return;
        cancelAnimationFrame(motion);
        heading = null;
        drag = { id: event.pointerId, x: event.clientX, y: event.clientY, from: base(), moving: false };
    });
    hero.addEventListener("pointermove", (event) => {
        if (!drag || event.pointerId !== drag.id) return;
        const dx = event.clientX - drag.x;
        const dy = event.clientY - drag.y;
        if (!drag.moving) {
            if (Math.hypot(dx, dy) < dragStart || Math.abs(dx) <= Math.abs(dy)) return;
            drag.moving = true;
            hero.setPointerCapture?.(event.pointerId);
            hero.classList.add("dragging");
        }
        const width = track.clientWidth || hero.clientWidth || 1;
        position = drag.from - Math.max(-1, Math.min(1, dx / width));
        layout(position);
    });
    // A release decides by the swipe; a cancelled drag goes back to where it began.
    const release = (event, cancelled) => {
        if (!drag || event.pointerId !== drag.id) return;
        const { moving, from, x, y } = drag;
        drag = null;
        hero.classList.remove("dragging");
        if (!moving) return;
        swallowClick = !cancelled;
        moveTo(from + (cancelled ? 0 : swipeStep(event.clientX - x, event.clientY - y)));
    };
    hero.addEventListener("pointerup", (event) => release(event, false));
    hero.addEventListener("pointercancel", (event) => release(event, true));
    hero.addEventListener(
        "click",
        (event) => {
            if (!swallowClick) return;
            swallowClick = false;
            event.preventDefault();
            event.stopPropagation();
        },
        true,
    );

    layout(position);
    settle();
    return { go, jump, current: () => story(base()) };
}

export function bindFreshStrip(strip) {
    let drag = null;
    let swallow = false;
    strip.addEventListener("dragstart", (event) => event.preventDefault());
    strip.addEventListener("pointerdown", (event) => {
        if (event.pointerType !== "mouse" || event.button !== 0) return;
        drag = { id: event.pointerId, x: event.clientX, left: strip.scrollLeft, moved: false };
    });
    strip.addEventListener("pointermove", (event) => {
        if (!drag || event.pointerId !== drag.id) return;
        const dx = event.clientX - drag.x;
        if (!drag.moved && (Math.abs(dx) < stripDragStart || strip.scrollWidth <= strip.clientWidth)) return;
        if (!drag.moved) strip.setPointerCapture?.(event.pointerId);
        drag.moved = true;
        strip.scrollLeft = drag.left - dx;
    });
    const end = (event) => {
        if (!drag || event.pointerId !== drag.id) return;
        if (drag.moved) swallow = event.type === "pointerup";
        drag = null;
    };
    strip.addEventListener("pointerup", end);
    strip.addEventListener("pointercancel", end);
    strip.addEventListener(
        "click",
        (event) => {
            if (!swallow) return;
            swallow = false;
            event.preventDefault();
            event.stopPropagation();
        },
        true,
    );
    strip.addEventListener(
        "wheel",
        (event) => {
            if (event.ctrlKey || event.shiftKey || Math.abs(event.deltaX) >= Math.abs(event.deltaY)) return;
            const unit = event.deltaMode === 1 ? linePixels : event.deltaMode === 2 ? strip.clientWidth : 1;
            const delta = event.deltaY * unit;
            const max = strip.scrollWidth - strip.clientWidth;
            if ((delta < 0 && strip.scrollLeft <= 0) || (delta > 0 && strip.scrollLeft >= max)) return;
            event.preventDefault();
            strip.scrollLeft += delta;
        },
        { passive: false },
    );
    strip.addEventListener("keydown", (event) => {
        if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
        const cards = [...strip.querySelectorAll(".card")];
        const at = cards.indexOf(document.activeElement);
        const target = cards[at + (event.key === "ArrowLeft" ? -1 : 1)];
        if (at < 0 || !target) return;
        event.preventDefault();
        target.focus({ preventScroll: true });
        target.scrollIntoView?.({ block: "nearest", inline: "nearest" });
    });
}
