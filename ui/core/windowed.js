// Long lists keep in the page only the rows in view and a few either side: a spacer before and after stands in
// for the rest at their measured (else estimated) size, so the scroll bar, the scroll position and the page's
// layout stay as they would be with every row present. Rows stay in document order, so reading order and Tab
// order are the list's own; a row that comes into the margin is built on demand, and rows that stay in range are
// kept as they are (with their focus, hover and running images).
//
// Works whichever element scrolls: the list itself, the page pane around it, or both; the visible part is the
// list's box clipped by every scrolling or clipping ancestor and the window. The host lays its rows out as a block
// or a flex line: a grid host would give each spacer a track of its own rather than the spacer's size.

const fallbackSize = 48;
// However small the rows measure, no window holds more than this many rows.
const maxRendered = 240;

const live = new Set();
let listening = false;

function listen() {
    if (listening) return;
    listening = true;
    const all = () => {
        for (const list of [...live]) list.update();
    };
    // Scroll events do not bubble; one capturing listener sees every scrolling element's.
    document.addEventListener("scroll", all, { capture: true, passive: true });
    window.addEventListener("resize", () => {
        for (const list of [...live]) list.resized();
    });
    document.fonts?.addEventListener?.("loadingdone", () => {
        for (const list of [...live]) list.resized();
    });
}

function px(value) {
    const number = Number.parseFloat(value);
    return Number.isFinite(number) ? number : 0;
}

function clips(style, vertical) {
    const overflow = vertical ? style.overflowY : style.overflowX;
    return overflow !== "visible";
}

