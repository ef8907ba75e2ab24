// The texts of a running update: speed, time left and size, in the forms the header and the prompt show.
const kib = 1024;
const mib = 1024 * 1024;

export function speedText(bytesPerSecond) {
    if (bytesPerSecond < mib) return Math.ceil(bytesPerSecond / kib) + " КБ/с";
    return (bytesPerSecond / mib).toFixed(1) + " МБ/с";
}

export function timeText(seconds) {
    if (seconds >= 60) return Math.ceil(seconds / 60) + " мин";
    return seconds + " с";
}

// Megabytes with at most one decimal in Russian form ("16,5 МБ").
export function sizeText(bytes) {
    const megabytes = Math.round((bytes / mib) * 10) / 10;
    return megabytes.toLocaleString("ru-RU", { maximumFractionDigits: 1 }).replace(/\u00a0/gu, " ") + " МБ";
}
