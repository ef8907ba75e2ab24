import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { launch } from "./support/browser.js";
import { serve } from "./support/page-server.js";
import { openPage } from "./support/scripted-host.js";

let browser;
let server;

before(async () => {
    browser = await launch();
    server = await serve();
});

after(async () => {
    await browser?.close();
    await server?.close();
});

const minute = 60000;
const hour = 60 * minute;
// Wednesday 2026-03-18 15:00 in Berlin (UTC+1, before the switch to summer time on the 29th).
const now = Date.UTC(2026, 2, 18, 14, 0, 0);
const zone = "Europe/Berlin";

const session = (start, end, edition = "Legacy", server) => ({ start, end, edition, ...(server ? { server } : {}) });

async function profile(storage = {}, options = {}) {
    const opened = await openPage(browser, server, { storage }, { clock: { time: now }, timezoneId: zone, ...options });
    await opened.page.clock.setFixedTime(now);
    await opened.page.waitReady();
    await opened.page.evaluate(async () => {
        const { state } = await import("/core/state.js");
        state.page = "profile";
        (await import("/screens/profile.js")).showProfile(Date.now());
    });
    return opened;
}

const text = (page, selector) => page.locator(selector).first().textContent();

describe("profile page", { concurrency: 4 }, () => {
    test("hidden statistics show only their card", async () => {
        const { context, page } = await profile({ hideStats: "true", profileAlias: "Иван" });
        assert.equal(await text(page, ".profileHead h2"), "Локальный профиль");
        assert.equal(await text(page, ".hiddenPanel h3"), "Статистика скрыта");
        assert.equal(await page.locator(".timePanel").count(), 0);
        assert.equal(await page.getByRole("button", { name: "Показать статистику" }).count(), 1);
        await context.close();
    });

    // Tab and screen readers follow the document; one column follows it too; two columns pair the panels.
    test("panels come as time, my game, calendar, servers, recent sessions, favourites at every width", async () => {
        const order = ["Время в GTA V", "Моя игра", "Вся история", "Запуски по серверам", "Последние сессии", "Избранное"];
        const { context, page } = await profile({ favorites: JSON.stringify(["server1"]) }, { viewport: { width: 1320, height: 820 } });
        const panels = () =>
            page.$$eval(".profileGrid .profilePanel", (all) =>
                all.map((panel) => {
                    const box = panel.getBoundingClientRect();
                    return { title: panel.querySelector("h3").textContent, left: Math.round(box.left), top: Math.round(box.top) };
                }),
            );
        const wide = await panels();
        assert.deepEqual(wide.map((p) => p.title), order);
        for (const i of [0, 2, 4]) {
            assert.equal(wide[i].top, wide[i + 1].top, `${order[i]} and ${order[i + 1]} share a row`);
            assert.ok(wide[i].left < wide[i + 1].left, `${order[i]} is the wide column`);
        }
        assert.ok(wide[0].top < wide[2].top && wide[2].top < wide[4].top);
        await page.setViewportSize({ width: 900, height: 700 });
        const narrow = await panels();
        assert.deepEqual(narrow.map((p) => p.title), order);
        assert.ok(narrow.every((p, i) => p.left === narrow[0].left && (i === 0 || p.top > narrow[i - 1].top)), JSON.stringify(narrow));
        await context.close();
    });

    test("tiles, chart periods and the calendar follow the history", async () => {
        const history = [
            session(now - 2 * hour, now - hour, "Enhanced", "Korvel 1"), // today, 1 h
            session(now - 24 * hour - 30 * minute, now - 24 * hour, "Legacy", "Korvel 2"), // yesterday, 30 min
        ];
        const { context, page } = await profile({ playHistory: JSON.stringify(history), profileAlias: "  Иван  " });
        assert.equal(await text(page, ".profileHead h2"), "Иван");
        assert.equal(await text(page, '[data-tile="today"] strong'), "1 ч 0 мин");
        assert.equal(await text(page, '[data-tile="today"] small'), "Дней подряд · 2");
        assert.equal(await page.locator(".dayColumn").count(), 7);
        assert.equal(await text(page, ".chartSummary"), "За период · 1 ч 30 мин");
        const periods = page.locator(".timePanel .segments");
        await periods.getByRole("button", { name: "2 недели", exact: true }).click();
        assert.equal(await page.locator(".dayColumn").count(), 14);
        await page.locator(".timePanel .segments").getByRole("button", { name: "Месяц", exact: true }).click();
        assert.equal(await page.locator(".dayColumn").count(), 31);
        // The calendar: March 2026 starts on a Sunday, so six gaps come first; no month after this one.
        assert.equal(await page.locator(".calendarGap").count(), 6);
        assert.equal(await page.getByRole("button", { name: "Следующий месяц" }).isDisabled(), true);
        assert.equal(await page.locator('.calendarDay[aria-current="date"] span').textContent(), "18");
        assert.equal(await page.locator('.calendarDay[aria-current="date"] small').textContent(), "1 ч 0 мин");
        await page.getByRole("button", { name: "Предыдущий месяц" }).click();
        assert.equal(await text(page, ".monthBar strong"), "Февраль 2026");
        assert.equal(await page.locator(".calendarGap").count(), 6); // 1 February 2026 is a Sunday too
        assert.equal(await page.getByRole("button", { name: "Следующий месяц" }).isDisabled(), false);
        assert.deepEqual(page.errors, []);
        await context.close();
    });

    test("the week and month tiles compare with the same stretch of the week and month before", async () => {
        const at = (month, day, hour, minutes = 0) => Date.UTC(2026, month, day, hour - 1, minutes); // Berlin, winter
        const history = [
            session(at(2, 17, 10), at(2, 17, 11)), // this week
            session(at(2, 10, 10), at(2, 10, 12)), // last week, before its Wednesday 15:00
            session(at(2, 12, 10), at(2, 12, 11)), // last week, after it: this month only
            session(at(1, 10, 10), at(1, 10, 10, 30)), // February, before the 18th 15:00
            session(at(1, 20, 10), at(1, 20, 12)), // February, after it
        ];
        const { context, page } = await profile({ playHistory: JSON.stringify(history) });
        const tiles = await page.locator(".timePanel .timeTile").evaluateAll((all) =>
            all.map((t) => [t.dataset.tile, t.querySelector("strong").textContent, t.querySelector("small").textContent, t.querySelector("small").title.split(". ")[1] ?? ""]),
        );
        assert.deepEqual(tiles.slice(1), [
            ["week", "1 ч 0 мин", "Ранее · 2 ч 0 мин", "Разница · −1 ч 0 мин"],
            ["month", "4 ч 0 мин", "Ранее · 30 мин", "Разница · +3 ч 30 мин"],
        ]);
        await context.close();
    });

    test("a changed tile counts up from its last figure unless the page is still, and re-renders add nothing", async () => {
        const first = [session(now - 2 * hour, now - hour)];
        const more = [...first, session(now - 30 * minute, now - 10 * minute)];
        for (const still of [false, true]) {
            const { context, page } = await profile({ playHistory: JSON.stringify(first) });
            const shown = await page.evaluate(
                async ({ more, still }) => {
                    const { showProfile } = await import("/screens/profile.js");
                    document.body.classList.toggle("still", still);
                    const count = () => document.querySelectorAll("#content *").length;
                    const before = count();
                    showProfile(Date.now());
                    const same = count();
                    localStorage.setItem("playHistory", JSON.stringify(more));
                    showProfile(Date.now());
                    return { before, same, today: document.querySelector('[data-tile="today"] strong').textContent };
                },
                { more, still },
            );
            assert.equal(shown.same, shown.before, "a re-render with the same history");
            // The new figure at once when still; else the old one, counting up on the next frames.
            assert.equal(shown.today, still ? "1 ч 20 мин" : "1 ч 0 мин", `still ${still}`);
            if (!still) await page.locator('[data-tile="today"] strong').filter({ hasText: "1 ч 20 мин" }).waitFor();
            await context.close();
        }
    });

    test("a day's dialog clips sessions to the day, an end at midnight reading 24:00", async () => {
        const lateStart = Date.UTC(2026, 2, 16, 22, 30); // 23:30 Berlin, Monday
        const { context, page } = await profile({ playHistory: JSON.stringify([session(lateStart, lateStart + 90 * minute)]) });
        await page.locator(".calendarDay.played").first().click();
        assert.equal(await page.locator("#title").textContent(), "16 марта 2026");
        assert.equal(await page.locator(".daySession span").nth(1).textContent(), "23:30 – 24:00");
        await context.close();
    });

    test("server shares read <1 below half a per cent", async () => {
        const history = [session(now - 300 * minute, now - minute, "Legacy", "Большой"), session(now - 400 * minute, now - 399 * minute, "Enhanced", "Малый")];
        const { context, page } = await profile({ playHistory: JSON.stringify(history) });
        const shares = await page.locator(".serverShare > span").allTextContents();
        assert.equal(shares[1], "1 мин · <1 %");
        await context.close();
    });

    test("recent sessions page by 5, then 15 more, then fold", async () => {
        const history = Array.from({ length: 22 }, (_, i) => session(now - (i + 1) * 2 * hour, now - (i + 1) * 2 * hour + 30 * minute));
        const { context, page } = await profile({ playHistory: JSON.stringify(history) });
        assert.equal(await page.locator(".recentRow").count(), 5);
        await page.locator(".recentPanel").getByRole("button", { name: "Показать ещё · 17" }).click();
        assert.equal(await page.locator(".recentRow").count(), 20);
        await page.locator(".recentPanel").getByRole("button", { name: "Показать ещё · 2" }).click();
        assert.equal(await page.locator(".recentRow").count(), 22);
        await page.locator(".recentPanel").getByRole("button", { name: "Свернуть" }).click();
        assert.equal(await page.locator(".recentRow").count(), 5);
        await context.close();
    });

    test("the goal shows only for 1 to 168 hours, and the form stores the name and goal", async () => {
        for (const [hours, shown] of [["0", false], ["1", true], ["168", true], ["169", false], ["abc", false]]) {
            const { context, page } = await profile({ weeklyHours: hours });
            assert.equal(await page.locator(".goalButton").count(), shown ? 1 : 0, hours);
            await context.close();
        }
        const { context, page } = await profile({});
        await page.getByRole("button", { name: "Настроить" }).click();
        await page.getByLabel("Имя в лаунчере").fill("  Пётр  ");
        await page.getByLabel("Цель на неделю, ч").fill("10");
        await page.getByRole("button", { name: "Сохранить" }).click();
        assert.equal(await page.evaluate(() => localStorage.getItem("profileAlias")), "Пётр");
        assert.equal(await page.evaluate(() => localStorage.getItem("weeklyHours")), "10");
        await context.close();
    });

    // "e" is the one letter a number field takes; on its own it is text the field cannot read, not an empty field.
    for (const typed of ["200", "0", "2.5", "-3", "e"]) {
        test(`a goal of "${typed}" keeps the stored goal and says why beside the field`, async () => {
            const { context, page } = await profile({ weeklyHours: "10", profileAlias: "Иван" });
            await page.getByRole("button", { name: "Настроить" }).click();
            const goal = page.getByLabel("Цель на неделю, ч");
            await goal.fill("");
            await goal.pressSequentially(typed);
            await page.getByLabel("Имя в лаунчере").fill("Пётр");
            await page.getByRole("button", { name: "Сохранить" }).click();
            assert.equal(await page.locator("dialog").evaluate((d) => d.open), true, "the form stays open");
            assert.equal(await page.locator("#goalError").textContent(), "Укажите целое число часов от 1 до 168.");
            assert.equal(await goal.getAttribute("aria-invalid"), "true");
            assert.deepEqual(await page.evaluate(() => [localStorage.getItem("weeklyHours"), localStorage.getItem("profileAlias")]), ["10", "Иван"]);
            await goal.fill("");
            assert.equal(await page.locator("#goalError").isVisible(), false, "typing clears the message");
            await page.getByRole("button", { name: "Сохранить" }).click();
            assert.deepEqual(await page.evaluate(() => [localStorage.getItem("weeklyHours"), localStorage.getItem("profileAlias")]), [null, "Пётр"]);
            assert.equal(await page.locator("dialog").evaluate((d) => d.open), false, "an empty field resets the goal");
            await context.close();
        });
    }
});

