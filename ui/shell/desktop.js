import { post } from "../core/bridge.js";
import { listen } from "../core/host.js";
import { $, content, dialog, node } from "../core/dom.js";
import { render } from "../core/navigation.js";
import { every } from "../core/schedule.js";
import { state } from "../core/state.js";
import * as appearance from "../screens/appearance.js";
import * as launch from "./launch.js";
import * as newsModule from "../screens/news.js";
import * as population from "../domain/population.js";
import * as serversModule from "../screens/servers.js";
import * as sessions from "../domain/sessions.js";

const tipDelay = 260;
const workEvery = 30000;
const scanGap = 15000;
const bubbleGap = 7;
const edge = 8;
const bottomRoom = 12;

export const startupSteps = new Set();

const body = document.body;
const pageStart = performance.now();
let lastScan = pageStart;
let bubble = null;
let tipTarget = null;
let tipTimer = 0;
let installed = false;

function still() {
    return body.classList.contains("still");
}

function visible() {
    return document.visibilityState !== "hidden";
}

export function animatePage() {
    if (still() || !content?.animate) return;
    for (const running of content.getAnimations?.() ?? []) running.cancel();
    content.animate([{ opacity: 0.45 }, { opacity: 1 }], { duration: 165, easing: "cubic-bezier(.2, .8, .2, 1)" });
}

// Tooltips ---------------------------------------------------------------------------------------------------------

function accessibleName(element) {
    const label = element.getAttribute("aria-label");
    if (label && label.trim()) return label.trim();
    // The rendered text, so parts laid out as separate lines (a card's title and date) keep a space between them.
    const text = element instanceof HTMLElement ? element.innerText : element.textContent;
    return (text ?? "").replace(/\s+/g, " ").trim();
}

function tipSource(element) {
    if (element.hasAttribute("data-tip")) return true;
    if (element.localName === "button" && accessibleName(element) !== "") return true;
    return element.classList.contains("path") && Boolean(element.closest("#content"));
}

function candidate(start) {
    for (let element = start instanceof Element ? start : null; element; element = element.parentElement) {
        if (element === bubble) return null;
        if (tipSource(element)) return element;
    }
    return null;
}

function tipText(element) {
    const tip = element.getAttribute("data-tip");
    if (tip !== null && tip.trim() !== "") return tip;
    return accessibleName(element);
}

// Only a JSON array of finite numbers and nulls draws a graph; anything else from outside draws nothing.
export function graphValues(text) {
    if (typeof text !== "string") return null;
    let values;
    try {
        values = JSON.parse(text);
    } catch {
        return null;
    }
    if (!Array.isArray(values) || values.length === 0) return null;
    if (!values.every((value) => value === null || (typeof value === "number" && Number.isFinite(value)))) return null;
    return values.some((value) => value !== null) ? values : null;
}

export function barHeights(values, capacityText) {
    const capacity = Number(capacityText);
    const top = Math.max(1, Number.isFinite(capacity) ? capacity : 1);
    return values.map((value) => (value === null ? 3 : Math.min(100, Math.max(5, (100 * value) / top))));
}

function miniGraph(values, capacity) {
    const graph = node("div", "", "tipGraph");
    const bars = node("div", "", "tipBars");
    for (const [index, height] of barHeights(values, capacity).entries()) {
        const bar = node("span", "", values[index] === null ? "unknown" : "");
        bar.style.height = height + "%";
        bars.append(bar);
    }
    graph.append(bars);
    const axis = population.dayAxis;
    if (Array.isArray(axis) && axis.length) {
        const line = node("div", "", "tipAxis");
        line.append(node("span", axis[0]), node("span", axis[axis.length - 1]));
        graph.append(line);
    }
    return graph;
}

function placeBubble(element) {
    const box = element.getBoundingClientRect();
    const size = bubble.getBoundingClientRect();
    const width = document.documentElement.clientWidth;
    const height = document.documentElement.clientHeight;
    let top = box.bottom + bubbleGap;
    if (top + size.height > height - bottomRoom) top = box.top - bubbleGap - size.height;
    let left = box.left + box.width / 2 - size.width / 2;
    left = Math.min(left, width - edge - size.width);
    left = Math.max(edge, left);
    bubble.style.left = Math.round(left) + "px";
    bubble.style.top = Math.round(Math.max(edge, top)) + "px";
}

function showTip(element) {
    if (!element.isConnected || dialog?.open) return;
    bubble.replaceChildren(node("span", tipText(element), "tipText"));
    const measured = Number(element.getAttribute("data-measured"));
    if (element.hasAttribute("data-measured") && Number.isFinite(measured)) {
        const age = population.pingAge(measured, Date.now());
        if (typeof age === "string") bubble.firstChild.append(" · " + age);
    }
    const values = graphValues(element.getAttribute("data-graph"));
    if (values) bubble.append(miniGraph(values, element.getAttribute("data-capacity")));
    bubble.hidden = false;
    bubble.classList.add("show");
    placeBubble(element);
}

