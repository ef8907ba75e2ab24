import { stored } from "../core/storage.js";

const densities = { soft: 0.55, normal: 1, heavy: 1.75 };
const maxParticles = 290;
const frameGap = 32;
const maxStep = 0.07;
const margin = 8;
const hostSelector = "aside, .headline, #winterSample";

export function particleCount(width, height, density) {
    const factor = Object.hasOwn(densities, density) ? densities[density] : 1;
    return Math.min(maxParticles, Math.ceil((12 + (width * height) / 4600) * factor));
}

// random: a uniform source in [0, 1); tests pass their own.
export function newParticle(width, height, random = Math.random) {
    const z = random() ** 2;
    return {
        x: random() * width,
        y: random() * height,
        phase: random() * 6.28,
        z,
        speed: 11 + random() * 10 + 34 * z,
        radius: 0.55 + 2.15 * z,
        crystal: random() < 0.065,
    };
}

export function stepParticle(p, width, height, step, t, random = Math.random) {
    const dt = Math.min(maxStep, Math.max(0, step));
    p.y += p.speed * dt;
    p.x += dt * (7 + 11 * Math.sin(t / 2100 + p.phase) + 6 * Math.sin(t / 4100));
    if (p.y > height + margin) {
        p.y = -margin;
        p.x = random() * width;
    }
    if (p.x > width + margin) p.x = -margin;
    else if (p.x < -margin) p.x = width + margin;
    return p;
}

export function opacity(p, t) {
    return 0.25 + 0.52 * p.z + 0.12 * Math.sin(p.phase + t / 1400);
}

let random = Math.random;
let listening = false;
let frame = 0;
let lastDraw = -Infinity;
let lastTime = 0;
const fields = new Map();

export function setSnowRandom(source) {
    random = typeof source === "function" ? source : Math.random;
}

function classes() {
    return document.body.classList;
}

function reducedMotion() {
    return globalThis.matchMedia?.("(prefers-reduced-motion: reduce)").matches === true;
}

function active() {
    return classes().contains("winter") && document.visibilityState !== "hidden" && !classes().contains("asleep");
}

function moving() {
    return !classes().contains("playing") && !classes().contains("still") && !reducedMotion();
}

function colourFor(host) {
    return host.localName === "aside" && classes().contains("light") ? "#4b83ad" : "#f1faff";
}

function fieldFor(host) {
    let field = fields.get(host);
    if (!field || !field.canvas.isConnected) {
        const canvas = host.querySelector(":scope > canvas.snow") ?? document.createElement("canvas");
        canvas.className = "snow";
        canvas.setAttribute("aria-hidden", "true");
        if (!canvas.isConnected) host.prepend(canvas);
        field = { canvas, width: 0, height: 0, particles: [] };
        fields.set(host, field);
    }
    return field;
}

function onScreen(box) {
    return box.right > 0 && box.bottom > 0 && box.left < innerWidth && box.top < innerHeight;
}

function drawCrystal(context, p, t) {
    context.save();
    context.translate(p.x, p.y);
    context.rotate(p.phase + t / 3600);
    const scale = 0.65 + 0.65 * p.z;
    context.scale(scale, scale);
    context.beginPath();
    for (let arm = 0; arm < 6; arm += 1) {
        context.rotate(Math.PI / 3);
        context.moveTo(0, 0);
        context.lineTo(5, 0);
        context.moveTo(3.8, 0);
        context.lineTo(2.4, 1.5);
        context.moveTo(3.8, 0);
        context.lineTo(2.4, -1.5);
    }
    context.lineWidth = 1 / scale;
    context.stroke();
    context.restore();
}

function drawField(host, field, step, t) {
    const box = field.canvas.getBoundingClientRect();
    if (box.width <= 0 || box.height <= 0 || !onScreen(box)) return;
    const ratio = Math.min(globalThis.devicePixelRatio || 1, 1.5);
    const width = Math.round(box.width);
    const height = Math.round(box.height);
    if (width !== field.width || height !== field.height) {
        field.width = width;
        field.height = height;
        field.particles = [];
        field.canvas.width = Math.round(width * ratio);
        field.canvas.height = Math.round(height * ratio);
    }
    const wanted = particleCount(width, height, stored("snowDensity"));
    while (field.particles.length < wanted) field.particles.push(newParticle(width, height, random));
    field.particles.length = wanted;
    const context = field.canvas.getContext("2d");
    if (!context) return;
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.clearRect(0, 0, width, height);
    const colour = colourFor(host);
    context.fillStyle = colour;
    context.strokeStyle = colour;
    for (const p of field.particles) {
        if (step > 0) stepParticle(p, width, height, step, t, random);
        context.globalAlpha = Math.max(0, Math.min(1, opacity(p, t)));
        if (p.crystal) {
            drawCrystal(context, p, t);
        } else {
            context.beginPath();
            context.arc(p.x, p.y, p.radius, 0, Math.PI * 2);
            context.fill();
        }
    }
}

function drawAll(step, t) {
    for (const [host, field] of fields) drawField(host, field, step, t);
}

function stopLoop() {
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
}

function loop(now) {
    frame = 0;
    if (!active() || !moving()) return;
    if (now - lastDraw >= frameGap) {
        const step = lastDraw === -Infinity ? 0 : (now - lastTime) / 1000;
        lastDraw = now;
        lastTime = now;
        drawAll(step, Date.now());
    }
    frame = requestAnimationFrame(loop);
}

function pruneFields(hosts) {
    for (const [host, field] of fields) {
        if (!hosts.includes(host) || !host.isConnected) {
            field.canvas.remove();
            fields.delete(host);
        }
    }
    for (const stray of document.querySelectorAll("canvas.snow")) {
        if (![...fields.values()].some((field) => field.canvas === stray)) stray.remove();
    }
}

function installListeners() {
    if (listening) return;
    listening = true;
    const again = () => syncSnow();
    document.addEventListener("visibilitychange", again);
    window.addEventListener("resize", again);
    globalThis.matchMedia?.("(prefers-reduced-motion: reduce)").addEventListener?.("change", again);
    new MutationObserver(again).observe(document.body, { attributes: true, attributeFilter: ["class"] });
    const pane = document.getElementById("content");
    if (pane) new MutationObserver(again).observe(pane, { childList: true });
}

export function syncSnow() {
    installListeners();
    const hosts = classes().contains("winter") ? [...document.querySelectorAll(hostSelector)] : [];
    pruneFields(hosts);
    if (!active()) {
        stopLoop();
        return;
    }
    for (const host of hosts) fieldFor(host);
    if (!moving()) {
        stopLoop();
        drawAll(0, Date.now());
        return;
    }
    if (!frame) {
        lastDraw = -Infinity;
        frame = requestAnimationFrame(loop);
    }
}