describe("profile page across a clock change", { concurrency: 4 }, () => {
    // Wednesday 1 April 2026 in Berlin; summer time began at 02:00 on Sunday 29 March, a day of 23 hours.
    const after = Date.UTC(2026, 3, 1, 10, 0, 0);
    const history = [
        session(Date.UTC(2026, 2, 29, 0, 30), Date.UTC(2026, 2, 29, 1, 30)), // 01:30 CET – 03:30 CEST, one hour
        session(Date.UTC(2026, 2, 29, 21, 30), Date.UTC(2026, 2, 29, 23, 0)), // 23:30 – 01:00, into Monday
    ];

    test("days keep their calendar bounds on the 23-hour day", async () => {
        const { context, page } = await profile({ playHistory: JSON.stringify(history) }, { clock: { time: after } });
        await page.clock.setFixedTime(after);
        await page.evaluate(async () => (await import("/screens/profile.js")).showProfile(Date.now()));
        await page.locator(".timePanel .segments").getByRole("button", { name: "2 недели", exact: true }).click();
        const labels = await page.locator(".dayColumn small").allTextContents();
        assert.deepEqual(labels, ["23", "24", "25", "26", "27", "28", "29", "30", "31", "1", "2", "3", "4", "5"]);
        const titles = await page.locator(".dayColumn").evaluateAll((columns) => columns.map((c) => c.title));
        assert.equal(titles[6], "29 марта · 1 ч 30 мин");
        assert.equal(titles[7], "30 марта · 1 ч 0 мин");
        await page.getByRole("button", { name: "Предыдущий месяц" }).click();
        assert.equal(await text(page, ".monthBar small"), "За месяц · 2 ч 30 мин");
        const cell = (day) => page.locator(".calendarDay.played").filter({ has: page.locator("span", { hasText: new RegExp(`^${day}$`) }) });
        assert.equal(await cell(29).locator("small").textContent(), "1 ч 30 мин");
        assert.equal(await cell(30).locator("small").textContent(), "1 ч 0 мин");
        await cell(29).click();
        assert.equal(await page.locator("#title").textContent(), "29 марта 2026");
        const rows = await page.locator(".daySession").evaluateAll((all) => all.map((row) => [...row.children].map((c) => c.textContent)));
        assert.deepEqual(
            rows.map((row) => row.slice(1)),
            [
                ["23:30 – 24:00", "30 мин"],
                ["01:30 – 03:30", "1 ч 0 мин"],
            ],
        );
        assert.deepEqual(page.errors, []);
        await context.close();
    });
});

