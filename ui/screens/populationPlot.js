// The history chart: a canvas of up to three lines with a shared scale, a pointer and keyboard hint, and the PNG
// export. Its size comes from the servers style sheet.
import { node, offerDownload, savedFileText, toast } from "../core/dom.js";
import { num } from "../core/format.js";
import { chartHint, chartRuns, chartStep, periods } from "../domain/populationChart.js";

const margin = { left: 47, right: 18, top: 14, bottom: 28 };
const dashes = [[], [8, 4], [2, 4]];
const exportSize = { width: 1600, height: 760 };
const exportChart = { x: 54, y: 118, width: 746, height: 260, scale: 2 };

function cssValue(name, fallback) {
    return getComputedStyle(document.body).getPropertyValue(name).trim() || fallback;
}

function alphaColor(color, alpha) {
    const probe = document.createElement("canvas").getContext("2d");
    probe.fillStyle = color;
    const value = probe.fillStyle;
    if (/^#[0-9a-f]{6}$/i.test(value)) {
        const n = Number.parseInt(value.slice(1), 16);
        return `rgba(${n >> 16}, ${(n >> 8) & 255}, ${n & 255}, ${alpha})`;
    }
    return value;
}

// The slope at each point: 0 at the ends, over wide gaps, at peaks, troughs and flats; else the gentler side.
function slopes(run, interval) {
    return run.map((point, i) => {
        if (i === 0 || i === run.length - 1) return 0;
        const before = run[i - 1];
        const after = run[i + 1];
        if (after.time - before.time > 2.6 * interval) return 0;
        const left = (point.players - before.players) / (point.time - before.time);
        const right = (after.players - point.players) / (after.time - point.time);
        if (left === 0 || right === 0 || Math.sign(left) !== Math.sign(right)) return 0;
        return Math.abs(left) < Math.abs(right) ? left : right;
    });
}

function drawChart(context, width, height, lines, hint, options = {}) {
    const plot = {
        left: margin.left,
        top: margin.top,
        width: Math.max(1, width - margin.left - margin.right),
        height: Math.max(1, height - margin.top - margin.bottom),
    };
    const first = lines[0]?.series;
    const hintColor = cssValue("--hint", "#a2a4ad");
    context.clearRect(0, 0, width, height);
    if (!first) return plot;
    const peak = Math.max(0, ...lines.map((line) => line.series.peak ?? 0));
    const step = chartStep(peak);
    const top = 4 * step;
    const x = (time) => plot.left + ((time - first.start) / (first.end - first.start)) * plot.width;
    const y = (players) => plot.top + plot.height - (players / top) * plot.height;
    const anyPoints = lines.some((line) => line.series.points.length);

    context.font = "500 11px Inter, sans-serif";
    context.lineWidth = 1;
    for (let i = 0; i <= 4; ++i) {
        const lineY = y(i * step);
        context.save();
        context.globalAlpha = 0.19;
        context.strokeStyle = hintColor;
        context.setLineDash([3, 5]);
        context.beginPath();
        context.moveTo(plot.left, lineY);
        context.lineTo(plot.left + plot.width, lineY);
        context.stroke();
        context.restore();
        if (anyPoints) {
            context.fillStyle = hintColor;
            context.textAlign = "right";
            context.fillText(num(i * step), plot.left - 11, lineY + 4);
        }
    }
    context.textAlign = "center";
    context.fillStyle = hintColor;
    for (const tick of first.ticks) context.fillText(tick.label, x(tick.time), height - 4);

    const fill = lines.length === 1 ? 0.32 : 0.08;
    for (const [index, line] of lines.entries()) {
        const { points, interval } = line.series;
        for (const run of chartRuns(points, interval)) {
            const slope = slopes(run, interval);
            context.save();
            context.strokeStyle = line.color;
            context.fillStyle = line.color;
            context.lineWidth = 2.5;
            context.lineJoin = "round";
            context.lineCap = "round";
            if (run.length === 1) {
                context.beginPath();
                context.arc(x(run[0].time), y(run[0].players), 2.5, 0, 2 * Math.PI);
                context.fill();
                context.restore();
                continue;
            }
            const path = new Path2D();
            path.moveTo(x(run[0].time), y(run[0].players));
            for (let i = 1; i < run.length; ++i) {
                const a = run[i - 1];
                const b = run[i];
                const d = b.time - a.time;
                path.bezierCurveTo(
                    x(a.time + d / 3), y(a.players + (slope[i - 1] * d) / 3),
                    x(b.time - d / 3), y(b.players - (slope[i] * d) / 3),
                    x(b.time), y(b.players),
                );
            }
            const area = new Path2D(path);
            area.lineTo(x(run.at(-1).time), y(0));
            area.lineTo(x(run[0].time), y(0));
            area.closePath();
            const gradient = context.createLinearGradient(0, plot.top, 0, plot.top + plot.height);
            gradient.addColorStop(0, alphaColor(line.color, fill));
            gradient.addColorStop(1, alphaColor(line.color, 0));
            context.fillStyle = gradient;
            context.fill(area);
            context.setLineDash(dashes[index] ?? []);
            context.stroke(path);
            context.restore();
        }
        const marked = hint ? nearest(points, hint.at, interval) : points.at(-1);
        if (!marked) continue;
        const mx = x(marked.time);
        const my = y(marked.players);
        if (hint && index === 0) {
            context.save();
            context.strokeStyle = line.color;
            context.lineWidth = 1;
            context.setLineDash([3, 4]);
            context.beginPath();
            context.moveTo(mx, plot.top);
            context.lineTo(mx, plot.top + plot.height);
            context.stroke();
            context.restore();
        }
        context.save();
        context.fillStyle = line.color;
        context.globalAlpha = 0.2;
        context.beginPath();
        context.arc(mx, my, 10, 0, 2 * Math.PI);
        context.fill();
        context.globalAlpha = 1;
        context.beginPath();
        context.arc(mx, my, 4, 0, 2 * Math.PI);
        context.fill();
        context.restore();
    }
    void options;
    return plot;
}

