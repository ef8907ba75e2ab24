// The first command after the first render: our host's page interface when it is there, else the bare handler.
requestAnimationFrame(() => {
    if (window.__KORVEL__) window.__KORVEL__.invoke("first", {});
    else window.webkit.messageHandlers.bench.postMessage("first");
});
