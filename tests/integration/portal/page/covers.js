// Loads each address of window.coverTest through the covers scheme, as the news pages build them, and reports
// whether it loaded (with its size) or raised the error event the pages fall back on.
const host = window.__KORVEL__;

function load(url) {
    return new Promise((resolve) => {
        const image = new Image();
        image.onload = () => resolve({ loaded: true, width: image.naturalWidth, height: image.naturalHeight });
        image.onerror = () => resolve({ loaded: false });
        image.src = "covers://localhost/?src=" + encodeURIComponent(url);
        document.body.append(image);
    });
}

const results = [];
for (const url of window.coverTest) results.push(await load(url));
await host.invoke("report", { results });
