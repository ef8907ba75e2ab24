// The web-view host defines its script interface at document start as one global object, and the core's
// initialisation script sets the run flags as plain globals. This module is the only reader of both.
const hostName = "__KORVEL__";

export function host() {
    const api = globalThis[hostName];
    if (!api || typeof api.invoke !== "function") throw new Error("Нет связи с ядром лаунчера");
    return api;
}

// invoke(command, args) -> promise of the answer; it rejects with the command's error text.
export function invoke(command, args = {}) {
    try {
        return Promise.resolve(host().invoke(command, args));
    } catch (error) {
        return Promise.reject(error);
    }
}

export function listen(event, handler) {
    try {
        return Promise.resolve(host().listen(event, handler));
    } catch (error) {
        return Promise.reject(error);
    }
}

export const flags = {
    get preview() {
        return globalThis.ostrelPreview === true;
    },
    get previewStarted() {
        const value = Number(globalThis.previewStarted);
        return Number.isFinite(value) && value > 0 ? value : 0;
    },
    get soak() {
        return globalThis.soak === true;
    },
    get shortSoak() {
        return globalThis.shortSoak === true;
    },
    get safeMode() {
        return globalThis.safeMode === true;
    },
};

// The text of a rejection: hosts reject with the plain error text, page code with Error objects.
export function errorText(reason) {
    if (typeof reason === "string") return reason;
    if (reason instanceof Error) return reason.message;
    if (reason && typeof reason === "object" && typeof reason.message === "string") return reason.message;
    return String(reason);
}
