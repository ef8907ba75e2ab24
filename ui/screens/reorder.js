// Reordering favourites on the servers page: drag a row's handle onto another favourite, or use the arrow keys.
import { button, content, icon } from "../core/dom.js";
import { render } from "../core/navigation.js";
import { state } from "../core/state.js";
import { storeArray } from "../core/storage.js";
import { reorder } from "../domain/population.js";

function handleOf(id) {
    for (const line of content.querySelectorAll(".serverTable .row")) {
        if (line.dataset.id === id) return line.querySelector(".dragFavorite");
    }
    return null;
}

function move(id, target) {
    if (!state.favorites.has(target)) return;
    const next = reorder([...state.favorites], id, target);
    state.favorites = new Set(next);
    storeArray("favorites", next);
    render();
    const handle = handleOf(id);
    if (handle) {
        handle.focus({ preventScroll: true });
        handle.scrollIntoView?.({ block: "nearest" });
    }
}

function clearMarks(list) {
    for (const line of list.querySelectorAll(".dragging, .dropAbove, .dropBelow")) {
        line.classList.remove("dragging", "dropAbove", "dropBelow");
    }
}

// The favourite row under the pointer, other than the dragged one, with whether the drop goes above it.
function dropTarget(list, line, event) {
    const under = document.elementFromPoint(event.clientX, event.clientY)?.closest(".row");
    if (!under || under === line || under.parentElement !== list || under.dataset.favorite !== "true") return null;
    const box = under.getBoundingClientRect();
    return { line: under, above: event.clientY < box.top + box.height / 2 };
}

export function grip(item, line, list) {
    const id = item.id;
    const handle = button(icon("grip"), null, "dragFavorite");
    handle.setAttribute("aria-label", "Переместить " + String(item.name ?? "") + " · перетащите или используйте стрелки");
    handle.addEventListener("keydown", (event) => {
        if (event.key !== "ArrowUp" && event.key !== "ArrowDown") return;
        event.preventDefault();
        const ids = [...state.favorites];
        const target = ids[ids.indexOf(id) + (event.key === "ArrowUp" ? -1 : 1)];
        if (target !== undefined) move(id, target);
    });
    let dragging = null;
    handle.addEventListener("pointerdown", (event) => {
        if (!event.isPrimary || event.button !== 0) return;
        event.preventDefault();
        handle.setPointerCapture?.(event.pointerId);
        dragging = { pointer: event.pointerId, target: null };
        line.classList.add("dragging");
    });
    handle.addEventListener("pointermove", (event) => {
        if (!dragging || event.pointerId !== dragging.pointer) return;
        for (const other of list.querySelectorAll(".dropAbove, .dropBelow")) other.classList.remove("dropAbove", "dropBelow");
        dragging.target = dropTarget(list, line, event);
        if (dragging.target) dragging.target.line.classList.add(dragging.target.above ? "dropAbove" : "dropBelow");
    });
    handle.addEventListener("pointerup", (event) => {
        if (!dragging || event.pointerId !== dragging.pointer) return;
        const target = dropTarget(list, line, event);
        dragging = null;
        clearMarks(list);
        if (target) move(id, target.line.dataset.id);
    });
    const cancel = () => {
        dragging = null;
        clearMarks(list);
    };
    handle.addEventListener("pointercancel", cancel);
    handle.addEventListener("lostpointercapture", () => {
        if (dragging) cancel();
    });
    handle.addEventListener("click", (event) => event.stopPropagation());
    return handle;
}
