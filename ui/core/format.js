// Russian text of numbers and dates. Month names come from our own table so that WebKit and Chromium write the
// same text whatever locale data each engine carries.
const monthsGenitive = [
    "января", "февраля", "марта", "апреля", "мая", "июня",
    "июля", "августа", "сентября", "октября", "ноября", "декабря",
];
const monthsShort = ["янв", "фев", "мар", "апр", "мая", "июн", "июл", "авг", "сен", "окт", "ноя", "дек"];

const pictographs = /[\p{Extended_Pictographic}\uFE0F]/gu;

export function clean(text) {
    return String(text ?? "").replace(pictographs, "").trim();
}

// A date text as a local Date: a text with "T" is read as it stands; any other is its first ten characters read
// as that day at noon, so a bare date never slips to the neighbouring day in any time zone.
export function readDate(text) {
    const value = String(text ?? "");
    if (value.includes("T")) return new Date(value);
    const day = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value.slice(0, 10));
    if (!day) return new Date(NaN);
    return new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3]), 12, 0, 0);
}

function valid(date) {
    return date instanceof Date && !Number.isNaN(date.getTime());
}

// "5 марта 2025 г."; the empty text for a date that does not read.
export function longDate(date) {
    if (!valid(date)) return "";
    return `${date.getDate()} ${monthsGenitive[date.getMonth()]} ${date.getFullYear()} г.`;
}

export function stamp(text) {
    return longDate(readDate(text));
}

// "5 мар"
export function shortDay(date) {
    if (!valid(date)) return "";
    return `${date.getDate()} ${monthsShort[date.getMonth()]}`;
}

// "09:05", the local time as Russian pages write it.
export function clock(date) {
    if (!valid(date)) return "";
    const pad = (n) => String(n).padStart(2, "0");
    return `${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

// Digit groups of three separated by ordinary spaces, a decimal comma and at most three decimals.
export function num(value) {
    const number = Number(value);
    if (!Number.isFinite(number)) return String(value ?? "");
    const [whole, fraction] = String(Math.round(Math.abs(number) * 1000) / 1000).split(".");
    const grouped = whole.replace(/\B(?=(\d{3})+(?!\d))/g, " ");
    return (number < 0 ? "-" : "") + grouped + (fraction ? "," + fraction : "");
}
