import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { assess, cardText, cleanProcessorName, graphicsLevel, processorLevel, windowsText } from "../../ui/domain/hardware.js";

describe("processor grade", () => {
    test("the first matching pattern decides, per edition", () => {
        const cases = [
            ["Intel(R) Core(TM)2 Quad CPU Q6600 @ 2.40GHz", 1, 0],
            ["AMD Phenom(tm) 9850 Quad-Core Processor", 1, 0],
            ["AMD FX-8350 Eight-Core Processor", 2, 0],
            ["AMD FX 8350", 2, 0],
            ["Intel(R) Core(TM) i5-3470 CPU @ 3.20GHz", 2, 0],
            ["AMD FX-9590", 2, 1],
            ["Intel(R) Core(TM) i7-4770 CPU @ 3.40GHz", 2, 1],
            ["Intel(R) Core(TM) i5-9600K CPU @ 3.70GHz", 2, 2],
            ["12th Gen Intel(R) Core(TM) i5-12400F", 2, 2],
            ["13th Gen Intel(R) Core(TM) i9-13900HX", 2, 2],
            ["Intel(R) Core(TM) Ultra 7 155H", 2, 2],
            ["AMD Ryzen 5 3600 6-Core Processor", 2, 2],
            ["AMD Ryzen 7 5800X3D 8-Core Processor", 2, 2],
            ["Intel(R) Core(TM) i7-7700K CPU @ 4.20GHz", 2, null],
            ["AMD Ryzen 5 2600X Six-Core Processor", 2, null],
            ["Intel(R) Core(TM) i3-10100", null, null],
            ["Apple M2", null, null],
        ];
        for (const [name, legacy, enhanced] of cases) {
            assert.equal(processorLevel(name, false), legacy, name);
            assert.equal(processorLevel(name, true), enhanced, name);
        }
        assert.equal(processorLevel(null, true), null);
    });
});

describe("graphics grade", () => {
    test("later rules override earlier ones and memory caps the grade", () => {
        const cases = [
            ["NVIDIA GeForce 9800 GT", 1, 1, 0],
            ["AMD Radeon HD 4870", 1, 1, 0],
            ["NVIDIA GeForce GTX 660", 2, 2, 0],
            ["NVIDIA GeForce GTX 1060 3GB", 3, 2, 0], // the 4 GB floor for Enhanced 1
            ["NVIDIA GeForce GTX 1060 6GB", 6, 2, 1],
            ["AMD Radeon RX 6600", 8, 2, 1],
            ["AMD Radeon RX 6600 XT", 8, 2, 2], // rule 3 matched first, rule 4 wins
            ["NVIDIA GeForce RTX 3060", 12, 2, 2],
            ["NVIDIA GeForce RTX 4060 Laptop GPU", 8, 2, 2],
            ["NVIDIA GeForce RTX 4060 Laptop GPU", 7.8, 2, 2], // rounds to 8
            ["NVIDIA GeForce RTX 4050 Laptop GPU", 6, 2, 1],
            ["NVIDIA GeForce RTX 3060 Mobile", 6, 2, 1],
            ["NVIDIA GeForce RTX 4090", 3.4, 2, 0],
            ["NVIDIA GeForce RTX 3050", 1.4, 1, 0],
            ["NVIDIA GeForce RTX 3050", 0.4, 0, 0],
            ["Microsoft Basic Render Driver", 8, null, null],
        ];
        for (const [name, vram, legacy, enhanced] of cases) {
            assert.equal(graphicsLevel({ name, vram }, false), legacy, `${name} ${vram}`);
            assert.equal(graphicsLevel({ name, vram }, true), enhanced, `${name} ${vram}`);
        }
        assert.equal(graphicsLevel({ name: "NVIDIA GeForce RTX 3060", vram: null }, true), null);
        assert.equal(graphicsLevel({ name: "NVIDIA GeForce RTX 3060", vram: 0 }, true), null);
        assert.equal(graphicsLevel(null, true), null);
    });

    test("names and values read as the panel shows them", () => {
        assert.equal(cardText({ name: "NVIDIA GeForce RTX 4060 Laptop GPU", vram: 7.8 }), "RTX 4060 Laptop · 8 ГБ");
        assert.equal(cardText({ name: "AMD Radeon RX 6600", vram: 0.4 }), "AMD Radeon RX 6600");
        assert.equal(cleanProcessorName("  Intel(R) Core(TM) i5-9600K CPU @ 3.70GHz "), "Intel Core i5-9600K @ 3.70GHz");
        assert.equal(cleanProcessorName("AMD Ryzen(tm) 5 3600 cpu"), "AMD Ryzen 5 3600");
        assert.deepEqual([22000, 21999, 10240, 10239, null].map(windowsText), [
            "Windows 11",
            "Windows 10",
            "Windows 10",
            "Windows до 10",
            "Нет данных",
        ]);
    });
});

