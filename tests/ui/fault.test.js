import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { faultCommand } from "../../ui/domain/fault.js";
import { launch } from "./support/browser.js";
import { serve } from "./support/page-server.js";
import { openPage } from "./support/scripted-host.js";

const origin = "korvel://localhost";

describe("fault messages", () => {
    test("keep only our own locations, in stack order, in both engines' forms", () => {
        const cases = [
            {
                name: "Chromium",
                stack:
                    "Error: secret C:\\Users\\me\n    at render (korvel://localhost/screens/servers.js:12:5)\n" +
                    "    at korvel://localhost/core/dom.js:3:14\n    at https://elsewhere.example/app.js:1:1",
                want: "jsFault:error|ui/screens/servers.js:12:5,ui/core/dom.js:3:14",
            },
            {
                name: "WebKit",
                stack: "render@korvel://localhost/screens/servers.js:12:5\n@korvel://localhost/main.js:40:9\nmodule code@",
                want: "jsFault:error|ui/screens/servers.js:12:5,ui/main.js:40:9",
            },
            { name: "letter case", stack: "at KORVEL://LOCALHOST/Domain/Launch.JS:1:2", want: "jsFault:error|ui/Domain/Launch.JS:1:2" },
            { name: "another origin only", stack: "at https://korvel.example.com/app.js:1:1", want: "jsFault:error|" },
            { name: "a folder we do not have", stack: "at korvel://localhost/legal/x.js:1:1", want: "jsFault:error|" },
            { name: "a nested folder", stack: "at korvel://localhost/core/deep/x.js:1:1", want: "jsFault:error|" },
            { name: "digits in a name", stack: "at korvel://localhost/app2.js:1:1", want: "jsFault:error|" },
            { name: "no column", stack: "at korvel://localhost/app.js:1", want: "jsFault:error|" },
            { name: "not text", stack: { stack: "korvel://localhost/app.js:1:1" }, want: "jsFault:error|" },
            { name: "empty", stack: "", want: "jsFault:error|" },
        ];
        for (const c of cases) assert.equal(faultCommand("error", c.stack, origin), c.want, c.name);
        assert.equal(faultCommand("promise", "at korvel://localhost/app.js:1:2", origin), "jsFault:promise|ui/app.js:1:2");
    });

    test("stop at the first location that does not fit in 160 characters", () => {
        const stack = Array.from({ length: 20 }, (_, i) => `    at f (korvel://localhost/screens/servers.js:${100 + i}:7)`).join("\n");
        const message = faultCommand("error", stack, origin);
        assert.ok(message.length <= 160, message);
        const locations = message.slice("jsFault:error|".length).split(",");
        assert.deepEqual(locations, Array.from({ length: locations.length }, (_, i) => `ui/screens/servers.js:${100 + i}:7`));
        // One more would not have fitted.
        assert.ok(message.length + 1 + "ui/screens/servers.js:1xx:7".length + 1 > 160);
        assert.ok(locations.length >= 5);
    });

    test("read only the first 6000 characters of a stack", () => {
        const near = "x".repeat(6000 - "korvel://localhost/app.js:1:2".length) + "korvel://localhost/app.js:1:2";
        assert.equal(faultCommand("error", near, origin), "jsFault:error|ui/app.js:1:2");
        const beyond = "x".repeat(5990) + "korvel://localhost/app.js:1:2";
        assert.equal(faultCommand("error", beyond, origin), "jsFault:error|");
    });

    test("take the origin from the module's own address by default", () => {
        const here = new URL("../../ui/domain/fault.js", import.meta.url);
        assert.equal(faultCommand("error", `at ${here.protocol}//${here.host}/app.js:1:2`), "jsFault:error|ui/app.js:1:2");
    });
});

describe("faults of a real page", () => {
    let browser;
    let server;
    before(async () => {
        browser = await launch();
        server = await serve({ overlay: fileURLToPath(new URL("./fixtures/faults/", import.meta.url)) });
    });
    after(async () => {
        await browser?.close();
        await server?.close();
    });

    test("a thrown error and an unhandled rejection reach the host as fault messages", async () => {
        const { context, page } = await openPage(browser, server, {});
        await page.waitReady();
        await page.evaluate(async () => {
            const faults = await import("/shell/boom.js");
            setTimeout(faults.boom);
            faults.refuse();
        });
        await page.waitForFunction(() => window.__calls.filter((c) => /^jsFault:/.test(c.args?.message)).length >= 2);
        const faults = (await page.dispatched()).filter((m) => m.startsWith("jsFault:")).sort();
        assert.equal(faults.length, 2);
        assert.match(faults[0], /^jsFault:error\|ui\/shell\/boom\.js:3:\d+$/);
        assert.match(faults[1], /^jsFault:promise\|ui\/shell\/boom\.js:7:\d+$/);
        await context.close();
    });
});
