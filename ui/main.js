// Page faults are caught before anything else loads, so that a module failing to load is reported too.
performance.mark("page-script");
const preview = globalThis.ostrelPreview === true;
let faultCommand = null;
// Where a fault in the bundled scripts happened in the page modules (domain/sourceMap); unset, stacks go as they are.
let toSource = (stack) => Promise.resolve(stack);

function hostInvoke(command, args) {
    try {
        return Promise.resolve(globalThis.__KORVEL__.invoke(command, args)).catch(() => {});
    } catch {
        return Promise.resolve();
    }
}

function sendFault(kind, stack) {
    if (!faultCommand) return;
    const command = faultCommand;
    toSource(stack)
        .catch(() => stack)
        .then((mapped) => {
            const message = command(kind, mapped);
            if (typeof message === "string" && message) hostInvoke("dispatch", { message });
        })
        .catch(() => {});
}

window.addEventListener("error", (event) => {
    if (preview) {
        hostInvoke("report", { data: { error: String(event.message) } });
        return;
    }
    const stack = event.error?.stack || [event.filename, event.lineno, event.colno].join(":");
    sendFault("error", stack);
});

window.addEventListener("unhandledrejection", (event) => {
    if (preview) {
        hostInvoke("report", { data: { error: String(event.reason) } });
        return;
    }
    sendFault("promise", event.reason instanceof Error ? event.reason.stack ?? "" : "");
});

Promise.all([import("./domain/fault.js"), import("./domain/sourceMap.js").catch(() => null)])
    .then(([fault, sourceMap]) => {
        if (typeof fault.faultCommand === "function") faultCommand = fault.faultCommand;
        if (sourceMap) {
            const here = new URL(import.meta.url);
            const loadMap = sourceMap.mapLoader(here.href);
            toSource = (stack) => sourceMap.sourceStack(stack, `${here.protocol}//${here.host}`, loadMap);
        }
    })
    .catch(() => {})
    .finally(async () => {
        const app = await import("./app.js");
        await app.start();
    });
