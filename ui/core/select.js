import { feature } from "./modules.js";
import { state } from "./state.js";
import { stored, storeValue } from "./storage.js";
import { isServerId } from "../domain/preferences.js";

// The selected server. The choice rule belongs to the launch controls; without them nothing is selected.
export function current() {
    const resolveServer = feature("domain/launch", "resolveServer");
    if (!resolveServer) return undefined;
    const id = stored("server");
    return resolveServer(state.servers, id || undefined) ?? undefined;
}

export function rememberEdition(edition) {
    const id = current()?.id;
    if (isServerId(id)) storeValue("gameFor." + id, edition);
}

export function selectedGame() {
    const gameForServer = feature("domain/launch", "gameForServer");
    if (!gameForServer) return undefined;
    const id = current()?.id;
    const preferred = isServerId(id) ? stored("gameFor." + id) : null;
    return gameForServer(state.games, preferred || undefined, stored("edition") || undefined) ?? undefined;
}

export function direct() {
    return stored("launchMode") !== "official";
}
