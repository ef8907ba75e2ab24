import { post } from "../core/bridge.js";
import { $, icon, node } from "../core/dom.js";

const items = [
    ["wiki", "Вики", "globe"],
    ["discord", "Discord", "discord"],
    ["telegram", "Telegram", "telegram"],
    ["vk", "ВКонтакте", "vk"],
    ["youtube", "YouTube", "youtube"],
];
const gap = 7;
const room = 16;

let menu = null;
let opener = null;

function entries() {
    return [...menu.querySelectorAll("[role=menuitem]")];
}

function isOpen() {
    return Boolean(menu && !menu.hidden);
}

function place() {
    if (!isOpen()) return;
    const box = opener.getBoundingClientRect();
    menu.style.left = box.left + "px";
    menu.style.width = box.width + "px";
    menu.style.bottom = document.documentElement.clientHeight - box.top + gap + "px";
    menu.style.maxHeight = Math.max(0, box.top - room) + "px";
}

function open(focusIndex) {
    menu.hidden = false;
    opener.setAttribute("aria-expanded", "true");
    place();
    if (focusIndex !== undefined) {
        const list = entries();
        list.at(focusIndex)?.focus();
    }
}

function close(returnFocus) {
    if (!isOpen()) return;
    menu.hidden = true;
    opener.setAttribute("aria-expanded", "false");
    if (returnFocus) opener.focus();
}

function choose(key) {
    close(true);
    post(key);
}

function menuKeys(event) {
    const list = entries();
    const at = list.indexOf(document.activeElement);
    const moveTo = (index) => {
        event.preventDefault();
        list[(index + list.length) % list.length]?.focus();
    };
    if (event.key === "ArrowDown") moveTo(at + 1);
    else if (event.key === "ArrowUp") moveTo(at < 0 ? -1 : at - 1);
    else if (event.key === "Home") moveTo(0);
    else if (event.key === "End") moveTo(-1);
    else if (event.key === "Tab") {
        event.preventDefault();
        close(true);
    }
}

function decorateSocial() {
    for (const key of ["discord", "telegram"]) {
        const social = document.querySelector(`.social [data-go="${key}"]`);
        if (!social || social.querySelector("i[data-glyph]")) continue;
        social.prepend(icon(key));
        social.append(icon("arrow-up-right"));
    }
}

export function bindCommunity() {
    opener = $("community");
    if (!opener || menu) return;
    decorateSocial();
    menu = node("div", "", "communityMenu");
    menu.id = "communityMenu";
    menu.setAttribute("role", "menu");
    menu.setAttribute("aria-labelledby", "community");
    menu.hidden = true;
    for (const [index, [key, label, glyph]] of items.entries()) {
        const item = node("button", "", index === 1 ? "divided" : "");
        item.type = "button";
        item.setAttribute("role", "menuitem");
        item.tabIndex = -1;
        item.dataset.link = key;
        item.append(icon(glyph), node("span", label), icon("arrow-up-right"));
        item.addEventListener("click", () => choose(key));
        menu.append(item);
    }
    document.body.append(menu);

    opener.setAttribute("aria-haspopup", "menu");
    opener.setAttribute("aria-expanded", "false");
    opener.setAttribute("aria-controls", menu.id);
    opener.append(icon("chevron-up"));
    opener.addEventListener("click", () => (isOpen() ? close(false) : open()));
    opener.addEventListener("keydown", (event) => {
        if (event.key === "ArrowDown" || event.key === "ArrowUp") {
            event.preventDefault();
            open(event.key === "ArrowDown" ? 0 : -1);
        }
    });
    menu.addEventListener("keydown", menuKeys);
    window.addEventListener(
        "keydown",
        (event) => {
            if (event.key !== "Escape" || !isOpen()) return;
            event.preventDefault();
            event.stopImmediatePropagation();
            close(true);
        },
        true,
    );
    const outside = (event) => {
        if (!isOpen()) return;
        const target = event.target;
        if (target instanceof Node && (menu.contains(target) || opener.contains(target))) return;
        close(false);
    };
    document.addEventListener("pointerdown", outside, true);
    document.addEventListener("focusin", outside);
    window.addEventListener("blur", () => close(false));
    window.addEventListener("resize", place);
    document.querySelector("aside")?.addEventListener("scroll", place);
}
