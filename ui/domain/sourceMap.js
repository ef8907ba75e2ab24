// Fault positions in the bundled page scripts, turned back into the position in the page module they came from,
// through the bundle's source map (version 3; "sources" name the modules by their path in the page folder). So a
// fault report names "screens/servers.js:12:5", as it would without the bundle.

const bundles = ["main.js", "preview.js"];
const digits = new Map([..."ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"].map((c, i) => [c, i]));
// A hostile or runaway map is not read further than this; ours is far smaller.
const maxMappings = 4_000_000;

// The source position of a stack position (line and column count from 1, as stacks show them), or null when the
// map does not cover it. Walks the mappings once up to the line: a fault is rare, so nothing is kept decoded.
export function originalPosition(map, line, column) {
    const mappings = typeof map?.mappings === "string" ? map.mappings : "";
    const sources = Array.isArray(map?.sources) ? map.sources : [];
    if (mappings.length > maxMappings || !(line >= 1) || !(column >= 1)) return null;
    let generatedLine = 1;
    let source = 0;
    let sourceLine = 0;
    let sourceColumn = 0;
    let at = 0;
    let best = null;
    while (at < mappings.length && generatedLine <= line) {
        let generatedColumn = 0;
        while (at < mappings.length && mappings[at] !== ";") {
            const fields = [];
            while (at < mappings.length && mappings[at] !== "," && mappings[at] !== ";") {
                let value = 0;
                let shift = 0;
                let more = true;
                while (more) {
                    const digit = digits.get(mappings[at++]);
                    if (digit === undefined || shift > 30) return null;
                    more = (digit & 32) !== 0;
                    value += (digit & 31) * 2 ** shift;
                    shift += 5;
                }
                fields.push(value % 2 ? -(value - 1) / 2 : value / 2);
            }
            if (mappings[at] === ",") at++;
            if (fields.length === 0) continue;
            generatedColumn += fields[0];
            if (fields.length >= 4) {
                source += fields[1];
                sourceLine += fields[2];
                sourceColumn += fields[3];
            }
            if (generatedLine !== line || generatedColumn > column - 1) continue;
            best = fields.length >= 4 ? { source: sources[source], line: sourceLine + 1, column: sourceColumn + 1 } : null;
        }
        at++;
        generatedLine++;
    }
    return typeof best?.source === "string" ? best : null;
}

function escapeRegExp(text) {
    return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

// The stack with every location in a bundle of `origin` written as the source module's location. `loadMap`
// answers a bundle's parsed map, or null without one (the pages served unbundled, as in the page tests); a location
// the map does not cover, and any location of another script, stays as it is.
export async function sourceStack(stack, origin, loadMap) {
    if (typeof stack !== "string") return stack;
    const pattern = new RegExp(`${escapeRegExp(origin)}/(${bundles.map(escapeRegExp).join("|")}):(\\d+):(\\d+)`, "gi");
    const maps = new Map();
    for (const match of stack.matchAll(pattern)) {
        const file = match[1].toLowerCase();
        if (!maps.has(file)) maps.set(file, await Promise.resolve(loadMap(file)).catch(() => null));
    }
    return stack.replace(pattern, (whole, file, line, column) => {
        const found = originalPosition(maps.get(file.toLowerCase()), Number(line), Number(column));
        return found ? `${origin}/${found.source}:${found.line}:${found.column}` : whole;
    });
}

// The page's own loader: each bundle's map beside it, fetched once, when the first fault needs it.
export function mapLoader(base) {
    const cache = new Map();
    return (file) => {
        if (!cache.has(file)) {
            cache.set(
                file,
                fetch(new URL(file + ".map", base))
                    .then((response) => (response.ok ? response.json() : null))
                    .catch(() => null),
            );
        }
        return cache.get(file);
    };
}
