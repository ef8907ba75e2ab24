// Self-check steps: the servers page, its filters, the settings page, the developer pane, safe-mode recovery and the icons.
import { pending } from "./common.js";

export const serverSteps = [
    pending("Server list layout"),
    pending("Free slot filter"),
    pending("Developer tools exposed in normal settings"),
    pending("Developer tools opened too early"),
    pending("Missing recovery action"),
    pending("SVG outside viewBox"),
];
