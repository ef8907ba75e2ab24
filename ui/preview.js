// The launcher's self-check: loaded only in a self-check run, it drives the real pages, checks them as it goes,
// saves captures through the core and ends the run with one report. The core ends the process on the first
// report; this module also stops by itself after it, so nothing runs past a failure even where the host lives on.
import { $, content, dialog } from "./core/dom.js";
import { errorText, flags, invoke, listen } from "./core/host.js";
import { call, feature, optional } from "./core/modules.js";
import { navigate } from "./core/navigation.js";
import { state } from "./core/state.js";
import { forget, stored } from "./core/storage.js";
import { readHistory } from "./domain/sessions.js";
import { check, finish, hasEnded, shot, stillRunning, wait } from "./preview/common.js";
import { dialogSteps } from "./preview/dialogSteps.js";
import { pageSteps } from "./preview/pageSteps.js";
import { serverSteps } from "./preview/serverSteps.js";

const guardMs = 75000;
const pollMs = 400;
const documentPolls = 60;
const documentPollMs = 50;
const soakPages = ["home", "profile", "servers", "updates"];
const soakSeconds = 3600;
const shortSoakSeconds = 300;

function agreementStatus() {
    return invoke("agreement", { action: "status" }).catch(() => null);
}

async function refused(message) {
    try {
        await invoke("dispatch", { message });
        return false;
    } catch {
        return true;
    }
}

function square(element) {
    const box = element.getBoundingClientRect();
    return box.width > 0 && Math.abs(box.width - box.height) < 0.5;
}

function decisionControls(panel) {
    return {
        box: panel.querySelector("input.legalChoice"),
        accept: panel.querySelector(".legalAccept"),
        reject: panel.querySelector(".legalReject"),
    };
}

function toggleBox(box) {
    box.click();
}

async function documentText(reader) {
    for (let i = 0; i < documentPolls; ++i) {
        const area = reader.querySelector(".legalText");
        const loading = area?.querySelector(".legalLoading, .legalFailed");
        const text = area?.textContent ?? "";
        if (!loading && text.trim().length >= 500) return text;
        await wait(documentPollMs);
    }
    return null;
}

export async function checkWelcome(panel) {
    const { box, accept, reject } = decisionControls(panel);
    const label = box?.parentElement;
    check(
        box instanceof HTMLInputElement &&
            box.type === "checkbox" &&
            !box.hasAttribute("role") &&
            square(box) &&
            label?.tagName === "LABEL" &&
            box.getBoundingClientRect().right <= (box.nextElementSibling?.getBoundingClientRect().left ?? -1) + 0.5,
        "Consent must use a square checkbox before its label",
    );
    check(box.checked && accept && !accept.disabled && panel.open, "Default agreement controls");
    check((await agreementStatus()) === false, "Unexpected agreement on preview");
    check(await refused("watchReleases"), "Release monitor started before acceptance");
    await shot("welcome");

    toggleBox(box);
    check(accept.disabled && reject && !reject.disabled, "Cannot decline terms");
    accept.click();
    await wait(0);
    check((await agreementStatus()) === false, "Unchecked agreement was accepted");

    panel.querySelector(".legalDocument")?.click();
    const reader = document.querySelector("dialog.legalReader");
    check(reader !== null, "Document unavailable: terms");
    for (const tab of reader.querySelectorAll(".legalTabs button")) {
        const key = tab.dataset.key;
        tab.click();
        const text = await documentText(reader);
        check(text !== null, "Document unavailable: " + key);
        if (key === "terms") await shot("legal");
        if (key === "licenses") check(text.includes("WebView2Loader"), "Missing licence notices");
    }
    reader.querySelector(".legalBack").click();
    check(panel.open && accept.disabled, "Viewing documents accepted them");
    toggleBox(box);
    check(!accept.disabled, "Missing agreement action");
    accept.click();
}

export async function checkReportOffer(panel) {
    const { box, accept, reject } = decisionControls(panel);
    const terms = document.querySelector("dialog.legalWelcome");
    check(
        box?.checked && accept && !accept.disabled && reject && !reject.disabled && panel.open && !terms?.open,
        "Invalid reporting step",
    );
    await shot("reports");
    toggleBox(box);
    check(accept.disabled && !reject.disabled, "Reporting opt-out unavailable");
    reject.click();
}

function elementCount() {
    return document.getElementsByTagName("*").length;
}

