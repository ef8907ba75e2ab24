// Theme records, colour arithmetic and the theme code.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { base, decode, encode, lightBackground, lowContrast, luminance, mix, palette, presetName, presets } from "../../ui/domain/themes.js";

const code = (fields) => "Korvel-1:" + fields.join(",");
const good = ["#ff8a36", "#101114", "#f6f6f8", "#58d4a2", "#ffba63", "#fa8787", "", "", "", "", "100", "100", "10"];
const withField = (index, value) => code(good.map((field, i) => (i === index ? value : field)));

describe("theme code", () => {
    const cases = [
        ["the built-in dark theme", code(good), true],
        ["empty derived colours", code(good), true],
        ["derived colours set, upper case", withField(6, "#ABCDEF"), true],
        ["an empty accent", withField(0, ""), false],
        ["an empty background", withField(1, ""), false],
        ["radius 21", withField(12, "21"), false],
        ["radius 20", withField(12, "20"), true],
        ["depth 1000", withField(10, "1000"), false],
        ["depth 200", withField(10, "200"), true],
        ["a field 10.5", withField(12, "10.5"), false],
        ["a signed number", withField(11, "+50"), false],
        ["a short colour", withField(0, "#fff"), false],
        ["a colour without #", withField(0, "ff8a36"), false],
        ["twelve fields", code(good.slice(0, 12)), false],
        ["fourteen fields", code([...good, "1"]), false],
        ["another prefix", "Korvel-2:" + good.join(","), false],
        ["not text", 42, false],
    ];
    for (const [name, text, decodes] of cases) {
        test(`${name} ${decodes ? "decodes" : "is refused"}`, () => {
            assert.equal(decode(text) !== null, decodes);
        });
    }

    test("length: 128 characters may decode, 129 never", () => {
        const full = code(["#ff8a36", "#101114", "#f6f6f8", "#58d4a2", "#ffba63", "#fa8787", "#191a1e", "#141519", "#a2a4ad", "#2b2c30", "100", "100", "010"]);
        assert.ok(full.length <= 128);
        assert.notEqual(decode(full), null);
        const over = full + "x".repeat(129 - full.length);
        assert.equal(over.length, 129);
        assert.equal(decode(over), null);
    });

    test("colours are taken in lower case and every preset round-trips", () => {
        assert.equal(decode(withField(6, "#ABCDEF")).surface, "#abcdef");
        for (const { name, theme } of presets) {
            assert.deepEqual(decode(encode(theme)), { ...theme }, name);
            assert.equal(presetName(decode(encode(theme))), name);
        }
        assert.deepEqual(
            presets.map((p) => p.name),
            ["Korvel", "OLED", "Лёд", "Мята", "Сирень", "Сакура", "Океан", "Коралл", "Лайм", "Песок", "Графит", "Бумага"],
        );
        assert.equal(presets[1].theme.depth, 40);
        assert.equal(presets[11].theme.text, "#20232b", "Бумага is built on the light base");
        assert.equal(presetName({ ...base(), accent: "#123456" }), null);
    });
});

describe("palette", () => {
    test("mix rounds as JavaScript does and writes lower-case pairs", () => {
        assert.equal(mix("#000000", "#ffffff", 50), "#80" + "8080");
        assert.equal(mix("#101114", "#FFFFFF", 4), "#1a1b1d");
        assert.equal(mix("#ff0000", "#00ff00", 0), "#ff0000");
    });

    test("the dark built-in theme derives its surface, side, hint and line", () => {
        const p = palette(base());
        assert.equal(p.surface, mix("#101114", "#ffffff", 4));
        assert.equal(p.side, mix("#101114", "#ffffff", 2));
        assert.equal(p.hint, mix(p.surface, "#f6f6f8", 67));
        assert.equal(p.line, mix(p.surface, "#f6f6f8", 10));
        assert.equal(p.ink, "#101114", "the default accent is light");
        assert.equal(palette({ ...base(), accent: "#203040" }).ink, "#ffffff");
    });

    test("a mid-grey just above 0.179 is light: surface and side lift towards white and the text warns", () => {
        let grey = 0;
        while (luminance("#" + grey.toString(16).padStart(2, "0").repeat(3)) <= 0.179) grey += 1;
        const bg = "#" + grey.toString(16).padStart(2, "0").repeat(3);
        assert.ok(luminance(bg) > 0.179 && luminance(bg) < 0.19);
        const theme = { ...base(), bg, text: "#f6f6f8" };
        assert.ok(lightBackground(bg));
        const p = palette(theme);
        assert.equal(p.surface, mix(bg, "#ffffff", 50));
        assert.equal(p.side, mix(bg, "#ffffff", 30));
        assert.ok(lowContrast(theme.text, p.surface), "the warning shows");
    });

    test("depth scales the lift; set colours are kept; a white accent gets dark ink", () => {
        assert.equal(palette({ ...base(), depth: 0 }).surface, "#101114");
        assert.equal(palette({ ...base(), depth: 200 }).surface, mix("#101114", "#ffffff", 8));
        assert.equal(palette({ ...base(), surface: "#222222" }).surface, "#222222");
        assert.equal(palette({ ...base(), accent: "#ffffff" }).ink, "#101114");
        assert.equal(lowContrast("#ffffff", "#000000"), false);
        assert.equal(lowContrast("#777777", "#888888"), true);
    });
});