describe("profile header", { concurrency: 4 }, () => {
    // The cabinet link's arrow and the privacy button's glyph sit beside their words, never against them.
    test("glyphs keep a gap from their words", async () => {
        for (const hideStats of [undefined, "true"]) {
            const { context, page } = await profile(hideStats ? { hideStats } : {});
            const gaps = await page.evaluate(() =>
                [".cabinetLink", ".hideStats"].map((selector) => {
                    const parts = [...document.querySelector(".profileHead " + selector).childNodes].map((child) => {
                        const range = document.createRange();
                        range.selectNodeContents(child);
                        const box = range.getBoundingClientRect();
                        return { glyph: child.nodeName === "I", left: box.left, right: box.right, width: box.width };
                    });
                    const glyph = parts.find((p) => p.glyph);
                    const words = parts.find((p) => !p.glyph);
                    return { selector, glyph: glyph?.width ?? 0, gap: glyph.left >= words.right ? glyph.left - words.right : words.left - glyph.right };
                }),
            );
            for (const { selector, glyph, gap } of gaps) {
                assert.ok(glyph > 0, `${selector}: the glyph is drawn`);
                assert.ok(gap >= 4, `${selector} (${hideStats ?? "shown"}): ${gap}px between glyph and words`);
            }
            await context.close();
        }
    });
});
