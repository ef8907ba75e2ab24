// Page faults are caught before anything else loads, so that a module failing to load is reported too.
const preview = globalThis.ostrelPreview === true;
let faultCommand = null;

function hostInvoke(command, args) {
    try {
        return Promise.resolve(globalThis.__KORVEL__.invoke(command, args)).catch(() => {});
    } catch {
        return Promise.resolve();
    }
}

function sendFault(kind, stack) {
    if (!faultCommand) return;
    let message;
    try {
        message = faultCommand(kind, stack);
    } catch {
        return;
    }
    if (typeof message === "string" && message) hostInvoke("dispatch", { message });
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

import("./domain/fault.js")
    .then((fault) => {
        if (typeof fault.faultCommand === "function") faultCommand = fault.faultCommand;
    })
    .catch(() => {})
    .finally(async () => {
        const app = await import("./app.js");
        await app.start();
    });
