// Self-check steps: every page by its sidebar button, the profile, the updates archive, the home page, the scales and the winter decoration.
import { pending } from "./common.js";

export const pageSteps = [
    pending("Repeated sidebar click changed home"),
    pending("Profile filter affected launch"),
    pending("Year filter failed"),
    pending("Fresh strip snaps"),
    pending("Home restarted at 90"),
    pending("Snow missing"),
];
