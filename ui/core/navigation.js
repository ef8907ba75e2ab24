// Page modules switch pages and redraw through these late-bound slots, so none of them has to import the layout,
// which imports them all.
export const pages = ["home", "servers", "news", "profile", "updates", "settings"];

export let navigate = () => {};
export let render = () => {};

export function bindNavigation(handlers) {
    navigate = handlers.navigate;
    render = handlers.render;
}

export function settings() {
    navigate("settings");
}

export function toggle(open) {
    navigate(open ? "servers" : "home");
}
