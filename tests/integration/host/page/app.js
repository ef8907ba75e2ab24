// Scenarios of the host's integration test, chosen by the address's fragment. Each ends by reporting its findings.
import { scenarioName } from "./scenario.js";

const host = window.__KORVEL__;
const report = (result) => host.invoke("report", { scenario: scenarioName(), result });
const failure = (reason) => (typeof reason === "string" ? { rejected: reason } : { thrownType: typeof reason, text: String(reason) });

async function commands() {
    const echoed = await host.invoke("echo", { text: "«кавычки» \" ' \\ </script> 😀 \u2028" });
    const rejected = await host.invoke("fail").then(() => "resolved", (reason) => ({ type: typeof reason, text: reason }));
    const later = await host.invoke("later", { n: 7 });
    const unknown = await host.invoke("nope").catch((reason) => reason);
    const noArgs = await host.invoke("echo");
    return { echoed, rejected, later, unknown, noArgs, initScript: window.hostTestInit ?? null };
}

async function events() {
    const received = [];
    const ticks = [];
    const done = new Promise((resolve) => {
        host.listen("ostrel", (payload) => {
            received.push(payload);
            if (payload && payload.done) resolve();
        });
    });
    await host.listen("preview-tick", (payload) => ticks.push(payload));
    const stop = await host.listen("ignored", () => received.push("must not arrive"));
    stop();
    await host.invoke("start-events");
    await done;
    return { received, ticks };
}

async function iframe() {
    const findings = new Promise((resolve) => window.addEventListener("message", (event) => resolve(event.data)));
    const frame = document.createElement("iframe");
    frame.src = "thirdparty://localhost/frame.html";
    document.body.append(frame);
    return { frame: await findings };
}

async function navigation() {
    const refused = new Promise((resolve) => host.listen("refused", resolve));
    location.href = "korvel://localhost/forbidden.html";
    const first = await refused;
    return { refusedUrl: first.url, stillHere: location.href };
}

async function web() {
    const server = window.hostTestServer;
    const loaded = new Promise((resolve) => window.addEventListener("message", (event) => resolve(event.data)));
    const frame = document.createElement("iframe");
    frame.src = server + "/frame";
    document.body.append(frame);
    const frameSaid = await loaded;
    window.hostTestMarker = "still the first document";
    const settled = new Promise((resolve) => host.listen("top-settled", resolve));
    location.href = server + "/top";
    await settled;
    return { frameSaid, marker: window.hostTestMarker, href: location.href };
}

async function transfer() {
    await host.invoke("map");
    return new Promise(() => {}); // the window is leaving for the mapped page, which comes back with "#back="
}

function back() {
    return JSON.parse(decodeURIComponent(location.hash.slice("#back=".length)));
}

async function covers() {
    const image = new Image();
    image.src = "covers://localhost/?src=" + encodeURIComponent("https://img.example/a.png");
    await image.decode();
    return { width: image.naturalWidth, height: image.naturalHeight };
}

// Images the test names in the init script, each loaded by the web view itself: their sizes, or null for a failure.
async function remote() {
    const sizes = [];
    for (const url of window.remoteImages ?? []) {
        const image = new Image();
        image.src = url;
        sizes.push(await image.decode().then(() => [image.naturalWidth, image.naturalHeight], () => null));
    }
    return { sizes };
}

// Offers page-made files for download under the names the test puts in the init script, one after another: the
// engine drops a download link clicked while the one before is still starting, so each waits until the test has
// seen the file before it.
async function download() {
    const names = window.downloadNames ?? [];
    for (const [index, name] of names.entries()) {
        const link = document.createElement("a");
        link.href = URL.createObjectURL(new Blob(["made by the page"], { type: "image/png" }));
        link.download = name;
        document.body.append(link);
        link.click();
        await host.invoke("downloaded", { count: index + 1 });
    }
    return { offered: names.length };
}

async function ready() {
    return { visibility: document.visibilityState, width: innerWidth, height: innerHeight };
}

// Reports the colour scheme once it reads `wanted` (the host mirrors the desktop's into the page), or after 5 s.
function schemeIs(wanted) {
    const query = matchMedia("(prefers-color-scheme: dark)");
    const now = () => (query.matches ? "dark" : "light");
    if (now() === wanted) return Promise.resolve(now());
    return new Promise((resolve) => {
        query.addEventListener("change", () => now() === wanted && resolve(now()));
        setTimeout(() => resolve(now()), 5000);
    });
}

async function scheme() {
    await report({ first: await schemeIs("dark") });
    return { second: await schemeIs("light") };
}


// Frames counted over half a second: a page that paints runs them, a hidden one does not.
async function painting() {
    let frames = 0;
    const count = () => {
        frames += 1;
        requestAnimationFrame(count);
    };
    requestAnimationFrame(count);
    await new Promise((resolve) => setTimeout(resolve, 500));
    return { visibility: document.visibilityState, frames: frames > 5, width: innerWidth, height: innerHeight };
}

const scenarios = { commands, events, iframe, navigation, web, transfer, back, covers, remote, download, ready, scheme, painting };

(async () => {
    const run = scenarios[scenarioName()] ?? ready;
    let result;
    try {
        result = await run();
    } catch (reason) {
        result = { pageError: failure(reason) };
    }
    document.getElementById("status").textContent = "готово";
    await report(result);
})();