// host: the element that holds the rows (emptied here); count: rows; make(i): a new element for row i;
// keyOf(i): a stable key of row i (for focus and reveal by key); axis "y" (a column) or "x" (a strip);
// memory: an object the caller keeps across rebuilds, so a rebuilt list starts at the size it measured.
export function windowed({ host, count, make, keyOf = (i) => String(i), axis = "y", overscan = 4, memory = {} }) {
    const vertical = axis !== "x";
    const sizes = new Float64Array(count);
    const rows = new Map();
    let start = 0;
    let end = 0;
    let gap = 0;
    let chain = [];
    let frame = 0;
    const spacer = (side) => {
        const element = document.createElement("div");
        element.setAttribute("aria-hidden", "true");
        element.dataset.windowGap = side;
        element.style.flex = "none";
        element.hidden = true;
        return element;
    };
    const before = spacer("before");
    const after = spacer("after");
    // A list that scrolls itself keeps its offset across a rebuild (emptying it would clamp the offset to 0).
    const kept = vertical ? host.scrollTop : host.scrollLeft;
    host.replaceChildren(before, after);
    // The browser's own scroll anchoring would move the view when rows are swapped; the list keeps its first
    // visible row in place itself.
    host.style.overflowAnchor = "none";

    const estimate = () => (memory.estimate > 0 ? memory.estimate : fallbackSize);
    const size = (i) => sizes[i] || estimate();
    // Sums of the measured rows' differences from the estimate (a Fenwick tree), so an offset costs a few steps
    // rather than a walk over every row before it.
    const tree = new Float64Array(count + 1);

    // Rows measured off the estimate, by key, kept in `memory` so a rebuilt list places them as before.
    memory.known ??= new Map();

    function note(index, value, remember = true) {
        const delta = value - size(index);
        sizes[index] = value;
        for (let i = index + 1; i <= count; i += i & -i) tree[i] += delta;
        if (!remember) return;
        if (Math.abs(value - estimate()) > 0.5) memory.known.set(keyOf(index), value);
        else memory.known.delete(keyOf(index));
    }

    function offsetOf(index) {
        let at = index * estimate();
        for (let i = index; i > 0; i -= i & -i) at += tree[i];
        return at;
    }

    // The ancestors (and the host) that clip the list along the axis; read again on resize.
    function readChain() {
        const style = getComputedStyle(host);
        gap = px(vertical ? style.rowGap : style.columnGap);
        chain = [];
        for (let element = host; element && element !== document.documentElement; element = element.parentElement) {
            if (clips(element === host ? style : getComputedStyle(element), vertical)) chain.push(element);
        }
    }

    // The visible stretch of the list in list coordinates (0 is the first row's leading edge), or null while the
    // list has no box (hidden).
    function view() {
        if (!host.getClientRects().length) return null;
        const box = host.getBoundingClientRect();
        const style = getComputedStyle(host);
        const lead = vertical
            ? box.top + host.clientTop + px(style.paddingTop) - host.scrollTop
            : box.left + host.clientLeft + px(style.paddingLeft) - host.scrollLeft;
        let low = 0;
        let high = vertical ? window.innerHeight : window.innerWidth;
        for (const element of chain) {
            const clip = element.getBoundingClientRect();
            const from = vertical ? clip.top + element.clientTop : clip.left + element.clientLeft;
            low = Math.max(low, from);
            high = Math.min(high, from + (vertical ? element.clientHeight : element.clientWidth));
        }
        return { from: low - lead, to: Math.max(low, high) - lead, lead };
    }

    // The row whose stretch holds list position `at` (the last row past the end).
    function indexAt(at) {
        let low = 0;
        let high = count;
        while (high - low > 1) {
            const middle = (low + high) >> 1;
            if (offsetOf(middle) <= at) low = middle;
            else high = middle;
        }
        return Math.min(low, Math.max(0, count - 1));
    }

    function rangeFor(visible) {
        if (!count) return [0, 0];
        const first = indexAt(visible.from);
        const last = Math.max(first + 1, indexAt(visible.to) + 1);
        const from = Math.max(0, first - overscan);
        const to = Math.min(count, Math.max(last, first + 1) + overscan, from + maxRendered);
        return [from, to];
    }

    // The drawn row holding the focus, or -1.
    function focused() {
        const active = document.activeElement;
        if (!active || !host.contains(active)) return -1;
        for (const [i, element] of rows) if (element.contains(active)) return i;
        return -1;
    }

    // Around a focused row in or next to the view, its neighbours are drawn too, so Tab and the arrow keys
    // always have a next row to go to before the view has scrolled.
    function withFocus([from, to]) {
        const at = focused();
        if (at < 0 || at < from - overscan || at >= to + overscan) return [from, to];
        const low = Math.max(0, Math.min(from, at - overscan));
        return [low, Math.min(count, Math.max(to, at + overscan + 1), low + maxRendered)];
    }

    function draw(from, to) {
        for (const [i, element] of rows) {
            if (i < from || i >= to) {
                element.remove();
                rows.delete(i);
            }
        }
        let cursor = before;
        const made = [];
        for (let i = from; i < to; i++) {
            let element = rows.get(i);
            if (!element) {
                element = make(i);
                rows.set(i, element);
                cursor.after(element);
                made.push(i);
            }
            cursor = element;
        }
        start = from;
        end = to;
        return made;
    }

    // A row's real size replaces the estimate for that row only: the estimate itself stays put while the list
    // lives (else every row not yet drawn would move at each measurement, and the view with them).
    function measure(indexes) {
        let total = 0;
        let counted = 0;
        for (const i of indexes) {
            const element = rows.get(i);
            if (!element) continue;
            const box = element.getBoundingClientRect();
            const extent = vertical ? box.height : box.width;
            if (!(extent > 0)) continue;
            total += extent + gap;
            counted += 1;
            if (memory.estimate > 0) note(i, extent + gap);
        }
        if (counted && !(memory.estimate > 0)) {
            memory.estimate = total / counted;
            measure(indexes);
        }
    }

    function fill(element, extent) {
        element.hidden = !(extent > 0);
        const length = Math.max(0, extent - gap) + "px";
        if (vertical) element.style.height = length;
        else element.style.width = length;
    }

    function spacers() {
        fill(before, offsetOf(start));
        fill(after, offsetOf(count) - offsetOf(end));
    }

    // The innermost element that actually scrolls along the axis, and how far it is from its end.
    function scroller() {
        for (const element of chain) {
            const room = vertical
                ? element.scrollHeight - element.clientHeight
                : element.scrollWidth - element.clientWidth;
            if (room > 0) return { element, left: room - (vertical ? element.scrollTop : element.scrollLeft) };
        }
        return null;
    }

    function scrollBy(delta) {
        const element = scroller()?.element;
        if (!element) return;
        if (vertical) element.scrollTop += delta;
        else element.scrollLeft += delta;
    }

    function update() {
        if (!host.isConnected) {
            destroy();
            return;
        }
        for (let pass = 0; pass < 3; pass++) {
            const visible = view();
            if (!visible) return;
            const [from, to] = withFocus(rangeFor(visible));
            if (from === start && to === end && pass > 0) return;
            // The first visible row stays where it is on screen when rows above it measure otherwise; a view at
            // the very end (the End key, the bar dragged down) stays at the end however the last rows measure.
            const anchor = indexAt(visible.from);
            const anchorAt = offsetOf(anchor);
            const pinned = to === count && visible.from > 0 ? scroller() : null;
            const atEnd = pinned !== null && pinned.left <= 1;
            const made = draw(from, to);
            measure(made);
            spacers();
            const moved = offsetOf(anchor) - anchorAt;
            if (atEnd) scrollBy(scroller()?.left ?? 0);
            else if (moved && visible.from > 0) scrollBy(moved);
            if (!made.length) return;
        }
    }

    // A new window or font size changes what rows measure: the estimate starts again from the rows drawn. The
    // first visible row stays where it was on screen (the offsets of every row not drawn change with the
    // estimate), and a view at the very end stays at the end.
    function resized() {
        if (!host.isConnected) {
            destroy();
            return;
        }
        const visible = view();
        const anchor = visible && visible.from > 0 ? rows.get(indexAt(visible.from)) : undefined;
        const edge = (element) => (vertical ? element.getBoundingClientRect().top : element.getBoundingClientRect().left);
        const anchorAt = anchor ? edge(anchor) : 0;
        const atEnd = Boolean(visible && visible.from > 0 && end === count && (scroller()?.left ?? 1) <= 1);
        readChain();
        sizes.fill(0);
        tree.fill(0);
        memory.estimate = 0;
        memory.known.clear();
        measure([...rows.keys()]);
        spacers();
        if (atEnd) scrollBy(scroller()?.left ?? 0);
        else if (anchor?.isConnected) scrollBy(edge(anchor) - anchorAt);
        update();
    }

    // The clipping elements' sizes as last seen; the observer reports each once at the start, which is no change.
    const seen = new WeakMap();
    const observer =
        typeof ResizeObserver === "function"
            ? new ResizeObserver((entries) => {
                  let changed = false;
                  for (const entry of entries) {
                      const extent = entry.contentRect.width + "x" + entry.contentRect.height;
                      if (seen.has(entry.target) && seen.get(entry.target) !== extent) changed = true;
                      seen.set(entry.target, extent);
                  }
                  if (!changed) return;
                  // Deferred: rows drawn from inside the observer's own callback would be observed in a loop.
                  cancelAnimationFrame(frame);
                  frame = requestAnimationFrame(resized);
              })
            : null;

    function destroy() {
        live.delete(list);
        observer?.disconnect();
        cancelAnimationFrame(frame);
    }

    function indexOfKey(key) {
        for (let i = 0; i < count; i++) if (keyOf(i) === key) return i;
        return -1;
    }

    // Brings row `index` into view along the axis (scrolling the innermost scrolling element only) and answers
    // its element.
    function reveal(index) {
        if (index < 0 || index >= count) return null;
        const into = (from, to, visible) => {
            if (from < visible.from) scrollBy(from - visible.from);
            else if (to > visible.to) scrollBy(Math.min(to - visible.to, from - visible.from));
        };
        let visible = view();
        if (!visible) return rows.get(index) ?? null;
        into(offsetOf(index), offsetOf(index) + size(index), visible);
        update();
        const element = rows.get(index);
        visible = view();
        if (!element || !visible) return element ?? null;
        // The offsets were estimates until the row was drawn: correct by its real box.
        const box = element.getBoundingClientRect();
        const from = (vertical ? box.top : box.left) - visible.lead;
        into(from, from + (vertical ? box.height : box.width), visible);
        update();
        return rows.get(index) ?? null;
    }

    const list = {
        update,
        resized,
        reveal,
        element: (index) => rows.get(index) ?? null,
        indexOfKey,
        keyOf,
        host,
        get range() {
            return [start, end];
        },
        destroy,
    };

    readChain();
    live.add(list);
    listen();
    host.addEventListener("focusin", () => update());
    for (const element of chain) observer?.observe(element);
    if (count && !(memory.estimate > 0)) {
        memory.known.clear();
        draw(0, Math.min(count, overscan * 2));
        measure([...rows.keys()]);
    } else if (memory.known.size) {
        for (let i = 0; i < count; i++) {
            const known = memory.known.get(keyOf(i));
            if (known) note(i, known, false);
        }
    }
    spacers();
    if (kept) {
        if (vertical) host.scrollTop = kept;
        else host.scrollLeft = kept;
    }
    update();
    if (!end && count) {
        // No box yet (hidden): a few rows, drawn for real once the list is shown.
        draw(0, Math.min(count, overscan * 2));
        spacers();
    }
    // A scroll position set right after building (a restored offset) is picked up before the first paint.
    frame = requestAnimationFrame(update);
    return list;
}

