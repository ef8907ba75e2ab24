import { state } from "./state.js";
import { stored, storeValue } from "./storage.js";
import * as launchRules from "../domain/launch.js";
import { isServerId } from "../domain/preferences.js";

// The selected server, by the launch controls' choice rule.
export function current() {
    const id = stored("server");
    return launchRules.resolveServer(state.servers, id || undefined) ?? undefined;
}

export function rememberEdition(edition) {
    const id = current()?.id;
    if (isServerId(id)) storeValue("gameFor." + id, edition);
}

export function selectedGame() {
    const id = current()?.id;
    const preferred = isServerId(id) ? stored("gameFor." + id) : null;
    return launchRules.gameForServer(state.games, preferred || undefined, stored("edition") || undefined) ?? undefined;
}

export function direct() {
    return stored("launchMode") !== "official";
}
