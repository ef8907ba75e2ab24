import * as brands from "../brands.js";
import * as icons from "../icons.js";

export const $ = (id) => document.getElementById(id);

export const content = $("content");
export const brand = $("brand");
export const dialog = document.querySelector("dialog");

const svgNs = "http://www.w3.org/2000/svg";

// Text that came from outside is always set as text, never parsed as markup.
export function node(tag, text = "", className = "") {
    const element = document.createElement(tag);
    if (className) element.className = className;
    if (text !== "" && text !== null && text !== undefined) element.textContent = String(text);
    return element;
}

const labelIcons = { "↗": "arrow-up-right", "›": "chevron-right" };

export function button(label, handler, className = "") {
    const element = node("button", "", className);
    element.type = "button";
    if (typeof label === "string") {
        const tail = /\s+([↗›])$/u.exec(label);
        if (tail) {
            element.append(label.slice(0, tail.index), icon(labelIcons[tail[1]]));
        } else {
            element.textContent = label;
        }
    } else if (label instanceof Node) {
        element.append(label);
    }
    if (handler) element.addEventListener("click", handler);
    return element;
}

// The drawing tables are our own packed data (SVG child markup), never outside text, so they may be parsed.
function drawing(markup) {
    const parsed = new DOMParser().parseFromString(`<svg xmlns="${svgNs}">${markup}</svg>`, "image/svg+xml");
    return parsed.documentElement.localName === "svg" ? [...parsed.documentElement.childNodes] : [];
}

function tableEntry(entries, name) {
    return entries && Object.hasOwn(entries, name) ? entries[name] : undefined;
}

// An icon drawn from the brand table, else from the glyph table, else the glyph table's "info".
export function icon(name) {
    const holder = document.createElement("i");
    holder.setAttribute("aria-hidden", "true");
    holder.dataset.glyph = name;
    const svg = document.createElementNS(svgNs, "svg");
    svg.setAttribute("viewBox", "0 0 24 24");
    svg.setAttribute("width", "24");
    svg.setAttribute("height", "24");
    const brandMark = tableEntry(brands.brands, name);
    if (brandMark !== undefined) {
        svg.setAttribute("fill", "currentColor");
        svg.append(...drawing(brandMark));
    } else {
        svg.setAttribute("fill", "none");
        svg.setAttribute("stroke", "currentColor");
        svg.setAttribute("stroke-width", "2");
        svg.setAttribute("stroke-linecap", "round");
        svg.setAttribute("stroke-linejoin", "round");
        const glyph = tableEntry(icons.glyphs, name) ?? tableEntry(icons.glyphs, "info");
        if (glyph !== undefined) svg.append(...drawing(glyph));
    }
    holder.append(svg);
    return holder;
}

export function segments(values, active, select) {
    const group = node("div", "", "segments");
    group.setAttribute("role", "group");
    const buttons = Object.entries(values).map(([key, label]) => {
        const element = button(label, () => {
            select(key);
            for (const other of buttons) other.setAttribute("aria-pressed", String(other.classList.contains("chosen")));
        });
        if (key === active) element.classList.add("chosen");
        element.setAttribute("aria-pressed", String(key === active));
        return element;
    });
    group.append(...buttons);
    return group;
}

// WebKitGTK 2.50 resets a scroll container to the top when a child replaced inside it is laid out together with
// a later style change outside it (a body class the same handler toggles). Laying the pane out right after such a
// replacement keeps its offset; drop this once the settings scroll test passes without it.
export function keepPaneOffset() {
    void content?.scrollHeight;
}

export function heading(title, action, handler) {
    const line = node("div", "", "line");
    line.append(node("h2", title), button(action, handler));
    return line;
}

export function popup(title, items) {
    $("title").textContent = title;
    $("body").replaceChildren(...items);
    if (!dialog.open) dialog.showModal();
}

export function closePopup() {
    if (dialog.open) dialog.close();
}

// A download of the page's own file; the host saves it in the download folder and reports it as "savedFile".
// The link stays usable long enough for the engine to read the blob.
export function offerDownload(name, blob) {
    const url = URL.createObjectURL(blob);
    const link = document.createElement("a");
    link.href = url;
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// The toast for the host's "savedFile" report: the file and its folder, or that it was not written.
export function savedFileText(report) {
    const name = typeof report?.name === "string" && report.name ? "«" + report.name + "»" : "файл";
    const folder = typeof report?.folder === "string" ? report.folder : "";
    if (report?.saved !== true) return `Не удалось сохранить ${name}${folder ? " в папку " + folder : ""}`;
    return `Сохранено: ${name}${folder ? " в папке " + folder : ""}`;
}

const toastTime = 4500;
let toastTimer = 0;

// The toast is a manual popover shown afresh, so it lies above a modal dialog opened before it (a file saved from
// the backup or chart dialog) rather than under its backdrop. While a dialog is open the toast also lives inside
// it: outside, the modal dialog would make it inert, and assistive technology would not read it.
function raise(line) {
    const home = dialog?.open ? dialog : document.body;
    if (line.parentElement !== home) home.append(line);
    if (typeof line.showPopover !== "function") return;
    if (!line.hasAttribute("popover")) line.setAttribute("popover", "manual");
    if (line.matches(":popover-open")) line.hidePopover();
    line.showPopover();
}

function lower(line) {
    if (line.matches?.(":popover-open")) line.hidePopover();
}

// A toast shown inside a dialog that closes goes on being shown over the page.
dialog?.addEventListener("close", () => {
    const line = document.querySelector("output");
    if (line && !line.hidden && dialog.contains(line)) raise(line);
});

export function toast(text) {
    const line = document.querySelector("output");
    if (!line) return;
    line.replaceChildren(icon("info"), node("span", text));
    line.hidden = false;
    line.classList.add("show");
    raise(line);
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => {
        line.classList.remove("show");
        line.hidden = true;
        lower(line);
    }, toastTime);
}

// Whether the toast line is showing this text now.
export function toastShows(text) {
    const line = document.querySelector("output");
    return Boolean(line && !line.hidden && line.textContent === text);
}