// Where the focus is inside a windowed list in `root`: the row's key and the focused control, so a rebuilt list
// can give it back.
export function noteRowFocus(root) {
    const active = document.activeElement;
    if (!active || !root?.contains(active)) return null;
    for (const list of live) {
        if (!list.host.contains(active) || !root.contains(list.host)) continue;
        let row = active;
        while (row && row.parentElement !== list.host) row = row.parentElement;
        if (!row) return null;
        const index = [...list.host.children].indexOf(row);
        const [from] = list.range;
        const key = list.keyOf(from + index - 1);
        const controls = [...row.querySelectorAll("button, input, select, textarea, a[href], [tabindex]")];
        return {
            key,
            className: active === row ? null : active.className,
            position: active === row ? -1 : controls.indexOf(active),
        };
    }
    return null;
}

// Gives the focus back to the same control of the same row in a list now in `root`, scrolling it into view.
export function restoreRowFocus(root, note) {
    if (!note) return false;
    for (const list of live) {
        if (!root.contains(list.host) || !list.host.isConnected) continue;
        const index = list.indexOfKey(note.key);
        if (index < 0) continue;
        const row = list.element(index) ?? list.reveal(index);
        if (!row) return false;
        let target = row;
        if (note.position >= 0) {
            const controls = [...row.querySelectorAll("button, input, select, textarea, a[href], [tabindex]")];
            target =
                controls.find((control) => control.className === note.className) ?? controls[note.position] ?? row;
        }
        target.focus({ preventScroll: true });
        list.reveal(index);
        return document.activeElement === target;
    }
    return false;
}
