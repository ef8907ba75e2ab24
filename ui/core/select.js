import { state } from "./state.js";
import { stored, storeValue } from "./storage.js";
import * as launchRules from "../domain/launch.js";
import { isServerId } from "../domain/preferences.js";

let chosen = { list: undefined, id: undefined, server: undefined };

// The selected server, by the launch controls' choice rule. Asked several times at every render; worked out
// again only for another list or another stored choice, since finding it may walk a list of tens of thousands.
export function current() {
    const id = stored("server") || undefined;
    if (chosen.list !== state.servers || chosen.id !== id) {
        chosen = { list: state.servers, id, server: launchRules.resolveServer(state.servers, id) ?? undefined };
    }
    return chosen.server;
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
