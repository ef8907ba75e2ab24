// What every step of the self-check run shares: the failure rule, the one report and the capture pacing.
import { invoke } from "../core/host.js";

// Captures of the legal panels and the quick dialogs need less settling than whole pages.
const quickShots = new Set(["welcome", "legal", "reports", "direct", "daily", "launcher", "developer", "calendar"]);
const pageShots = new Set(["home", "settings", "updates", "servers", "profile"]);

let ended = false;

export const hasEnded = () => ended;

export const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function check(condition, text) {
    if (!condition) throw new Error(text);
}

export function finish(data) {
    if (ended) return;
    ended = true;
    invoke("report", { data }).catch(() => {});
}

// Thrown inside a step after the run ended, so that a step still awaiting something never goes on.
export function stillRunning() {
    if (ended) throw new Error("preview ended");
}

export async function shot(name) {
    const [before, after] = quickShots.has(name) ? [290, 150] : pageShots.has(name) ? [450, 250] : [480, 240];
    await wait(before);
    stillRunning();
    invoke("capture", { name }).catch(() => {});
    await wait(after);
}


// A step whose checks are not part of this build fails with its own text, so a run can only pass by every step
// having run.
export function pending(text) {
    return () => {
        throw new Error(text);
    };
}
