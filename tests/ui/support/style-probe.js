// Runs inside the page under test (added as an init script): at each state a test reaches it notes which rules of
// our own sheets match something, which classes the page set and which glyph names it drew. Read back with
// `window.__styleProbe.report()`.
window.__styleProbe = (() => {
    const matched = new Map(); // rule key -> first state that matched it
    const classes = new Map(); // class -> first state that rendered it
    const glyphs = new Map(); // glyph name -> first state that drew it
    const figures = new Map(); // text with a breakable space inside a figure -> first state that showed it
    const states = [];

    // Pseudo-elements paint on the element they hang off; pseudo-classes of the pointer and the focus are states
    // a script cannot hold still, so the rest of the selector stands for them.
    const pseudoElement = /::?(?:before|after|placeholder|backdrop|marker|selection|-webkit-[\w-]+)(?:\([^()]*\))?|::[\w-]+(?:\([^()]*\))?/g;
    const userAction = /:(?:hover|active|focus-visible|focus-within|focus)(?![\w-])/g;

    // Splits a selector list at its top-level commas.
    function parts(list) {
        const out = [];
        let depth = 0;
        let start = 0;
        let quote = "";
        for (let i = 0; i < list.length; ++i) {
            const c = list[i];
            if (quote) {
                if (c === quote) quote = "";
            } else if (c === '"' || c === "'") quote = c;
            else if (c === "(" || c === "[") ++depth;
            else if (c === ")" || c === "]") --depth;
            else if (c === "," && depth === 0) {
                out.push(list.slice(start, i).trim());
                start = i + 1;
            }
        }
        out.push(list.slice(start).trim());
        return out.filter(Boolean);
    }

    function testable(selector) {
        let plain = selector.replace(pseudoElement, "").replace(userAction, "").trim();
        if (plain === "" || /[>+~]$/.test(plain)) plain += "*";
        return plain.replace(/\(\s*\)/g, "(*)");
    }

    function* styleRules(list, sheet) {
        for (const rule of list) {
            if (rule instanceof CSSStyleRule) yield { rule, sheet };
            if (rule.cssRules) yield* styleRules(rule.cssRules, sheet);
        }
    }

    function ownSheets() {
        return [...document.styleSheets].filter((sheet) => /\/styles\/[\w-]+\.css$/.test(sheet.href ?? ""));
    }

    // Every selector of every rule of our sheets, keyed "sheet.css selector".
    function selectors() {
        const out = [];
        for (const sheet of ownSheets()) {
            const name = sheet.href.replace(/^.*\/styles\//, "");
            for (const { rule } of styleRules(sheet.cssRules, sheet)) {
                for (const selector of parts(rule.selectorText)) out.push({ key: name + " " + selector, selector });
            }
        }
        return out;
    }

    // The class names a selector names, outside attribute values and strings.
    function namedClasses(selector) {
        const bare = selector.replace(/\[[^\]]*\]/g, "").replace(/"[^"]*"|'[^']*'/g, "");
        return [...bare.matchAll(/\.(-?[_a-zA-Z][\w-]*)/g)].map((m) => m[1]);
    }

    function note(state) {
        states.push(state);
        for (const { key, selector } of selectors()) {
            if (matched.has(key)) continue;
            try {
                if (document.querySelector(testable(selector))) matched.set(key, state);
            } catch {
                // A selector this engine cannot query (none of ours today) is reported as unmatched.
            }
        }
        for (const element of document.querySelectorAll("[class]")) {
            for (const name of element.classList) if (!classes.has(name)) classes.set(name, state);
        }
        for (const holder of document.querySelectorAll("i[data-glyph]")) {
            if (!glyphs.has(holder.dataset.glyph)) glyphs.set(holder.dataset.glyph, state);
        }
        // A plain space between the groups of a figure ("2 000") lets a wrapping line break inside the number;
        // the tooltip is exempt, its words break anywhere by design.
        const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            if (!/\d \d{3}(?!\d)/.test(node.data) || figures.has(node.data)) continue;
            const element = node.parentElement;
            const style = getComputedStyle(element);
            const wraps = style.textWrapMode ? style.textWrapMode !== "nowrap" : !/^(nowrap|pre)$/.test(style.whiteSpace);
            if (wraps && !element.closest(".hintBubble")) figures.set(node.data, state);
        }
    }

    function report() {
        const all = selectors();
        const styled = new Set(all.flatMap(({ selector }) => namedClasses(selector)));
        return {
            states,
            selectors: all.map(({ key }) => key),
            unmatched: all.filter(({ key }) => !matched.has(key)).map(({ key }) => key),
            matched: Object.fromEntries(matched),
            unstyled: [...classes.keys()].filter((name) => !styled.has(name)),
            classes: Object.fromEntries(classes),
            glyphs: Object.fromEntries(glyphs),
            figures: Object.fromEntries(figures),
        };
    }

    // ---- text contrast

    function rgba(text) {
        const m = /rgba?\(([\d.]+)[ ,]+([\d.]+)[ ,]+([\d.]+)(?:[ ,/]+([\d.]+%?))?\)/.exec(text);
        if (!m) {
            // color(srgb r g b / a), the form color-mix() results take.
            const c = /color\(srgb ([\d.e-]+) ([\d.e-]+) ([\d.e-]+)(?: \/ ([\d.e-]+))?\)/.exec(text);
            if (!c) return { r: 0, g: 0, b: 0, a: 0 };
            return { r: c[1] * 255, g: c[2] * 255, b: c[3] * 255, a: c[4] === undefined ? 1 : Number(c[4]) };
        }
        const alpha = m[4] === undefined ? 1 : m[4].endsWith("%") ? parseFloat(m[4]) / 100 : Number(m[4]);
        return { r: Number(m[1]), g: Number(m[2]), b: Number(m[3]), a: alpha };
    }

    // Source-over of `top` on `under`, both straight (non-premultiplied) RGBA.
    function over(top, under) {
        const a = top.a + under.a * (1 - top.a);
        if (a === 0) return { r: 0, g: 0, b: 0, a: 0 };
        const mixIn = (t, u) => (t * top.a + u * under.a * (1 - top.a)) / a;
        return { r: mixIn(top.r, under.r), g: mixIn(top.g, under.g), b: mixIn(top.b, under.b), a };
    }

    function luminance({ r, g, b }) {
        const channel = (v) => {
            const c = v / 255;
            return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
        };
        return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
    }

    function ratio(a, b) {
        const [high, low] = [luminance(a), luminance(b)].sort((x, y) => y - x);
        return (high + 0.05) / (low + 0.05);
    }

    const white = { r: 255, g: 255, b: 255, a: 1 };

    // Whether the element or anything above it takes itself out of reach: inert, hidden from assistive
    // technology, switched off (inactive controls have no contrast requirement), or behind a modal dialog.
    function exempt(element) {
        if (element.closest('[inert], [aria-hidden="true"], [aria-disabled="true"], :disabled, #intro[hidden]')) return true;
        const modal = document.querySelector("dialog:modal");
        return Boolean(modal && !modal.contains(element));
    }

    // The part of a box that is not cut away by clipping ancestors; what a scrolling ancestor hides can be
    // scrolled into view, so only clips that do not scroll count, and the window's edge only with `window`.
    function clipped(box, element, window = false) {
        let { left, top, right, bottom } = box;
        for (let at = element.parentElement; at && at !== document.documentElement; at = at.parentElement) {
            const style = getComputedStyle(at);
            if (style.overflowX === "visible" && style.overflowY === "visible") continue;
            const clip = at.getBoundingClientRect();
            if (!scrolls(style.overflowX)) {
                left = Math.max(left, clip.left);
                right = Math.min(right, clip.right);
            }
            if (!scrolls(style.overflowY)) {
                top = Math.max(top, clip.top);
                bottom = Math.min(bottom, clip.bottom);
            }
        }
        if (window) {
            left = Math.max(left, 0);
            top = Math.max(top, 0);
            right = Math.min(right, innerWidth);
            bottom = Math.min(bottom, innerHeight);
        }
        return right - left >= 1 && bottom - top >= 1 ? { left, top, right, bottom } : null;
    }

    // Over a picture the text is composited only down to the picture's element: the rest is in the pixels,
    // and the opacity of what lies above still fades the text.
    function seen(element, colour) {
        let text = colour;
        let ground = { r: 0, g: 0, b: 0, a: 0 };
        let pictured = false;
        let fade = 1;
        for (let at = element; at; at = at.parentElement) {
            const style = getComputedStyle(at);
            if (style.backgroundImage !== "none") pictured = true;
            const paint = rgba(style.backgroundColor);
            if (!pictured) text = over(text, paint);
            ground = over(ground, paint);
            const opacity = Number(style.opacity);
            text.a *= opacity;
            ground.a *= opacity;
            fade *= opacity;
        }
        return { text: pictured ? text : over(text, white), ground: pictured ? null : over(ground, white), fade };
    }

    // What lies under the text at its middle without being one of its ancestors: a picture there needs pixels.
    function overPicture(element, box) {
        const x = (box.left + box.right) / 2;
        const y = (box.top + box.bottom) / 2;
        for (const under of document.elementsFromPoint(x, y)) {
            if (under === element || under.contains(element)) break;
            if (["img", "video", "canvas", "iframe"].includes(under.localName)) return true;
        }
        return false;
    }

    function describe(element) {
        const parts = [];
        for (let at = element; at && parts.length < 3 && at !== document.body; at = at.parentElement) {
            parts.unshift(at.localName + (at.id ? "#" + at.id : "") + [...at.classList].map((c) => "." + c).join(""));
        }
        return parts.join(" > ");
    }

    // Every visible run of text (text nodes, field values and placeholders) with what it needs for a contrast
    // figure; runs over pictures carry their boxes for the pixel pass.
    function texts() {
        const out = [];
        const layers = [...document.querySelectorAll(".notices, .communityMenu, output, .hintBubble, dialog[open]")]
            .filter((layer) => layer.checkVisibility())
            .map((layer) => ({ layer, box: layer.getBoundingClientRect() }));
        // Text a floating layer (the tray, a menu, the toast, the tooltip, a dialog) lies over is hidden there.
        const covered = (element, box) =>
            layers.some(({ layer, box: over }) => !layer.contains(element) && box.left < over.right && box.right > over.left && box.top < over.bottom && box.bottom > over.top);
        const add = (element, text, boxes, colour, size, weight) => {
            if (exempt(element) || !element.checkVisibility({ opacityProperty: true, visibilityProperty: true })) return;
            const shown = boxes.map((box) => clipped(box, element)).filter((box) => box && !covered(element, box));
            if (!shown.length) return;
            const { text: ink, ground, fade } = seen(element, rgba(colour));
            if (fade < 0.05 || rgba(colour).a === 0) return;
            const large = size >= 24 || (size >= 18.66 && weight >= 700);
            const needsPixels = ground === null || overPicture(element, shown[0]);
            // Pixels can be read only where the window shows them.
            if (needsPixels) {
                const inView = boxes.map((box) => clipped(box, element, true)).filter((box) => box && !covered(element, box));
                if (!inView.length) return;
                shown.splice(0, shown.length, ...inView);
            }
            out.push({
                where: describe(element),
                text: text.trim().slice(0, 40),
                ink,
                ground: needsPixels ? null : ground,
                boxes: needsPixels ? shown : [],
                least: large ? 3 : 4.5,
                ratio: needsPixels ? null : ratio(ink, ground),
            });
        };
        const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            if (!node.data.trim()) continue;
            const element = node.parentElement;
            if (!element || ["script", "style", "option", "title", "textarea"].includes(element.localName)) continue;
            const range = document.createRange();
            range.selectNodeContents(node);
            const style = getComputedStyle(element);
            add(element, node.data, [...range.getClientRects()], style.color, parseFloat(style.fontSize), Number(style.fontWeight));
        }
        for (const field of document.querySelectorAll("input:not([type=checkbox], [type=radio], [type=range], [type=file], [type=color]), textarea")) {
            const style = field.value ? getComputedStyle(field) : getComputedStyle(field, "::placeholder");
            const text = field.value || field.placeholder;
            if (!text) continue;
            add(field, text, [field.getBoundingClientRect()], style.color, parseFloat(style.fontSize), Number(style.fontWeight));
        }
        return out;
    }

    // The pixel pass: `pixels` is the window drawn with every text made transparent (RGBA rows, `width` wide).
    // Each run's figure is the contrast it keeps over at least 90 % of the pixels under it.
    function withPixels(runs, pixels, width) {
        for (const run of runs) {
            if (run.ratio !== null) continue;
            const figures = [];
            for (const box of run.boxes) {
                for (let y = Math.floor(box.top); y < Math.ceil(box.bottom); ++y) {
                    for (let x = Math.floor(box.left); x < Math.ceil(box.right); ++x) {
                        const i = (y * width + x) * 4;
                        const ground = { r: pixels[i], g: pixels[i + 1], b: pixels[i + 2], a: 1 };
                        figures.push(ratio(over(run.ink, ground), ground));
                    }
                }
            }
            figures.sort((a, b) => a - b);
            run.ratio = figures.length ? figures[Math.floor(figures.length * 0.1)] : null;
        }
        return runs;
    }

    // ---- fit

    const scrolls = (value) => value === "auto" || value === "scroll";

    // Panes that scroll sideways, controls cut off where nothing can scroll them into view, and server names
    // cut before the part after their shared prefix ends. `strips` are the containers meant to scroll sideways;
    // `names` selects the elements that show a server name; `prefix` is what every server name starts with.
    function fit({ strips, names, prefix }) {
        const problems = [];
        for (const element of document.querySelectorAll("body *")) {
            const style = getComputedStyle(element);
            if (!scrolls(style.overflowX) || element.matches(strips) || ["textarea", "input"].includes(element.localName)) continue;
            if (element.scrollWidth > element.clientWidth + 1 && element.checkVisibility()) {
                problems.push(`${describe(element)} scrolls sideways (${element.scrollWidth} > ${element.clientWidth})`);
            }
        }
        // A pane that scrolls when too low, but squeezes its items instead (they shrink as flex items), overlaps
        // their contents; holding every item at its own size shows it.
        for (const pane of document.querySelectorAll("body *")) {
            const style = getComputedStyle(pane);
            if (!scrolls(style.overflowY) || !style.display.endsWith("flex") || !style.flexDirection.startsWith("column")) continue;
            if (!pane.checkVisibility()) continue;
            const items = [...pane.children].filter((item) => getComputedStyle(item).position !== "absolute");
            const before = items.map((item) => item.getBoundingClientRect().height);
            const held = items.map((item) => item.style.getPropertyValue("flex-shrink"));
            for (const item of items) item.style.setProperty("flex-shrink", "0");
            const squeezed = items.filter((item, i) => item.getBoundingClientRect().height > before[i] + 1);
            items.forEach((item, i) => item.style.setProperty("flex-shrink", held[i]));
            if (squeezed.length) problems.push(`${describe(pane)} squeezes ${squeezed.map(describe).join(", ")} instead of scrolling`);
        }
        const controls = "button, input, select, textarea, summary, a[href], [role=button], [role=switch]";
        for (const control of document.querySelectorAll(controls)) {
            if (exempt(control) || !control.checkVisibility({ visibilityProperty: true })) continue;
            if (control.closest(strips) || (control.localName === "input" && control.type === "file")) continue;
            const box = control.getBoundingClientRect();
            if (box.width === 0 || box.height === 0) continue;
            const cut = cutBy(control, box);
            if (cut) problems.push(`${describe(control)} "${control.textContent.trim().slice(0, 30)}" is cut by ${cut}`);
            else if (control.scrollWidth > control.clientWidth + 1 && !["input", "textarea", "select"].includes(control.localName)) {
                problems.push(`${describe(control)} "${control.textContent.trim().slice(0, 30)}" is too narrow for its content`);
            }
        }
        // A glyph cut by its own control's edge reads as a missing mark (a play sign below a poster's clip).
        for (const glyph of document.querySelectorAll("i[data-glyph]")) {
            if (exempt(glyph.parentElement) || glyph.closest(strips) || !glyph.checkVisibility({ visibilityProperty: true })) continue;
            const box = glyph.getBoundingClientRect();
            if (box.width === 0 || box.height === 0) continue;
            const cut = cutBy(glyph, box);
            if (cut) problems.push(`glyph "${glyph.dataset.glyph}" in ${describe(glyph.parentElement)} is cut by ${cut}`);
        }
        for (const element of document.querySelectorAll(names)) {
            const text = element.textContent;
            if (!text.startsWith(prefix) || !element.checkVisibility({ visibilityProperty: true })) continue;
            const wanted = prefix.length + (/^\S+/.exec(text.slice(prefix.length))?.[0].length ?? 0);
            const shown = visibleCharacters(element);
            if (shown < wanted) problems.push(`${describe(element)} shows "${text.slice(0, shown)}" of "${text}"`);
        }
        return problems;
    }

    // The clipping ancestor (or the window) that cuts the box where no scrolling can reveal it, or null.
    function cutBy(element, box) {
        for (let at = element.parentElement; at && at !== document.documentElement; at = at.parentElement) {
            const style = getComputedStyle(at);
            if (style.overflowX === "visible" && style.overflowY === "visible") continue;
            const clip = at.getBoundingClientRect();
            const sideways = scrolls(style.overflowX) && at.scrollWidth > at.clientWidth;
            const upright = scrolls(style.overflowY) && at.scrollHeight > at.clientHeight;
            if (!sideways && (box.left < clip.left - 1 || box.right > clip.right + 1)) return describe(at);
            if (!upright && (box.top < clip.top - 1 || box.bottom > clip.bottom + 1)) return describe(at);
            if (sideways || upright) return null;
        }
        if (box.left < -1 || box.right > innerWidth + 1 || box.top < -1 || box.bottom > innerHeight + 1) return "the window";
        return null;
    }

    // How many characters of the element's text show before the element's own edge cuts them off; where the
    // engine draws "…" over the last one that fits, that one counts as cut too.
    function visibleCharacters(element) {
        const edge = element.getBoundingClientRect();
        const style = getComputedStyle(element);
        if (style.overflowX === "visible") return element.textContent.length;
        const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
        let count = 0;
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            for (let i = 0; i < node.data.length; ++i) {
                const range = document.createRange();
                range.setStart(node, i);
                range.setEnd(node, i + 1);
                const box = range.getBoundingClientRect();
                if (box.right > edge.right + 0.5 || box.bottom > edge.bottom + 0.5) {
                    return style.textOverflow === "ellipsis" ? Math.max(0, count - 1) : count;
                }
                ++count;
            }
        }
        return count;
    }

    return { note, report, testable, texts, withPixels, fit };
})();
