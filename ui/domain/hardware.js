// Grades the player's computer against one GTA V edition from the core's hardware summary and gives advice.
// Levels: 0 below minimum, 1 minimum, 2 recommended, null not decidable. Pure.

// Processors: the first pattern that matches the upper-cased name decides; [Legacy, Enhanced].
const processorRules = [
    [/\b(Q6600|PHENOM.*9850)\b/, [1, 0]],
    [/\b(FX[- ]?8350|I5-3470)\b/, [2, 0]],
    [/\b(FX[- ]?9590|I7-4770)\b/, [2, 1]],
    [
        /\b(CORE.*ULTRA [579] \d{3}H|I[579]-(?:1[2-4])\d{3}(?:H|HX|K|KF|F)?|I[79]-(?:9\d{3}|1[01]\d{3})(?:K|KF|F|H)?|I5-(?:9600K|10[456]\d\d|11[456]\d\d)(?:F|K)?|RYZEN [579] (?:3[6789]\d\d|[45789][6-9]\d\d)(?:X|G|X3D|H|HS|HX)?)\b/,
        [2, 2],
    ],
    [/\b(?:I[57]-[4-8]\d{3}[KF]?|RYZEN [357] [12]\d{3}X?)\b/, [2, null]],
];

// Graphics cards: every rule is tested in turn and a later match overrides an earlier one; [Legacy, Enhanced].
const graphicsRules = [
    [/\b(?:9800 GT|HD ?4870)\b/, [1, 0]],
    [/\b(?:GTX ?(?:660|7[67]0|9[567]0)|HD ?7870)\b/, [2, 0]],
    [/\b(?:GTX ?(?:10[5678]0|16[356]0)|RTX ?(?:20[678]0|3050)|RX ?(?:5[789]0|5[567]00|6[45]00|6600))\b/, [2, 1]],
    [/\bRTX ?(?:30[6789]0|40[56789]0|50[56789]0)\b|\bRX ?(?:6600 ?XT|6[789]00|7[6789]00|90[67]0)\b/, [2, 2]],
];
const laptopCard = /RTX ?(?:3060|4050|5050)\b/;

const memoryTarget = { Legacy: 8, Enhanced: 16 };
const diskNeeded = { Legacy: 125, Enhanced: 105 };
const systemTarget = { Legacy: "Windows 10 или новее", Enhanced: "Windows 11" };
const processorTarget = { Legacy: "i5-3470 / FX-8350", Enhanced: "i5-9600K / Ryzen 5 3600" };
const graphicsTarget = { Legacy: "GTX 660 / HD 7870 · 2 ГБ", Enhanced: "RTX 3060 / RX 6600 XT · 8 ГБ" };

const number = (value) => typeof value === "number" && Number.isFinite(value);

export function processorLevel(name, enhanced) {
    if (typeof name !== "string") return null;
    const upper = name.toUpperCase();
    const rule = processorRules.find(([pattern]) => pattern.test(upper));
    return rule ? rule[1][enhanced ? 1 : 0] : null;
}

export function graphicsLevel(card, enhanced) {
    if (!card || typeof card.name !== "string") return null;
    const upper = card.name.toUpperCase();
    let level;
    for (const [pattern, levels] of graphicsRules) if (pattern.test(upper)) level = levels[enhanced ? 1 : 0];
    if (enhanced && /LAPTOP|MOBILE/.test(upper) && laptopCard.test(upper)) level = 1;
    if (level === undefined || !number(card.vram) || card.vram <= 0) return null;
    // The adapter may report a little less than its nominal memory.
    const memory = Math.round(card.vram);
    const cap = memory >= (enhanced ? 8 : 2) ? 2 : memory >= (enhanced ? 4 : 1) ? 1 : 0;
    return Math.min(level, cap);
}

export function cleanProcessorName(name) {
    return typeof name === "string" ? name.replace(/\(R\)|\(TM\)| CPU/gi, "").trim() : "";
}

export function cardText(card) {
    if (!card || typeof card.name !== "string") return null;
    let text = card.name.replace("NVIDIA GeForce ", "").replace("Laptop GPU", "Laptop");
    if (number(card.vram) && card.vram >= 0.5) text += " · " + Math.round(card.vram) + " ГБ";
    return text;
}

export function windowsText(build) {
    if (!number(build)) return "Нет данных";
    if (build >= 22000) return "Windows 11";
    if (build >= 10240) return "Windows 10";
    return "Windows до 10";
}

// Of all cards the best graded one (no grade counts as 0), ties to the larger memory.
function chosenCard(cards, enhanced) {
    let best = null;
    for (const card of cards) {
        if (!card || typeof card !== "object") continue;
        const level = graphicsLevel(card, enhanced) ?? 0;
        const memory = number(card.vram) ? card.vram : 0;
        if (!best || level > best.level || (level === best.level && memory > best.memory)) best = { card, level, memory };
    }
    return best?.card ?? null;
}

