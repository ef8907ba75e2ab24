// Shows the brand logo as the sidebar does (the text brand until the picture loads) and reports what the page
// scheme answered for the brand paths.
const host = window.__KORVEL__;
const brand = document.getElementById("brand");
const fallback = document.getElementById("fallback");

const picture = new Promise((resolve) => {
    // A picture that already failed or loaded before this script ran fires no more events.
    if (brand.complete) return resolve(brand.naturalWidth > 0);
    brand.addEventListener("load", () => resolve(true));
    brand.addEventListener("error", () => resolve(false));
});

// The scheme's MIME type reaches the page as the body's type; a path found nowhere fails the fetch.
async function answer(path) {
    try {
        const response = await fetch(path);
        const body = await response.blob();
        return { status: response.status, type: body.type, text: await body.text() };
    } catch (error) {
        return { failed: String(error) };
    }
}

const loaded = await picture;
brand.hidden = !loaded;
fallback.hidden = loaded;
const result = {
    logo: loaded,
    width: brand.naturalWidth,
    bold: await answer("fonts/Gotham-Bold.woff2"),
    slashed: await answer("/letters.svg"),
};
// A window that is never shown gets no animation frames; a short pause lets the picture paint.
setTimeout(() => host.invoke("report", { result }), 200);