export function hideTip() {
    clearTimeout(tipTimer);
    tipTimer = 0;
    tipTarget = null;
    if (!bubble) return;
    bubble.hidden = true;
    bubble.classList.remove("show");
}

function aimTip(element) {
    if (element === tipTarget) return;
    hideTip();
    if (!element || dialog?.open) return;
    tipTarget = element;
    tipTimer = setTimeout(() => {
        tipTimer = 0;
        if (tipTarget === element) showTip(element);
    }, tipDelay);
}

function installTips() {
    bubble = node("div", "", "hintBubble");
    bubble.setAttribute("aria-hidden", "true");
    bubble.hidden = true;
    body.append(bubble);
    document.addEventListener("pointerover", (event) => aimTip(candidate(event.target)));
    document.addEventListener("pointerout", (event) => {
        if (tipTarget && !tipTarget.contains(event.relatedTarget)) hideTip();
    });
    document.addEventListener("focusin", (event) => {
        const target = event.target;
        if (target instanceof Element && target.matches(":focus-visible")) aimTip(candidate(target));
    });
    document.addEventListener("focusout", hideTip);
    for (const kind of ["pointerdown", "keydown"]) document.addEventListener(kind, hideTip, true);
    window.addEventListener("blur", hideTip);
    window.addEventListener("resize", hideTip);
    document.addEventListener("scroll", hideTip, true);
    if (content) {
        new MutationObserver(() => {
            if (tipTarget && !tipTarget.isConnected) hideTip();
        }).observe(content, { childList: true, subtree: true });
    }
}

// Background work --------------------------------------------------------------------------------------------------

function profileStale() {
    if (state.page !== "profile") return false;
    if (state.runningEdition) return true;
    const heat = content?.querySelector(".heat");
    return !heat || heat.dataset.day !== sessions.dayKey(Date.now());
}

function periodicWork() {
    if (state.inTray || !visible()) return;
    if (state.page === "servers" || state.choosing) serversModule.probe();
    else launch.refreshPing();
    if (profileStale()) render();
}

function scanOnFocus() {
    if (state.pendingServer || state.pendingId) return;
    const now = performance.now();
    if (now - lastScan <= scanGap) return;
    lastScan = now;
    post("scan");
}

function nextSlide(event) {
    if (event.animationName !== "bannerTime") return;
    const dot = event.target;
    const dots = dot instanceof Element ? dot.parentElement?.children : null;
    if (!dots || dots.length < 2) return;
    const index = [...dots].indexOf(dot);
    newsModule.switchSlide((index + 1) % dots.length, 1);
}

function syncHidden() {
    const hidden = !visible();
    body.classList.toggle("backgrounded", hidden);
    if (hidden) sessions.saveSession();
    else if (state.runningEdition) launch.launchStatus();
}

export function initDesktop() {
    if (installed) return;
    installed = true;
    installTips();
    $("status")?.setAttribute("data-tip", "Общий онлайн Korvel");
    $("mode")?.setAttribute("data-tip", "Настройки запуска. ICMP показывает время ответа хоста, если оно доступно.");
    document.addEventListener("visibilitychange", syncHidden);
    syncHidden();
    // The core says so before the launcher ends (and waits for it); a reload unloads the page by itself.
    const leaving = () => sessions.closeSession(Date.now());
    listen("leaving", leaving).catch(() => {});
    window.addEventListener("pagehide", leaving);
    matchMedia("(prefers-color-scheme: dark)").addEventListener?.("change", (event) =>
        appearance.configureExtras(event),
    );
    document.addEventListener("animationend", nextSlide);
    window.addEventListener("focus", scanOnFocus);
    // Hidden pages (the tray among them) skip this work, so they arm no timer for it until they are seen again.
    const wakeWork = every(workEvery, periodicWork, visible);
    document.addEventListener("visibilitychange", wakeWork);
}

// Start-up progress ------------------------------------------------------------------------------------------------

const stepKeys = [
    ["desktop", ["desktop"]],
    ["servers", ["list", "offline"]],
    ["news", ["project"]],
    ["blog", ["patches"]],
];
const stepLabels = {
    desktop: "Проверяем установку GTA V",
    servers: "Получаем серверы",
    news: "Загружаем новости",
    blog: "Читаем Dev Blog",
};

export function startupProgress(d) {
    if (!d || typeof d !== "object") return;
    for (const [step, keys] of stepKeys) {
        if (keys.some((key) => Object.hasOwn(d, key))) startupSteps.add(step);
    }
    const bar = $("bootProgress");
    if (bar) bar.value = startupSteps.size;
    const missing = stepKeys.find(([step]) => !startupSteps.has(step));
    const label = missing ? stepLabels[missing[0]] : state.offline ? "Автономный режим" : "Готово";
    const line = $("bootLabel");
    if (line) line.textContent = label;
}