function diskLevel(disk, installed, edition) {
    if (!disk || typeof disk !== "object") return null;
    if (!installed && number(disk.free) && disk.free < diskNeeded[edition]) return 0;
    if (edition === "Legacy") return 2;
    if (disk.ssd !== true && disk.ssd !== false) return null;
    return disk.ssd ? 2 : 0;
}

function diskText(disk, installed) {
    if (!disk || typeof disk !== "object") return null;
    const kind = disk.ssd === true ? "SSD" : disk.ssd === false ? "HDD" : "Диск";
    return `${kind} ${disk.drive ?? ""} · ${installed ? "игра установлена" : "системный диск"}`;
}

export function assess(pc, edition, installed) {
    const summary = pc && typeof pc === "object" ? pc : {};
    const game = edition === "Enhanced" ? "Enhanced" : "Legacy";
    const enhanced = game === "Enhanced";
    const volumes = summary.volumes && typeof summary.volumes === "object" ? summary.volumes : {};
    const disk = (installed ? volumes[game] : volumes.default) ?? null;
    const card = chosenCard(Array.isArray(summary.gpu) ? summary.gpu : [], enhanced);
    const build = number(summary.build) ? summary.build : null;
    // 0 is the summary's "could not measure", not an empty machine.
    const ram = number(summary.ram) && summary.ram > 0 ? summary.ram : null;
    const target = memoryTarget[game];
    const needed = diskNeeded[game];

    const cpuName = cleanProcessorName(summary.cpu);
    const processor = {
        icon: "cpu",
        name: "Процессор",
        value: cpuName || null,
        level: processorLevel(summary.cpu, enhanced),
        target: processorTarget[game],
    };
    const graphics = {
        icon: "monitor",
        name: "Видеокарта",
        value: cardText(card),
        level: graphicsLevel(card, enhanced),
        target: graphicsTarget[game],
    };
    const memory = {
        icon: "memory-stick",
        name: "Оперативная память",
        value: ram === null ? null : ram + " ГБ",
        level: ram === null ? null : ram >= target ? 2 : ram >= target / 2 ? 1 : 0,
        target: target + " ГБ" + (enhanced ? " · два канала" : ""),
    };
    const drive = {
        icon: "hard-drive",
        name: "Накопитель",
        value: diskText(disk, installed),
        level: diskLevel(disk, installed, game),
        target: needed + " ГБ при установке" + (enhanced ? " · SSD" : ""),
    };
    const system = {
        icon: "monitor",
        name: "Система",
        value: windowsText(build),
        level: build === null ? null : build < 10240 ? 0 : enhanced && build < 22000 ? 1 : 2,
        target: systemTarget[game],
    };
    const rows = [processor, graphics, memory, drive, system];

    const levels = rows.map((row) => row.level);
    const tier = levels.includes(0) ? 0 : levels.includes(null) ? null : Math.min(...levels);

    const low = (level) => level === 0 || level === 1;
    const advice = [];
    if (low(memory.level)) advice.push(`Для рекомендуемого уровня нужно ${target} ГБ оперативной памяти.`);
    if (drive.level === 0) {
        const short = !installed && number(disk?.free) && disk.free < needed;
        advice.push(short ? `Выберите диск со свободными ${needed} ГБ.` : "Перенесите Enhanced на SSD.");
    }
    if (low(graphics.level)) advice.push("Снизьте качество текстур и теней." + (enhanced ? " Можно попробовать Legacy." : ""));
    if (low(processor.level)) advice.push("Уменьшите дальность прорисовки и плотность населения.");
    if (low(system.level)) advice.push(`Рекомендуется ${system.target}.`);
    const unknown = rows.filter((row) => row.level === null).map((row) => row.name.toLowerCase());
    if (unknown.length) advice.push(`Сверьте вручную с требованиями Rockstar — ${unknown.join(", ")}.`);
    if (number(summary.usable) && number(summary.available) && summary.available < 2)
        advice.push("Свободно меньше 2 ГБ памяти. Закройте лишние приложения.");
    if (installed && number(disk?.free) && disk.free < 15) advice.push("Освободите место для обновлений на диске игры.");
    if (!installed) advice.push("Укажите папку GTA V в настройках игры.");
    if (!summary.ragePath) advice.push("Для прямого входа укажите ragemp_v.exe.");
    if (enhanced) advice.push("Двухканальный режим ОЗУ и поддержка DirectStorage требуют отдельной проверки.");
    if (!advice.length) advice.push("Можно начать с высоких настроек. Если в городе падает FPS, уменьшите дальность прорисовки.");

    return { rows, tier, disk, advice };
}