const strong = {
    cpu: "AMD Ryzen 7 5800X3D 8-Core Processor",
    gpu: [{ name: "NVIDIA GeForce RTX 4070", vram: 12 }],
    build: 26100,
    ram: 32,
    usable: 31.9,
    available: 20,
    volumes: {
        Legacy: { drive: "D:", free: 300, total: 1000, ssd: true },
        Enhanced: { drive: "E:", free: 300, total: 1000, ssd: true },
        default: { drive: "C:", free: 80, total: 500, ssd: false },
    },
    ragePath: "C:\\RAGEMP\\ragemp_v.exe",
};

describe("assessment", () => {
    test("a strong installed Legacy machine is recommended with the one closing sentence", () => {
        const result = assess(strong, "Legacy", true);
        assert.equal(result.tier, 2);
        assert.deepEqual(result.rows.map((row) => row.level), [2, 2, 2, 2, 2]);
        assert.deepEqual(result.rows.map((row) => row.value), [
            "AMD Ryzen 7 5800X3D 8-Core Processor",
            "RTX 4070 · 12 ГБ",
            "32 ГБ",
            "SSD D: · игра установлена",
            "Windows 11",
        ]);
        assert.deepEqual(result.rows.map((row) => row.target), [
            "i5-3470 / FX-8350",
            "GTX 660 / HD 7870 · 2 ГБ",
            "8 ГБ",
            "125 ГБ при установке",
            "Windows 10 или новее",
        ]);
        assert.equal(result.disk, strong.volumes.Legacy);
        assert.deepEqual(result.advice, ["Можно начать с высоких настроек. Если в городе падает FPS, уменьшите дальность прорисовки."]);
    });

    test("the best card is chosen, no grade counting 0, ties to more memory", () => {
        const gpu = [
            { name: "Microsoft Basic Render Driver", vram: 0 },
            { name: "NVIDIA GeForce GTX 1060 6GB", vram: 6 },
            { name: "AMD Radeon RX 5700", vram: 8 },
        ];
        assert.equal(assess({ ...strong, gpu }, "Enhanced", true).rows[1].value, "AMD Radeon RX 5700 · 8 ГБ");
        const unknownOnly = [
            { name: "Unknown Adapter A", vram: 2 },
            { name: "Unknown Adapter B", vram: 4 },
        ];
        const row = assess({ ...strong, gpu: unknownOnly }, "Legacy", true).rows[1];
        assert.equal(row.value, "Unknown Adapter B · 4 ГБ");
        assert.equal(row.level, null);
        assert.equal(assess({ ...strong, gpu: [] }, "Legacy", true).rows[1].value, null);
    });

    test("the tier is 0 with any 0, else null with any unknown, else the lowest", () => {
        const cases = [
            [{}, 2],
            [{ cpu: "Intel(R) Core(TM) i3-10100" }, null],
            [{ cpu: "Intel(R) Core(TM) i3-10100", ram: 3 }, 0],
            [{ ram: 6 }, 1],
            [{ build: null }, null],
            [{ build: 9600 }, 0],
        ];
        for (const [change, tier] of cases) assert.equal(assess({ ...strong, ...change }, "Legacy", true).tier, tier, JSON.stringify(change));
    });

    test("memory of 0 is an unmeasured value, not an empty machine", () => {
        const result = assess({ ...strong, ram: 0 }, "Legacy", true);
        assert.equal(result.rows[2].value, null);
        assert.equal(result.rows[2].level, null);
        assert.equal(result.tier, null);
        assert.ok(!result.advice.some((line) => line.startsWith("Для рекомендуемого уровня")));
        assert.ok(result.advice.includes("Сверьте вручную с требованиями Rockstar — оперативная память."));
    });

    test("Linux summaries without a build leave the system row to a manual check", () => {
        const result = assess({ ...strong, build: null }, "Enhanced", true);
        assert.equal(result.rows[4].value, "Нет данных");
        assert.equal(result.rows[4].level, null);
        assert.equal(result.tier, null);
        assert.equal(assess({ ...strong, build: null, ram: 4 }, "Enhanced", true).tier, 0);
    });

    test("the drive is graded on the game's volume, or the system drive when not installed", () => {
        const enhanced = (volume, installed) =>
            assess({ ...strong, volumes: { Enhanced: volume, default: volume } }, "Enhanced", installed).rows[3];
        assert.equal(enhanced({ drive: "E:", free: 50, ssd: true }, true).level, 2);
        assert.equal(enhanced({ drive: "E:", free: 50, ssd: false }, true).level, 0);
        assert.equal(enhanced({ drive: "E:", free: 50, ssd: null }, true).level, null);
        assert.equal(enhanced({ drive: "C:", free: 50, ssd: true }, false).level, 0);
        assert.equal(enhanced({ drive: "C:", free: 200, ssd: null }, false).value, "Диск C: · системный диск");
        assert.equal(assess({ ...strong, volumes: {} }, "Legacy", true).rows[3].level, null);
    });

    test("advice comes in its fixed order", () => {
        const weak = {
            cpu: "Intel(R) Core(TM) i7-4770 CPU @ 3.40GHz",
            gpu: [{ name: "NVIDIA GeForce GTX 1060 6GB", vram: 6 }],
            build: 19045,
            ram: 8,
            usable: 7.9,
            available: 1.5,
            volumes: { default: { drive: "C:", free: 60, total: 250, ssd: true } },
            ragePath: null,
        };
        assert.deepEqual(assess(weak, "Enhanced", false).advice, [
            "Для рекомендуемого уровня нужно 16 ГБ оперативной памяти.",
            "Выберите диск со свободными 105 ГБ.",
            "Снизьте качество текстур и теней. Можно попробовать Legacy.",
            "Уменьшите дальность прорисовки и плотность населения.",
            "Рекомендуется Windows 11.",
            "Свободно меньше 2 ГБ памяти. Закройте лишние приложения.",
            "Укажите папку GTA V в настройках игры.",
            "Для прямого входа укажите ragemp_v.exe.",
            "Двухканальный режим ОЗУ и поддержка DirectStorage требуют отдельной проверки.",
        ]);
        const hdd = { ...strong, volumes: { Enhanced: { drive: "E:", free: 10, total: 500, ssd: false } } };
        assert.deepEqual(assess(hdd, "Enhanced", true).advice, [
            "Перенесите Enhanced на SSD.",
            "Освободите место для обновлений на диске игры.",
            "Двухканальный режим ОЗУ и поддержка DirectStorage требуют отдельной проверки.",
        ]);
        const unknownDrive = { ...strong, cpu: "Apple M2", volumes: { Enhanced: { drive: "E:", free: 300, ssd: null } } };
        assert.ok(assess(unknownDrive, "Enhanced", true).advice.includes("Сверьте вручную с требованиями Rockstar — процессор, накопитель."));
    });
});