// WebKit has no heap figure for pages; the sample says so with null rather than a made-up number.
function heapBytes() {
    const used = performance.memory?.usedJSHeapSize;
    return Number.isFinite(used) ? used : null;
}

function runSoak(started) {
    window.addEventListener("error", (event) => finish({ error: event.message || "Unhandled error" }));
    const samples = [];
    const begun = performance.now();
    const limit = flags.shortSoak ? shortSoakSeconds : soakSeconds;
    const elapsed = () => Math.round((performance.now() - begun) / 1000);
    listen("preview-tick", () => {
        if (hasEnded()) return;
        const page = soakPages[samples.length % soakPages.length];
        navigate(page);
        const first = content.firstElementChild;
        $(page)?.click();
        if (state.page !== page || first === null || content.firstElementChild !== first) {
            finish({ error: "Repeated navigation to " + page, elapsed: elapsed() });
            return;
        }
        samples.push([elapsed(), elementCount(), heapBytes()]);
        if (elapsed() >= limit) finish({ samples, version: state.version, readyMs: started });
    }).catch((error) => finish({ error: errorText(error) }));
}

function startupSteps() {
    const steps = optional("shell/desktop")?.startupSteps;
    return steps instanceof Set ? [...steps] : [];
}

function readyToCheck() {
    if (startupSteps().length < 4 || !Array.isArray(state.releases)) return false;
    if ($("intro")?.hidden !== true) return false;
    return !state.previewUpdate || dialog.open;
}

async function releaseNotes(result) {
    result.updateNotes = Boolean(state.previewUpdate);
    if (!state.previewUpdate) return;
    const text = dialog.textContent ?? "";
    check(
        dialog.open && state.version && text.includes(state.version) && dialog.querySelector("li"),
        "Missing update notes",
    );
    dialog.querySelector("button:not(#dismiss)")?.click();
    if (dialog.open) $("dismiss")?.click();
}

async function reportingFromSettings() {
    const reporting = feature("screens/legal", "askReporting");
    check(reporting !== null, "Sentry changed before confirmation");
    const panel = reporting(false);
    const { box, reject } = decisionControls(panel);
    check(box?.checked && state.reporting !== true, "Sentry changed before confirmation");
    reject.click();
}

async function directNotice() {
    const confirmDirect = feature("screens/legal", "confirmDirect");
    check(confirmDirect !== null, "Unexpected game launch");
    forget("directNoticeV1");
    let launched = false;
    const notice = confirmDirect(() => (launched = true));
    check(notice !== null && !launched, "Unexpected game launch");
    await shot("direct");
    notice.querySelector(".legalReject").click();
    check(!launched, "Unexpected game launch");
    check(stored("directNoticeV1") === null, "Cancelled launch remembered");
}

// The steps of the ordinary run in their order.
const ordinarySteps = [releaseNotes, reportingFromSettings, directNotice, ...serverSteps, ...pageSteps, ...dialogSteps];

const count = (list) => (Array.isArray(list) ? list.length : 0);

// What the run found of the live core, read once every step has run.
function servedFields(result) {
    result.version = state.version;
    result.duplicate = state.duplicate === true;
    result.servers = count(state.servers);
    result.news = count(state.news);
    result.releases = count(state.releases);
    result.games = (Array.isArray(state.games) ? state.games : []).map((game) => game?.edition);
    result.rage = state.rage === true;
    result.official = state.official === true;
    result.offline = state.offline === true;
    result.cacheNews = state.cacheNews;
    result.imported = stored("ostrelImported");
    result.sessionCount = count(readHistory());
}

async function runOrdinary(readyMs) {
    setTimeout(() => finish({ error: "preview timeout", steps: startupSteps() }), guardMs);
    while (!readyToCheck()) {
        await wait(pollMs);
        if (hasEnded()) return;
    }
    const result = { readyMs };
    for (const step of ordinarySteps) {
        stillRunning();
        await step(result);
    }
    stillRunning();
    servedFields(result);
    finish(result);
}

export function runPreview() {
    const readyMs = flags.previewStarted ? Date.now() - flags.previewStarted : 0;
    if (stored("check") === "false") call("screens/releases", "checkUpdates");
    if (flags.soak) {
        runSoak(readyMs);
        return;
    }
    runOrdinary(readyMs).catch((error) => {
        if (!hasEnded()) finish({ error: String(error instanceof Error ? error : new Error(errorText(error))) });
    });
}