function nearest(points, time, interval) {
    let best = null;
    let distance = Infinity;
    for (const point of points) {
        const d = Math.abs(point.time - time);
        if (d < distance) {
            best = point;
            distance = d;
        }
    }
    return best && distance <= interval ? best : null;
}

export function populationPlot(caption) {
    const canvas = node("canvas", "", "populationPlot");
    canvas.setAttribute("role", "slider");
    canvas.setAttribute("aria-label", "Онлайн по времени. Листайте замеры стрелками");
    let lines = [];
    let hintTime = null;
    let frame = 0;

    const first = () => lines[0]?.series;

    function captionParts(hint) {
        const series = first();
        if (!series) return [];
        if (!hint) return series.points.length ? ["Онлайн", "Наведите на график или используйте стрелки"] : [];
        if (lines.length === 1) {
            const rest = hint.point ? [hint.time, num(hint.point.players) + " онлайн"].filter(Boolean) : [hint.note];
            return [hint.label, ...rest];
        }
        return [
            hint.label,
            ...lines.map((line) => {
                const point = nearest(line.series.points, hint.at, line.series.interval);
                return line.name + " · " + (point ? num(point.players) : "—");
            }),
        ];
    }

    function drawCaption(hint) {
        const parts = captionParts(hint);
        caption.replaceChildren();
        if (parts.length) caption.append(node("strong", parts[0]));
        if (hint && lines.length > 1) {
            for (const [i, text] of parts.slice(1).entries()) {
                const entry = node("span", text, "entry");
                entry.style.borderLeft = "3px solid " + lines[i].color;
                caption.append(entry);
            }
        } else if (parts.length > 1) {
            caption.append(node("span", " · " + parts.slice(1).join(" · ")));
        }
        const series = first();
        const count = series?.points.length ?? 0;
        canvas.setAttribute("aria-valuetext", parts.join(" · "));
        canvas.setAttribute("aria-valuemax", String(Math.max(0, count - 1)));
        canvas.setAttribute("aria-valuemin", "0");
        canvas.setAttribute("aria-valuenow", String(hint?.index ?? Math.max(0, count - 1)));
        canvas.tabIndex = count ? 0 : -1;
    }

    function draw() {
        frame = 0;
        const ratio = Math.max(2, globalThis.devicePixelRatio || 1);
        const width = canvas.clientWidth || 600;
        const height = canvas.clientHeight || 240;
        canvas.width = Math.round(width * ratio);
        canvas.height = Math.round(height * ratio);
        const context = canvas.getContext("2d");
        context.setTransform(ratio, 0, 0, ratio, 0, 0);
        const series = first();
        const hint = series && hintTime !== null ? chartHint(series, hintTime) : null;
        drawChart(context, width, height, lines, hint);
        drawCaption(hint);
    }

    const schedule = () => {
        if (!frame) frame = requestAnimationFrame(draw);
    };

    function pointerTime(event) {
        const series = first();
        if (!series) return null;
        const box = canvas.getBoundingClientRect();
        const width = box.width - margin.left - margin.right;
        const fraction = Math.min(1, Math.max(0, (event.clientX - box.left - margin.left) / Math.max(1, width)));
        return series.start + fraction * (series.end - series.start);
    }
    const onPointer = (event) => {
        hintTime = pointerTime(event);
        schedule();
    };
    const clear = () => {
        hintTime = null;
        schedule();
    };
    canvas.addEventListener("pointermove", onPointer);
    canvas.addEventListener("pointerdown", onPointer);
    canvas.addEventListener("pointerleave", clear);
    canvas.addEventListener("blur", clear);
    canvas.addEventListener("keydown", (event) => {
        const points = first()?.points ?? [];
        if (!points.length || !["ArrowLeft", "ArrowRight", "Home", "End"].includes(event.key)) return;
        event.preventDefault();
        let from = points.length - 1;
        if (hintTime !== null) {
            from = -1;
            for (const [i, point] of points.entries()) if (point.time <= hintTime) from = i;
            if (from < 0) from = 0;
        }
        const target =
            event.key === "Home" ? 0 : event.key === "End" ? points.length - 1 : from + (event.key === "ArrowLeft" ? -1 : 1);
        hintTime = points[Math.min(points.length - 1, Math.max(0, target))].time;
        schedule();
    });
    const resize = new ResizeObserver(schedule);
    resize.observe(canvas);

    return {
        canvas,
        update(next) {
            const before = first();
            lines = next;
            const after = first();
            if (hintTime !== null && (!before || !after || before.period !== after.period || hintTime < after.start || hintTime > after.end)) {
                hintTime = null;
            }
            schedule();
        },
        save(name, source) {
            const series = first();
            if (!series) return;
            const image = document.createElement("canvas");
            image.width = exportSize.width;
            image.height = exportSize.height;
            const context = image.getContext("2d");
            context.fillStyle = cssValue("--surface", "#191a1e");
            context.fillRect(0, 0, image.width, image.height);
            const label = periods.find((p) => p.key === series.period)?.label ?? "";
            context.fillStyle = cssValue("--text", "#f6f6f8");
            context.font = "bold 34px Inter, sans-serif";
            context.fillText(name + " · " + label, 54, 72);
            context.font = "bold 20px Inter, sans-serif";
            for (const [i, line] of lines.entries()) {
                const left = 54 + i * 410;
                context.fillStyle = line.color;
                context.fillRect(left, 97, 30, 5);
                context.fillStyle = cssValue("--text", "#f6f6f8");
                context.fillText(line.name, left + 40, 106);
            }
            const chart = document.createElement("canvas");
            chart.width = exportChart.width * exportChart.scale;
            chart.height = exportChart.height * exportChart.scale;
            const chartContext = chart.getContext("2d");
            chartContext.setTransform(exportChart.scale, 0, 0, exportChart.scale, 0, 0);
            drawChart(chartContext, exportChart.width, exportChart.height, lines, null);
            context.drawImage(chart, exportChart.x, exportChart.y);
            const when = new Date(series.now);
            const stamp = when.toLocaleDateString("ru-RU") + " " + when.toLocaleTimeString("ru-RU");
            context.fillStyle = cssValue("--hint", "#a2a4ad");
            context.font = "24px Inter, sans-serif";
            context.fillText(source + "   ·   " + stamp, 54, 710);
            const file = "Korvel-" + name + "-" + series.period + ".png";
            image.toBlob((blob) => {
                if (blob) offerDownload(file, blob);
                else toast(savedFileText({ name: file, saved: false }));
            }, "image/png");
        },
        dispose() {
            resize.disconnect();
            cancelAnimationFrame(frame);
            frame = 0;
        },
    };
}
