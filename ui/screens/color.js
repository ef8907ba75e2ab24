import { $, button, closePopup, node, popup } from "../core/dom.js";

const channels = [
    ["Красный", "#f66969"],
    ["Зелёный", "#48c78c"],
    ["Синий", "#579aff"],
];

export function paintTrack(slider) {
    const low = Number(slider.min) || 0;
    const high = Number(slider.max) || 100;
    const share = high > low ? ((Number(slider.value) - low) / (high - low)) * 100 : 0;
    slider.style.setProperty("--fill", share.toFixed(2) + "%");
}

function asHex(values) {
    return "#" + values.map((v) => Math.max(0, Math.min(255, Math.round(v))).toString(16).padStart(2, "0")).join("");
}

// The colour picker dialog: three channel sliders; `apply` gets the chosen colour in lower case.
export function chooseColor(title, initial, apply) {
    const start = /^#[0-9a-f]{6}$/i.test(initial ?? "") ? initial : "#000000";
    const values = [1, 3, 5].map((at) => parseInt(start.slice(at, at + 2), 16));
    const sample = node("div", "", "colorSample");
    const code = node("span", "", "colorCode");
    sample.append(code);
    const show = () => {
        const colour = asHex(values);
        sample.style.setProperty("--sample", colour);
        code.textContent = colour.toUpperCase();
    };
    const rows = channels.map(([label, track], index) => {
        const row = node("label", "", "channelRow");
        const slider = node("input");
        slider.type = "range";
        slider.min = "0";
        slider.max = "255";
        slider.value = String(values[index]);
        slider.setAttribute("aria-label", label);
        slider.style.setProperty("--track", track);
        const value = node("span", slider.value, "channelValue");
        slider.addEventListener("input", () => {
            values[index] = Number(slider.value);
            value.textContent = slider.value;
            paintTrack(slider);
            show();
        });
        paintTrack(slider);
        row.append(node("span", label), slider, value);
        return row;
    });
    show();
    const actions = node("div", "", "colorActions");
    actions.append(
        button("Отмена", () => closePopup()),
        button("Применить", () => {
            closePopup();
            apply(asHex(values));
        }, "installRelease"),
    );
    popup(title, [sample, ...rows, actions]);
    $("body")?.classList.add("colorPicker");
}
