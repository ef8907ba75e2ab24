import { $, brand, node } from "../core/dom.js";
import { stored } from "../core/storage.js";

const loadWait = 450;
const enter = "cubic-bezier(.22, .74, .18, 1)";
const slide = "cubic-bezier(.65, 0, .24, 1)";

let playing = null;

function motionAllowed() {
    return !document.body.classList.contains("still") && !matchMedia("(prefers-reduced-motion: reduce)").matches;
}

function picture(src, className) {
    const image = node("img", "", className);
    image.alt = "";
    image.decoding = "async";
    image.src = src;
    return image;
}

// Resolves once the image has loaded or failed; never rejects.
function settled(image) {
    if (!image) return Promise.resolve();
    if (image.complete) return Promise.resolve();
    return new Promise((resolve) => {
        image.addEventListener("load", resolve, { once: true });
        image.addEventListener("error", resolve, { once: true });
    });
}

function loaded(image) {
    return Boolean(image?.complete && image.naturalWidth > 0);
}

function hasSize(element) {
    const box = element?.getBoundingClientRect();
    return Boolean(box && box.width > 0 && box.height > 0);
}

function dockTarget() {
    const fallback = $("fallback");
    return brand && !brand.hidden && hasSize(brand) ? brand : fallback;
}

function endWith(run) {
    if (playing !== run) return;
    playing = null;
    const veil = $("intro");
    window.removeEventListener("keydown", run.onKey, true);
    veil?.removeEventListener("click", run.onClick);
    for (const animation of run.animations) animation.cancel();
    run.animations.length = 0;
    $("introLogo")?.replaceChildren();
    if (veil) {
        veil.hidden = true;
        veil.classList.remove("active", "replay");
    }
    run.resolve();
}

function animate(run, element, frames, options) {
    const animation = element.animate(frames, { fill: "both", ...options });
    run.animations.push(animation);
    return animation;
}

function layeredEntrance(run, scene, star, letters) {
    scene.classList.add("layered");
    const starBox = node("div", "", "introStar");
    const lettersBox = node("div", "", "introLetters");
    starBox.append(star);
    lettersBox.append(letters);
    scene.append(starBox, lettersBox);
    animate(run, star, [{ opacity: 0, transform: "translateY(4%) scale(.86)" }, { opacity: 1, transform: "none" }], {
        duration: 410,
        delay: 80,
        easing: enter,
    });
    animate(run, starBox, [{ maskPosition: "76% 0" }, { maskPosition: "0% 0" }], { duration: 390, delay: 160, easing: slide });
    animate(run, lettersBox, [{ maskPosition: "90% 0" }, { maskPosition: "0% 0" }], { duration: 430, delay: 330, easing: slide });
    animate(run, letters, [{ opacity: 0, transform: "translateX(-2%)" }, { opacity: 1, transform: "none" }], {
        duration: 320,
        delay: 350,
        easing: enter,
    });
}

function dock(run, scene, layered) {
    const veil = $("intro");
    const curtain = veil.querySelector(".curtain");
    const target = dockTarget();
    if (!target || !hasSize(scene) || !hasSize(target)) {
        return animate(run, veil, [{ opacity: 1 }, { opacity: 0 }], { duration: 160, delay: 420 }).finished;
    }
    const from = scene.getBoundingClientRect();
    const to = target.getBoundingClientRect();
    const dx = to.left + to.width / 2 - (from.left + from.width / 2);
    const dy = to.top + to.height / 2 - (from.top + from.height / 2);
    const scale = to.width / from.width;
    const start = layered ? "translateX(33.25%)" : "translateX(0)";
    animate(
        run,
        scene,
        [
            { offset: 0, transform: start, easing: slide },
            { offset: 0.21, transform: start, easing: slide },
            { offset: 0.56, transform: "translateX(0)", easing: slide },
            { offset: 0.77, transform: "translateX(0)", easing: slide },
            { offset: 1, transform: `translate(${dx}px, ${dy}px) scale(${scale})` },
        ],
        { duration: 1320 },
    );
    // The fade replaces the scene's own opacity of 1; added to it, the scene would never leave full opacity.
    if (!layered) animate(run, scene, [{ opacity: 0 }, { opacity: 1 }], { duration: 400, delay: 120 });
    return animate(run, curtain, [{ opacity: 1 }, { opacity: 0 }], { duration: 320, delay: 1000, easing: "ease-in-out" })
        .finished;
}

async function play(run, replay) {
    const light = document.body.classList.contains("light");
    const star = picture("star.svg", "star");
    const letters = picture(light ? "letters-light.svg" : "letters.svg", "letters");
    const logo = picture(light ? "logo-light.svg" : "logo.svg", "logo");
    const all = Promise.all([settled(star), settled(letters), settled(logo), settled(brand)]);
    const inTime = await Promise.race([all.then(() => true), new Promise((r) => setTimeout(() => r(false), loadWait))]);
    if (playing !== run) return;

    const scene = $("introLogo");
    const motion = motionAllowed();
    const layered = motion && inTime && loaded(star) && loaded(letters);
    if (layered) layeredEntrance(run, scene, star, letters);
    else if (loaded(logo)) scene.append(logo);
    else scene.append(node("span", "Korvel", "introText"));
    if (!motion) {
        await animate(run, $("intro"), [{ opacity: 1 }, { opacity: 0 }], { duration: 160, delay: 420 }).finished;
        return;
    }
    if (!replay) {
        const boot = $("intro").querySelector(".boot");
        if (boot) animate(run, boot, [{ opacity: 1 }, { opacity: 0 }], { duration: 250, delay: 750 });
    }
    await dock(run, scene, layered);
}

// Plays the start-up splash once at a time; it always ends with the veil hidden and its handlers gone.
export function opening(replay = false) {
    if (playing) return playing.done;
    const veil = $("intro");
    if (!veil) return Promise.resolve();
    if (!replay && stored("intro") === "false") {
        veil.hidden = true;
        return Promise.resolve();
    }
    const run = { animations: [] };
    run.done = new Promise((resolve) => (run.resolve = resolve));
    run.onKey = (event) => {
        if (event.key !== "Escape" && event.key !== "Enter" && event.key !== " ") return;
        event.preventDefault();
        event.stopImmediatePropagation();
        endWith(run);
    };
    run.onClick = () => endWith(run);
    playing = run;
    veil.hidden = false;
    veil.style.opacity = "";
    veil.classList.add("active");
    veil.classList.toggle("replay", replay === true);
    $("introLogo")?.replaceChildren();
    window.addEventListener("keydown", run.onKey, true);
    veil.addEventListener("click", run.onClick);
    play(run, replay === true).then(
        () => endWith(run),
        (error) => {
            if (error?.name !== "AbortError") console.warn("Intro unavailable", error);
            endWith(run);
        },
    );
    return run.done;
}
