// The WebKitGTK backend against a real web view under a display (scripts/with-display): the test page in page/
// runs one scenario per test, chosen by the address's fragment, and reports through a command.
#include "fixtures/server/connect_relay.hpp"
#include "fixtures/server/fixture_server.hpp"
#include "fixtures/server/project_site.hpp"
#include "host/webkit/webkit_backend.hpp"
#include "host/webkit_application.hpp"
#include "testing/file_dialog.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace korvel::host {
namespace {

// Set by the build. The page resolver and the thirdparty scheme join request paths to it and read
// the file afresh for each request, so the pages are not held in memory between requests.
const std::filesystem::path kPageDir = KORVEL_TEST_PAGE_DIR;
// Only a safety net: every scenario ends by itself in well under a second.
constexpr unsigned kSafetySeconds = 60;

// Nothing means the file could not be opened; a file that opens but is empty gives an empty
// string. Callers depend on the difference: the resolvers turn nothing into a page that is not
// found or a 404, and the capture tests take it as no PNG having been written.
std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A 2 x 3 red PNG.
std::string tiny_png() {
    static const unsigned char bytes[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49,
                                          0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x08, 0x02,
                                          0x00, 0x00, 0x00, 0x36, 0x88, 0x49, 0xd6, 0x00, 0x00, 0x00, 0x12, 0x49, 0x44,
                                          0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x47, 0x0c, 0x50, 0x0a,
                                          0x00, 0x5f, 0x1c, 0x0b, 0xf5, 0xaa, 0x4d, 0x5e, 0x20, 0x00, 0x00, 0x00, 0x00,
                                          0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    // The length is passed explicitly because the image holds zero bytes. Built from the pointer
    // alone, the string would end at the first zero, after 8 bytes.
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// Width and height from a PNG's header, or nothing when the bytes are not a PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::string& bytes) {
    // 24 bytes cover all that is read here: the 8-byte signature, a 4-byte chunk length, the
    // 4-byte chunk type at 12, the width at 16 and the height at 20. A shorter string is refused
    // first, so the indexing below stays in range.
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0)
        return std::nullopt;
    // PNG numbers are big-endian. Each char passes through uint8_t first, since a signed char of
    // 0x80 or more would otherwise be sign-extended and spoil the higher bits. The bytes 00 00 03
    // 20 give 3 * 256 + 32 = 800.
    const auto be32 = [&](std::size_t at) {
        return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
    };
    return std::make_pair(be32(16), be32(20));
}

// One application with the test page, the commands every scenario uses and hooks for the test's own.
class Harness {
public:
    using Extra = std::function<bool(const Invocation&, const CommandResponder&)>;

    // Everything is wired to this object by pointer, so a Harness must stay where it was built.
    // The test's own hooks (extra, on_report, after_setup) are looked up when a call comes in,
    // which is why a test may set them after construction but before run().
    Harness() {
        auto created = create_webkit_application({"com.halvorn.korvel-launcher.test", "Korvel Launcher"});
        if (!created) {
            // Without an application no scenario can run, and a constructor cannot use gtest's
            // fatal assertions, so the whole test process stops here.
            std::fprintf(stderr, "no display: %s\n", created.error().full_text().c_str());
            std::abort();
        }
        app = std::move(*created);
        // The window label listed here has to agree with the label main_window() sets; the event
        // scenarios listen from that window.
        app->add_capability({"main", {"main"}, {std::string(kAllowListen), std::string(kAllowUnlisten)}});
        app->set_page_resolver([](std::string_view path) -> std::optional<PageAsset> {
            // The leading slashes must go before the join below: a path that starts with a slash
            // would replace kPageDir instead of extending it. Both "/" and an empty path end up as
            // index.html.
            std::string relative(path);
            while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
            if (relative.empty()) relative = "index.html";
            // Two dots anywhere in the name are refused, even inside a file name such as a..b, and
            // the answer is the same as for a file that does not exist.
            if (relative.find("..") != std::string::npos) return std::nullopt;
            auto bytes = read_file(kPageDir / relative);
            if (!bytes) return std::nullopt;
            // The answered path is rebuilt with exactly one slash, so a request for "/" is
            // reported as "/index.html".
            return PageAsset{"/" + relative, std::move(*bytes)};
        });
        // A third-party origin for frames, answered from a pool thread as the covers scheme is.
        (void)app->register_scheme("thirdparty",
                                   [this](const SchemeRequest& request, const SchemeResponder& responder) {
                                       // The request and the responder are copied into the thread
                                       // because the handler's references may be gone by the time
                                       // it runs. The thread is kept in workers, where the
                                       // destructor joins it. The path must have at least its
                                       // leading slash: "/frame.html" becomes "frame.html".
                                       workers.emplace_back([request, responder] {
                                           auto bytes = read_file(kPageDir / request.path.substr(1));
                                           // The comma with void() lets the early return sit in
                                           // one statement whatever respond() gives back.
                                           if (!bytes) return responder.respond({404, "text/plain", {}, {}}), void();
                                           responder.respond({200, "text/html; charset=utf-8", {}, *bytes});
                                       });
                                   });
        (void)app->register_scheme("covers", [this](const SchemeRequest& request, const SchemeResponder& responder) {
            // The query is noted before the worker starts, so the vector is not touched from the
            // worker's thread.
            covers_queries.push_back(request.query);
            workers.emplace_back([responder] {
                responder.respond({200, "image/png", {{"X-Content-Type-Options", "nosniff"}}, tiny_png()});
            });
        });
        // The order matters. The command is recorded first, then the test's extra hook may take
        // it, and the shared commands come last, so a test can replace one of them. True means
        // that the call has been or will be answered; false leaves it to the host, which rejects
        // it as an unknown command.
        app->set_command_handler([this](const Invocation& call, const CommandResponder& responder) {
            // Recorded even when the command turns out to be unknown or is handled by the extra
            // hook. A count of zero for a name therefore shows that the call did not get as far as
            // the handler.
            commands_seen.push_back(call.command);
            if (extra && extra(call, responder)) return true;
            if (call.command == "report") {
                const auto* result = json::find(call.args, "result");
                // A report without a result is stored as null rather than skipped, so the size of
                // reports still tells how many times the page has spoken. Tests with several steps
                // use that size as their step counter.
                reports.push_back(result ? *result : json::value());
                responder.resolve(nullptr);
                // The page gets its answer before the hook runs, since the hook may end the loop.
                // With no hook set, the first report ends the run with code 0; with one, ending
                // the run is up to the test.
                if (on_report)
                    on_report(reports.back());
                else
                    app->exit(0);
                return true;
            }
            // The comma answers the call and then yields true, the sign that it was handled.
            if (call.command == "echo") return responder.resolve(call.args), true;
            if (call.command == "fail") return responder.reject("Неизвестная ссылка"), true;
            if (call.command == "later") {
                // The answer comes from another thread after the handler has returned, so the
                // responder has to outlive this call and is copied. The commands scenario expects
                // 42, which is 7 * 6; "pool" is a fixed text, not a measurement of the thread.
                workers.emplace_back([call, responder] {
                    responder.resolve(json::object{{"n", call.args.at("n").as_int64() * 6}, {"thread", "pool"}});
                });
                return true;
            }
            return false;
        });
    }

    ~Harness() {
        // The body of a destructor runs before the members are destroyed, so the threads finish
        // while app and window still exist. Joining a thread twice throws, so a test that joins
        // the workers itself must also clear the vector.
        for (auto& worker : workers) worker.join();
    }

    // The page reads its scenario from the fragment. Visibility is not set here, and the "ready"
    // scenario reports such a window as hidden; tests that need painting or clicks set visible or
    // offscreen themselves. Tests of the launcher's own pages pass an empty scenario and then
    // replace the address.
    WindowOptions main_window(std::string scenario) {
        WindowOptions options;
        options.label = "main";
        options.url = "index.html#" + scenario;
        options.title = "Korvel Launcher · Неофициальный";
        options.decorations = false;
        options.inner_size = {800, 600};
        options.min_inner_size = LogicalSize{640, 480};
        options.background = {16, 16, 18, 255};
        // The commands scenario hands this value back as "initScript". A test that sets a script
        // of its own replaces this one.
        options.init_script = "window.hostTestInit = \"init\";";
        return options;
    }

    // Creates the main window in the setup hook and runs the loop; answers the exit code.
    int run(WindowOptions options) {
        // The hook owns the options, because it runs later, from within the application's start.
        app->set_setup_hook([this, options = std::move(options)](Application& a) -> Result<void> {
            auto created = a.create_window(options);
            // A window that could not be made fails the hook, and the error travels out that way
            // instead of leaving a loop without a window.
            if (!created) return std::unexpected(created.error());
            window = *created;
            // At this point the window exists but the test's first report has not been handled, so
            // this is the place for handlers and signals that must not miss anything from the
            // page.
            if (after_setup) after_setup();
            return {};
        });
        g_timeout_add_seconds(
            kSafetySeconds,
            [](gpointer self) {
                // The flag is what tells a timeout from a scenario that chose its own exit code.
                // The callback is a plain C function without captures, so the harness comes in
                // through the user data.
                static_cast<Harness*>(self)->timed_out = true;
                static_cast<Harness*>(self)->app->exit(99);
                return G_SOURCE_REMOVE;
            },
            this);
        auto code = app->run();
        // Releases the click_until() workers. Without it, a run that ended before its click was
        // answered would leave such a worker looping, and the join in the destructor would wait
        // for it without end.
        finished = true;
        EXPECT_TRUE(code) << (code ? "" : code.error().full_text());
        EXPECT_FALSE(timed_out) << "the scenario did not finish";
        // A loop that failed gives -1, so the caller's comparison with 0 fails too.
        return code ? *code : -1;
    }

    // An unchecked cast, good because the harness creates its application through the WebKit
    // factory. It needs window to be set, so it can be used from after_setup onwards.
    webkit::WebKitWindow& backend_window() { return static_cast<webkit::WebKitWindow&>(*window); }

    std::unique_ptr<Application> app;
    std::shared_ptr<Window> window;
    // In order of arrival, one entry per "report" call. Tests read it inside on_report as a step
    // counter and again after run().
    std::vector<json::value> reports;
    std::vector<std::string> commands_seen;
    std::vector<std::string> covers_queries;
    // Tests add their own threads here too, which gives them the join in the destructor.
    std::vector<std::thread> workers;
    // Gets a call before the shared commands. It has to return false for names it does not know,
    // or "report" would go unanswered and the run would end in a timeout.
    Extra extra;
    // Called after the report is already in the list, so reports.size() is 1 during the first
    // call.
    std::function<void(const json::value&)> on_report;
    std::function<void()> after_setup;
    bool timed_out = false;
    std::atomic<bool> finished{false}; // the loop has ended
    // Counted by the test of refused web navigations, which needs to tell the second finished load
    // from the first.
    int loads_finished = 0;
};

// The echoed text carries what tends to break when JSON is pasted into script: both kinds of
// quotes, a backslash, a closing script tag, a character outside the basic plane and U+2028. It
// has to come back unchanged, and a rejection has to reach the page as a plain string.
TEST(WebKitHost, CommandsResolveAndRejectWithThePlainText) {
    Harness h;
    EXPECT_EQ(h.run(h.main_window("commands")), 0);
    ASSERT_EQ(h.reports.size(), 1u);
    const auto expected = json::parse(R"({
        "echoed": {"text": "«кавычки» \" ' \\ </script> 😀 \u2028"},
        "rejected": {"type": "string", "text": "Неизвестная ссылка"},
        "later": {"n": 42, "thread": "pool"},
        "unknown": "Команда «nope» не найдена",
        "noArgs": {},
        "initScript": "init"
    })");
    // Checked before use, so a slip in the expected JSON shows up here and not as a wrong report.
    ASSERT_TRUE(expected);
    EXPECT_EQ(h.reports[0], *expected) << json::stringify(h.reports[0]);
}

TEST(WebKitHost, EventsArriveInOrderWithTheirPayloadsIntact) {
    Harness h;
    std::vector<json::value> sent;
    const char* tricky[] = {"\"quoted\" 'single'", "</script><script>alert(1)</script>",
                            "😀 𝄞 \U0010FFFF",      "back\\slash \u2028 \u2029",
                            "${template}`",        "Есть свободные места · Сервер"};
    // Sixty events go through the six texts ten times. The sequence number makes a lost or swapped
    // event visible even where two events carry the same text.
    for (int i = 0; i < 60; ++i) sent.push_back(json::object{{"seq", i}, {"text", tricky[i % 6]}});
    sent.push_back(json::object{{"done", true}});
    h.extra = [&](const Invocation& call, const CommandResponder& responder) {
        if (call.command != "start-events") return false;
        responder.resolve(nullptr);
        // Sent from another thread in one burst, so the test covers both the hand-over to the main
        // thread and the order of the queue.
        h.workers.emplace_back([&] {
            (void)h.app->emit("preview-tick");
            // Comes after the tick without payload and before an event the expected report does
            // not mention. The last payload, {"done": true}, marks the end of the sequence.
            for (const auto& payload : sent) (void)h.app->emit("ostrel", payload);
            (void)h.app->emit("ignored", json::value(1));
        });
        return true;
    };
    EXPECT_EQ(h.run(h.main_window("events")), 0);
    ASSERT_EQ(h.reports.size(), 1u);
    const auto& report = h.reports[0].as_object();
    ASSERT_TRUE(report.contains("received")) << json::stringify(h.reports[0]);
    // Comparing the whole arrays checks number, order and content in one step.
    EXPECT_EQ(report.at("received"), json::value(json::array(sent.begin(), sent.end())));
    // An event emitted without a payload reaches the page as null.
    EXPECT_EQ(report.at("ticks"), json::value(json::array{nullptr}));
}

TEST(WebKitHost, AFrameFromAnotherOriginCannotInvoke) {
    Harness h;
    auto options = h.main_window("iframe");
    std::vector<std::string> asked;
    // The filter lets through the test page and one exact frame address, so the frame really loads
    // and its attempts are made by a running document.
    options.navigation_filter = [&](std::string_view url) {
        asked.emplace_back(url);
        return url.starts_with("korvel://localhost/index.html") || url == "thirdparty://localhost/frame.html";
    };
    EXPECT_EQ(h.run(std::move(options)), 0);
    ASSERT_EQ(h.reports.size(), 1u);
    // The frame does see the raw message channel, but it has no page interface of its own and
    // cannot reach the parent's. Its three attempts, with a made-up token, with none and with a
    // message that is not text, are all rejected with the same words.
    const auto expected = json::parse(R"({"frame": {
        "pageInterface": "undefined",
        "parentInterface": "blocked",
        "channel": "object",
        "forgedToken": {"ok": false, "error": "Команда отклонена"},
        "noToken": {"ok": false, "error": "Команда отклонена"},
        "notText": {"ok": false, "error": "Команда отклонена"}
    }})");
    EXPECT_EQ(h.reports[0], *expected) << json::stringify(h.reports[0]);
    // The handler records a command before doing anything else, so zero here means that the forged
    // calls were turned away before they reached it.
    EXPECT_EQ(std::count(h.commands_seen.begin(), h.commands_seen.end(), "steal"), 0);
    // Shows that the filter is asked about a frame's address as well as the window's own.
    EXPECT_NE(std::find(asked.begin(), asked.end(), "thirdparty://localhost/frame.html"), asked.end());
}

TEST(WebKitHost, TheNavigationFilterBlocksAForbiddenNavigation) {
    Harness h;
    auto options = h.main_window("navigation");
    std::vector<std::string> asked;
    options.navigation_filter = [&](std::string_view url) {
        // The url is a view handed in for the duration of this call, so both the log and the
        // posted task below keep their own copy.
        asked.emplace_back(url);
        // A prefix test, because the fragment with the scenario's name is part of the address:
        // index.html#navigation has to pass and forbidden.html has to fail.
        const bool allowed = url.starts_with("korvel://localhost/index.html");
        if (!allowed) {
            // Told after the decision, so the page answers from the document the filter kept.
            (void)h.app->run_on_main([&h, text = std::string(url)] {
                (void)h.window->emit("refused", json::object{{"url", text}});
            });
        }
        return allowed;
    };
    EXPECT_EQ(h.run(std::move(options)), 0);
    ASSERT_EQ(h.reports.size(), 1u);
    const auto expected = json::parse(R"({"refusedUrl": "korvel://localhost/forbidden.html",
                                          "stillHere": "korvel://localhost/index.html#navigation"})");
    // The href still names the first page, so the refused navigation did not replace the document,
    // and the event got through to the same script that had started it.
    EXPECT_EQ(h.reports[0], *expected) << json::stringify(h.reports[0]);
    // The window's own first load goes through the filter as well, fragment included. A filter
    // that refused it would leave the test without a page.
    EXPECT_EQ(asked.front(), "korvel://localhost/index.html#navigation");
}

TEST(WebKitHost, AnAsynchronousSchemeAnswersFromAnotherThread) {
    Harness h;
    EXPECT_EQ(h.run(h.main_window("covers")), 0);
    ASSERT_EQ(h.reports.size(), 1u);
    // These are the dimensions of tiny_png() as the page's image element measured them, so the
    // bytes arrived whole and were accepted as a PNG.
    EXPECT_EQ(h.reports[0], *json::parse(R"({"width": 2, "height": 3})")) << json::stringify(h.reports[0]);
    ASSERT_EQ(h.covers_queries.size(), 1u);
    // The handler receives the query still percent-encoded and without the question mark; decoding
    // it is the handler's job.
    EXPECT_EQ(h.covers_queries[0], "src=https%3A%2F%2Fimg.example%2Fa.png");
}

// The web view's own requests reach the fixture server only through its relay, and only the mapped hosts'
// certificates, checked against the test CA, are trusted.
TEST(WebKitHost, TestBuildsSteerTheWebViewsOwnRequestsToTheFixtureServer) {
    // Two servers with different certificate authorities: the first one's CA file is the one the
    // web view is told to trust, and the second signs with "Other CA". The servers, the relay and
    // the environment are all in place before the Harness creates the application.
    fixtures::FixtureServer site;
    fixtures::serve_project_site(site);
    fixtures::FixtureServer rogue(
        fixtures::ServerOptions{.hosts = {"rogue.korvel.example.com"}, .ca_name = "Other CA"});
    // The relay lets the rogue name through to the site server, whose certificate does not name it.
    auto relayed = site.hosts();
    // Without this the relay would refuse the name outright, and the test would show nothing about
    // certificates.
    relayed.push_back("rogue.korvel.example.com");
    fixtures::ConnectRelay relay(relayed, site.port());
    // Both hosts are in the mapping, so the rogue image fails because of its certificate and not
    // because its host is unmapped.
    const std::string mapping = site.connect_to() + "," + rogue.connect_to();
    setenv("KORVEL_TEST_CONNECT_TO", mapping.c_str(), 1);
    setenv("KORVEL_TEST_CA_FILE", site.ca_file().c_str(), 1);
    setenv("KORVEL_TEST_WEBVIEW_PROXY", relay.proxy_url().c_str(), 1);
    const std::string icon = fixtures::site_url("/sidico/1.png?v=2");
    const std::string rogue_image = "https://rogue.korvel.example.com/a.png";
    // This host is neither in the mapping nor among the relay's hosts, so its request has nowhere
    // to go.
    const std::string unmapped = "https://elsewhere.example.org/a.png";

    Harness h;
    auto options = h.main_window("remote");
    // Must stay in step with the expected sizes: the page answers in the order of this list.
    options.init_script =
        "window.remoteImages = " +
        json::stringify(json::array{json::value(icon), json::value(rogue_image), json::value(unmapped)}) + ";";
    EXPECT_EQ(h.run(options), 0);
    unsetenv("KORVEL_TEST_WEBVIEW_PROXY");
    ASSERT_EQ(h.reports.size(), 1u);
    // The icon loads at 64 by 64. The rogue and the unmapped image both fail, and null stands for
    // an image that did not load.
    EXPECT_EQ(h.reports[0], *json::parse(R"({"sizes": [[64, 64], null, null]})")) << json::stringify(h.reports[0]);
    EXPECT_EQ(site.hits(icon), 1u);
    // The relay brings the rogue connection to this same server, yet no second request is counted:
    // the web view gives up on the certificate before it sends one.
    EXPECT_EQ(site.total_hits(), 1u);
}

// A page-made download with a hostile name lands in the download folder under a safe name; an existing file of
// that name is left as it was.
TEST(WebKitHost, PageMadeDownloadsGetASafeNewNameInTheDownloadFolder) {
    // The process id keeps test processes that run side by side apart. Clearing the folder first
    // matters because a process id can come round again, and leftovers would change the numbering
    // of the names below.
    const auto root = std::filesystem::temp_directory_path() / ("korvel-downloads-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    const auto folder = root / "Загрузки";
    // An output stream does not create folders, so this one must exist before user-dirs.dirs is
    // written.
    std::filesystem::create_directories(root / "config");
    std::filesystem::create_directories(folder);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the application reads it.
    std::ofstream(root / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << folder.string() << "\"\n";
    // GLib looks for user-dirs.dirs in this folder and remembers the result, so the variable has
    // to be set before the first lookup.
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("HOME", root.c_str(), 1);
    // Takes the plain name in advance. That forces both downloads onto numbered names and gives
    // the test content to check for overwriting.
    std::ofstream(folder / "Korvel-Юг-today.png") << "keep";

    Harness h;
    auto options = h.main_window("download");
    // The engine already strips folders and leading dots from a suggestion; the host's own rules (unit-tested) come
    // after it.
    options.init_script = R"(window.downloadNames = [".Korvel-Юг-today.png", "../../Korvel-Юг-today.png"];)";
    // "downloaded" answers once the page's n-th download has landed whole as "Korvel-Юг-today (n).png".
    struct Landing {
        // Lives on the heap because the answer is given long after the command handler has
        // returned. The timer callback owns it and deletes it on the one path that ends the timer.
        CommandResponder responder;
        std::filesystem::path file;
    };
    h.extra = [&](const Invocation& call, const CommandResponder& responder) {
        if (call.command != "downloaded") return false;
        const auto* count = json::find(call.args, "count");
        // A call without a whole-number count is answered at once. Left pending, the page would
        // wait until the safety timeout.
        if (!count || !count->is_int64()) return responder.reject("count"), true;
        // The count is the suffix of the name: count 1 waits for "Korvel-Юг-today (1).png", since
        // the name without a number is taken.
        auto* landing =
            new Landing{responder, folder / ("Korvel-Юг-today (" + std::to_string(count->as_int64()) + ").png")};
        g_timeout_add(
            20,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<Landing*>(data);
                std::error_code ec;
                // 16 is the length of "made by the page". While the file does not exist, file_size
                // sets the error and returns a huge number, and while it is still being written
                // the size is smaller, so both cases poll again 20 ms later.
                if (std::filesystem::file_size(self->file, ec) != 16 || ec) return G_SOURCE_CONTINUE;
                self->responder.resolve(nullptr);
                // Freed before the source is removed, so nothing may touch it after this line. If
                // the file does not land, the timer keeps polling until the harness's timeout ends
                // the loop.
                delete self;
                return G_SOURCE_REMOVE;
            },
            landing);
        return true;
    };
    EXPECT_EQ(h.run(options), 0);
    std::ifstream kept(folder / "Korvel-Юг-today.png");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
    std::ifstream first(folder / "Korvel-Юг-today (1).png");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(first), {}), "made by the page");
    // Three entries: the file that was there before and the two downloads. A leftover temporary
    // file would raise the count.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 3);
    EXPECT_FALSE(std::filesystem::exists(root / "Korvel-Юг-today.png"));
    std::filesystem::remove_all(root);
}

// The self-check run never shows its window; the capture must still have the window's size.
TEST(WebKitHost, APngCaptureOfAHiddenWindowHasTheWindowsSize) {
    Harness h;
    // The process id keeps parallel runs from writing to the same picture.
    const auto file =
        std::filesystem::temp_directory_path() / ("korvel-capture-" + std::to_string(::getpid()) + ".png");
    // Removed first, so that a picture found afterwards can only come from this run.
    std::filesystem::remove(file);
    // Empty until the callback comes, which tells a capture that did not report back from one that
    // reported a failure.
    std::optional<Result<void>> outcome;
    h.on_report = [&](const json::value&) {
        // The request is made from a worker, as the core may do it, while the main thread goes on
        // running the loop that the capture needs.
        h.workers.emplace_back([&] {
            auto started = h.window->capture_png(file, [&](Result<void> done) {
                outcome = std::move(done);
                h.app->exit(0);
            });
            // If the capture could not even start, the callback will not end the run, so it ends
            // here with a code of its own.
            if (!started) h.app->exit(3);
        });
    };
    EXPECT_EQ(h.run(h.main_window("ready")), 0);
    ASSERT_EQ(h.reports.size(), 1u);
    // The page itself confirms that it is hidden, otherwise the test would be capturing an
    // ordinary shown window.
    EXPECT_EQ(h.reports[0], *json::parse(R"({"visibility": "hidden", "width": 800, "height": 600})"));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(*outcome) << outcome->error().full_text();
    const auto bytes = read_file(file);
    ASSERT_TRUE(bytes);
    // The picture must have one pixel for each unit of the 800 by 600 that main_window() asks for.
    EXPECT_EQ(png_size(*bytes), std::make_pair(800u, 600u));
    // No file with the .part suffix may stay beside the finished picture.
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".part"));
    std::filesystem::remove(file);
}

// The counterpart of the hidden capture: here the page has to believe it is visible and receive
// animation frames, although nothing is put on the screen.
TEST(WebKitHost, AnOffscreenWindowPaintsAVisiblePageAndCapturesAtItsSize) {
    Harness h;
    const auto file =
        std::filesystem::temp_directory_path() / ("korvel-offscreen-" + std::to_string(::getpid()) + ".png");
    std::filesystem::remove(file);
    std::optional<Result<void>> outcome;
    h.on_report = [&](const json::value&) {
        h.workers.emplace_back([&] {
            auto started = h.window->capture_png(file, [&](Result<void> done) {
                outcome = std::move(done);
                h.app->exit(0);
            });
            if (!started) h.app->exit(3);
        });
    };
    auto options = h.main_window("painting");
    options.offscreen = true;
    // Different from the harness's usual 800 by 600, so a picture that ignored the requested size
    // would be noticed.
    options.inner_size = {1320, 820};
    EXPECT_EQ(h.run(std::move(options)), 0);
    ASSERT_EQ(h.reports.size(), 1u);
    EXPECT_EQ(h.reports[0], *json::parse(R"({"visibility": "visible", "frames": true, "width": 1320, "height": 820})"));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(*outcome) << outcome->error().full_text();
    const auto bytes = read_file(file);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(png_size(*bytes), std::make_pair(1320u, 820u));
    std::filesystem::remove(file);
}

TEST(WebKitHost, TheCloseHandlerCanRefuseAClose) {
    Harness h;
    // Cleared by the last of the queued steps before the close that is meant to succeed, so the
    // handler changes its answer in the middle of the run.
    std::atomic<bool> installing{true};
    int asked = 0;
    // The handler is installed here because there is no window before the setup hook has run.
    h.after_setup = [&] {
        h.window->set_close_handler([&] {
            ++asked;
            return installing.load() ? CloseDecision::refuse : CloseDecision::allow;
        });
    };
    bool open_after_refusals = false;
    // Starts at a value no run ends with, so 0 at the end proves that the hook was called.
    int exit_hook_code = -1;
    h.app->set_exit_hook([&](Application&, int code) { exit_hook_code = code; });
    h.on_report = [&](const json::value&) {
        h.workers.emplace_back([&] {
            // From a pool thread (the "close" message) and from the window system (the title bar, Alt+F4).
            EXPECT_TRUE(h.window->request_close());
            (void)h.app->run_on_main([&] {
                // What the window manager's close button delivers.
                GdkEvent* event = gdk_event_new(GDK_DELETE);
                // gdk_event_free() drops a reference to the event's window, so one has to be added
                // here. Without it the window would lose a reference that GTK still counts on.
                event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(h.backend_window().gtk_window())));
                // Goes through GTK's normal event dispatch, so the window's own delete handler
                // decides, as for a click on the title bar.
                gtk_main_do_event(event);
                gdk_event_free(event);
            });
            (void)h.app->run_on_main([&] {
                // Queued after both refused closes, so it sees their result. Only then is the flag
                // cleared, which lets the third attempt through.
                open_after_refusals = !h.window->is_closed() && h.app->window("main") != nullptr;
                installing = false;
            });
            // Closing the only window ends the application with code 0.
            (void)h.app->run_on_main([&] { (void)h.window->request_close(); });
        });
    };
    EXPECT_EQ(h.run(h.main_window("ready")), 0);
    EXPECT_TRUE(open_after_refusals);
    // Two refusals, one from request_close() and one from the delete event, then the permission. A
    // close that went round the handler would make this smaller.
    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(h.window->is_closed());
    // The shared pointer still holds the object after the close, and calls on it answer with an
    // error instead of reaching a destroyed GTK window.
    EXPECT_EQ(h.window->show().error().message, kWindowClosed);
    EXPECT_EQ(exit_hook_code, 0);
}

TEST(WebKitHost, TheTrayIsCreatedWithItsTwoItemsAndReportsClicks) {
    Harness h;
    std::vector<std::string> menu_clicks;
    // One word per event, such as "left-down", so both the mapping of the button and the order of
    // press and release can be compared as a list.
    std::vector<std::string> icon_events;
    std::vector<TrayMenuItem> items;
    h.after_setup = [&] {
        TrayOptions options;
        options.id = "ostrel";
        options.tooltip = "Korvel Launcher";
        options.menu = {{"restore", "Открыть лаунчер"}, {"exit", "Выход"}};
        options.on_menu = [&](std::string_view id) { menu_clicks.emplace_back(id); };
        options.on_icon = [&](const TrayIconEvent& event) {
            icon_events.push_back(std::string(event.button == MouseButton::left ? "left" : "other") +
                                  (event.state == ButtonState::up ? "-up" : "-down"));
        };
        auto tray = h.app->create_tray(std::move(options));
        // A fatal assertion in a lambda leaves just the lambda, so the page still loads and the
        // run still ends.
        ASSERT_TRUE(tray);
        // A new tray starts hidden and is shown only on request.
        EXPECT_FALSE(*(*tray)->is_visible());
        // The cast reaches the backend's own members, which let the test click the menu and the
        // icon without a desktop panel.
        auto& backend = static_cast<webkit::WebKitTray&>(**tray);
        items = backend.menu_items();
        backend.activate_item("restore");
        backend.activate_item("exit");
        for (auto type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
            // A made-up GDK event with button 1, the left one, sent straight to the icon's signal.
            // This works on a desktop without a tray too.
            GdkEvent* event = gdk_event_new(type);
            event->button.button = 1;
            // The signal returns a boolean, and g_signal_emit_by_name() writes it through its last
            // argument, so a place for it must be given even though the test ignores it.
            gboolean handled = FALSE;
            g_signal_emit_by_name(backend.status_icon(),
                                  type == GDK_BUTTON_PRESS ? "button-press-event" : "button-release-event", event,
                                  &handled);
            gdk_event_free(event);
        }
        // Shown only where the desktop has a tray; the three kinds of desktop have a test each (game_tray_*).
        const auto area = backend.current_area();
        EXPECT_EQ(*(*tray)->has_area(), area != webkit::TrayArea::none);
        // What follows depends on the desktop the test runs on. Without a tray area, showing the
        // icon has to fail with its message and leave it hidden, so the caller does not hide the
        // window behind an icon nobody can see.
        const auto shown = (*tray)->set_visible(true);
        if (area == webkit::TrayArea::none) {
            ASSERT_FALSE(shown);
            EXPECT_EQ(shown.error().message, "Трей недоступен");
            EXPECT_FALSE(*(*tray)->is_visible());
        } else {
            EXPECT_TRUE(shown);
            EXPECT_TRUE(*(*tray)->is_visible());
            EXPECT_EQ(backend.shown_area(), area);
        }
        // The application hands back the same object by its id, not a second tray.
        EXPECT_EQ(h.app->tray("ostrel"), *tray);
    };
    EXPECT_EQ(h.run(h.main_window("ready")), 0);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, "restore");
    EXPECT_EQ(items[0].text, "Открыть лаунчер");
    EXPECT_EQ(items[1].id, "exit");
    EXPECT_EQ(items[1].text, "Выход");
    EXPECT_EQ(menu_clicks, (std::vector<std::string>{"restore", "exit"}));
    EXPECT_EQ(icon_events, (std::vector<std::string>{"left-down", "left-up"}));
}

// A dead web process is replaced by reloading the page once, with a new token that works again.
TEST(WebKitHost, ADeadWebProcessIsReloadedOnce) {
    // The page reports on every load. The first report kills the web process, and the second can
    // only come from the reloaded page.
    Harness h;
    std::vector<std::string> tokens;
    h.on_report = [&](const json::value&) {
        tokens.push_back(h.backend_window().token());
        if (h.reports.size() == 1)
            webkit_web_view_terminate_web_process(h.backend_window().web_view());
        else
            h.app->exit(0);
    };
    EXPECT_EQ(h.run(h.main_window("ready")), 0);
    // The second report arrived through the command channel, so the host accepted the new token;
    // the comparison below shows that it is not the old one.
    ASSERT_EQ(h.reports.size(), 2u);
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_NE(tokens[0], tokens[1]);
}

TEST(WebKitHost, WindowOperationsFromAPoolThread) {
    Harness h;
    std::vector<std::string> failures;
    h.on_report = [&](const json::value&) {
        h.workers.emplace_back([&] {
            // Failures are gathered by name instead of stopping at the first, so one run shows
            // each operation that did not work.
            const auto check = [&](const char* what, Result<void> r) {
                if (!r) failures.push_back(std::string(what) + ": " + r.error().full_text());
            };
            check("zoom", h.window->set_zoom(1.2));
            // A zoom of zero is refused, and the check of the web view further down shows that the
            // refusal left 1.2 in force.
            EXPECT_FALSE(h.window->set_zoom(0));
            check("show", h.window->show());
            check("suspend", h.window->set_suspended(true));
            check("resume", h.window->set_suspended(false));
            check("hide", h.window->hide());
            auto visible = h.window->is_visible();
            EXPECT_TRUE(visible && !*visible);
            auto monitor = h.app->primary_monitor();
            EXPECT_TRUE(monitor);
            // Two questions in one: the first is whether the query succeeded, the second whether
            // the display has a primary monitor at all. Having none is accepted.
            if (monitor && *monitor) {
                EXPECT_GT((*monitor)->size.width, 0u);
            }
            (void)h.app->run_on_main([&] {
                // Read from the web view itself, on the main thread where GTK objects may be used,
                // so it checks what the engine has and not what the host remembers.
                EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(h.backend_window().web_view()), 1.2);
                h.app->exit(0);
            });
        });
    };
    EXPECT_EQ(h.run(h.main_window("ready")), 0);
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(failures.empty()) << failures.front();
}

// Timed tasks posted from another thread run on the main thread, in time order and not before their delay; one
// still waiting when the loop ends is dropped unrun and freed with what it holds.
TEST(WebKitHost, TimedTasksRunOnTheMainThreadInTimeOrderAndEndWithTheLoop) {
    using namespace std::chrono_literals;
    Harness h;
    std::vector<std::string> ran;
    // A probe for ownership. The pointer moves from here into the worker and is copied into the
    // task set for an hour ahead; the weak pointer then tells whether anything still holds it.
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> watched = held;
    std::chrono::steady_clock::time_point posted;
    std::chrono::steady_clock::duration waited{};
    h.on_report = [](const json::value&) {}; // the page's own report does not end this run
    h.after_setup = [&] {
        // The move empties the outer pointer. If the test kept its own copy, the weak pointer
        // could not expire and the last check would mean nothing.
        h.workers.emplace_back([&, held = std::move(held)] {
            posted = std::chrono::steady_clock::now();
            const auto where = [&] { return h.app->on_main_thread() ? "main" : "other"; };
            // Posted before the 10 ms task but due after it, so running in order of posting would
            // give the wrong list. The helper is captured by value because this worker's scope
            // ends before the tasks run.
            EXPECT_TRUE(h.app->run_after(60ms, [&, where] {
                waited = std::chrono::steady_clock::now() - posted;
                ran.push_back(std::string("late on ") + where());
                h.app->exit(0);
            }));
            EXPECT_TRUE(h.app->run_after(10ms, [&, where] { ran.push_back(std::string("early on ") + where()); }));
            // Cannot come due while the loop runs. It is there to be dropped, together with its
            // copy of the probe.
            EXPECT_TRUE(h.app->run_after(1h, [held, &ran] { ran.push_back("never"); }));
        });
    };
    EXPECT_EQ(h.run(h.main_window("ready")), 0);
    EXPECT_EQ(ran, (std::vector<std::string>{"early on main", "late on main"}));
    // A lower bound alone, since a busy machine may run the task later than asked but not earlier.
    EXPECT_GE(waited, 60ms);
    EXPECT_TRUE(watched.expired()) << "the dropped task still holds what it captured";
    // With the loop over, a new task is refused, so the caller learns that it will not run.
    EXPECT_FALSE(h.app->run_after(1ms, [] {}));
}

// The engine does not say which frame navigates; a web URL the filter refuses must still be stopped for the top
// frame without stopping a frame's own load of it, and must not leave an error page behind.
TEST(WebKitHost, ARefusedWebNavigationStopsTheTopFrameOnlyAndLeavesNoErrorPage) {
    httplib::Server server;
    std::atomic<int> top_requests{0};
    // The frame proves its own load by posting a message to its parent, which the page passes on
    // as "frameSaid".
    server.Get("/frame", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html><script>parent.postMessage('frame loaded', '*')</script>", "text/html");
    });
    server.Get("/top", [&](const httplib::Request&, httplib::Response& res) {
        ++top_requests;
        res.set_content("<!doctype html><title>outside</title><p>outside page</p>", "text/html");
    });
    // The port is bound before the thread starts, so the number is known for the addresses below.
    // The system picks a free one, which keeps parallel runs apart.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);

    Harness h;
    auto options = h.main_window("web");
    options.init_script = "window.hostTestServer = \"" + origin + "\";";
    std::vector<std::string> refused;
    options.navigation_filter = [&](std::string_view url) {
        const bool allowed = url.starts_with("korvel://localhost/index.html");
        // Refused addresses are logged whichever frame they were meant for. The test later expects
        // the frame's address among them even though the frame did load.
        if (!allowed) refused.emplace_back(url);
        return allowed;
    };
    h.after_setup = [&] {
        // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK needs.
        // The page waits for this event before it reports, so it speaks after the refused load has
        // settled and an error page would have appeared.
        g_signal_connect(h.backend_window().web_view(), "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                             auto* harness = static_cast<Harness*>(data);
                             // The first load finishing is the test page itself; the next is the refused one.
                             if (event == WEBKIT_LOAD_FINISHED && ++harness->loads_finished == 2)
                                 (void)harness->window->emit("top-settled");
                         }),
                         &h);
    };
    EXPECT_EQ(h.run(std::move(options)), 0);
    // The listening call returns only after stop(), so the join has to come second. Both come
    // before the fatal assertions, because leaving the test with the thread still joinable would
    // end the process.
    server.stop();
    serving.join();
    ASSERT_EQ(h.reports.size(), 1u);
    // The marker and the address belong to the first document, so the top frame kept it, while
    // "frame loaded" shows that the same refusal did not hold back the frame.
    const auto expected = json::parse(R"({"frameSaid": "frame loaded", "marker": "still the first document",
                                          "href": "korvel://localhost/index.html#web"})");
    EXPECT_EQ(h.reports[0], *expected) << json::stringify(h.reports[0]);
    EXPECT_EQ(refused, (std::vector<std::string>{origin + "/frame", origin + "/top"}));
}

// A host mapped to a folder serves its page under that https origin (with its own storage) for the window's top
// frame, and the page can go back to the app with data in the address: what the settings transfer needs.
TEST(WebKitHost, AMappedHostServesItsPageUnderItsOwnOrigin) {
    const auto folder = std::filesystem::temp_directory_path() / ("korvel-transfer-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    {
        // The inner scope closes the stream, so the page is complete on disk before the window can
        // serve it.
        std::ofstream page(folder / "transfer.html");
        // The page stores a value, reads it back, and returns to the app with its origin, the
        // value and the type of the page interface in the fragment. Its policy forbids everything
        // except inline script. A storage error is sent back as text, so it would show in the
        // report.
        page << "<!doctype html><meta charset=\"utf-8\"><meta http-equiv=\"Content-Security-Policy\" "
                "content=\"default-src 'none'; script-src 'unsafe-inline'\"><script>"
                "let stored = null; try { localStorage.setItem('scale', '110'); stored = "
                "localStorage.getItem('scale'); }"
                " catch (e) { stored = String(e); }"
                "location.replace('korvel://localhost/index.html#back=' + encodeURIComponent(JSON.stringify("
                "{origin: location.origin, stored, bridge: typeof window.__KORVEL__})));</script>";
    }
    Harness h;
    auto options = h.main_window("transfer");
    std::vector<std::string> asked;
    // The filter has to allow the mapped address and the way back to the app; refusing either one
    // would break the round trip.
    options.navigation_filter = [&](std::string_view url) {
        asked.emplace_back(url);
        return url.starts_with("korvel://localhost/index.html") || url == "https://transfer.invalid/transfer.html";
    };
    // Runs when the page asks for it. The host is mapped first, because the navigation that
    // follows needs the folder to be in place.
    h.extra = [&](const Invocation& call, const CommandResponder& responder) {
        if (call.command != "map") return false;
        auto mapped = h.window->map_host_to_folder("transfer.invalid", folder);
        auto navigated = h.window->navigate("https://transfer.invalid/transfer.html");
        if (mapped && navigated)
            responder.resolve(true);
        else
            responder.reject("map failed");
        return true;
    };
    EXPECT_EQ(h.run(std::move(options)), 0);
    std::filesystem::remove_all(folder);
    ASSERT_EQ(h.reports.size(), 1u);
    // The page has a real https origin with working storage, but no page interface: a mapped host
    // does not gain access to the app's commands.
    const auto expected =
        json::parse(R"({"origin": "https://transfer.invalid", "stored": "110", "bridge": "undefined"})");
    EXPECT_EQ(h.reports[0], *expected) << json::stringify(h.reports[0]);
    EXPECT_NE(std::find(asked.begin(), asked.end(), "https://transfer.invalid/transfer.html"), asked.end());
    EXPECT_FALSE(h.window->map_host_to_folder("x.invalid", folder / "missing"));
}

// A stand-in for the desktop's notification service on the test's own session bus.
class NotificationService {
public:
    // Registers the object before asking for the bus name, so a client that sees the name can
    // already call it. The calls are answered by the main loop of the thread that constructs the
    // service, so that loop must be running when the application sends its notification.
    NotificationService() {
        static const char* kXml = "<node><interface name='org.freedesktop.Notifications'>"
                                  "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
                                  "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
                                  "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
                                  "<arg type='s' direction='in'/><arg type='as' direction='in'/>"
                                  "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
                                  "<arg type='u' direction='out'/></method>"
                                  "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
                                  "</interface></node>";
        info_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        static const GDBusInterfaceVTable vtable{
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* args,
               GDBusMethodInvocation* invocation, gpointer self) {
                auto* service = static_cast<NotificationService*>(self);
                if (g_strcmp0(method, "GetCapabilities") == 0) {
                    // The list is replaced from a worker while this handler runs on the main loop,
                    // hence the lock in both places.
                    std::lock_guard lock(service->mutex_);
                    // None: a service without GetCapabilities, as some minimal ones are.
                    if (service->capabilities_.empty()) {
                        g_dbus_method_invocation_return_dbus_error(invocation,
                                                                   "org.freedesktop.DBus.Error.UnknownMethod", "");
                        return;
                    }
                    // g_variant_new() below takes over the builder's content, so there is nothing
                    // to free after it.
                    GVariantBuilder list;
                    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
                    for (const auto& capability : service->capabilities_)
                        g_variant_builder_add(&list, "s", capability.c_str());
                    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &list));
                } else if (g_strcmp0(method, "Notify") == 0) {
                    // The "&s" format lends pointers into args and allocates nothing, so they are
                    // good only during this call and are copied into the joined string. Positions
                    // 0, 3 and 4 are the application name, the title and the body in the signature
                    // above.
                    const gchar *app = nullptr, *title = nullptr, *body = nullptr;
                    g_variant_get_child(args, 0, "&s", &app);
                    g_variant_get_child(args, 3, "&s", &title);
                    g_variant_get_child(args, 4, "&s", &body);
                    service->shown.push_back(std::string(app) + "|" + title + "|" + body);
                    // A fixed id, so the test can check that the same number comes back to
                    // CloseNotification.
                    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 77u));
                } else {
                    // The interface has three methods and the other two are handled above, so this
                    // is CloseNotification.
                    guint32 id = 0;
                    g_variant_get(args, "(u)", &id);
                    service->closed.push_back(id);
                    g_dbus_method_invocation_return_value(invocation, nullptr);
                }
            },
            nullptr,
            nullptr,
            {}};
        object_ = g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications", info_->interfaces[0],
                                                    &vtable, this, nullptr, nullptr);
        // The request does not join the queue, so if another service holds the name the answer
        // comes at once and is not 1.
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply) {
            guint32 result = 0;
            g_variant_get(reply, "(u)", &result);
            // 1 is the bus's answer for becoming the primary owner. Tests check this flag, since
            // without the name the application would be talking to some other service or to none.
            owned = result == 1;
            g_variant_unref(reply);
        }
    }
    ~NotificationService() {
        // Unregistered first, while the connection is still held: the bus would otherwise keep a
        // pointer to an object that is gone.
        g_dbus_connection_unregister_object(bus_, object_);
        g_object_unref(bus_);
        g_dbus_node_info_unref(info_);
    }
    // May be called from a worker between two notifications. An empty list makes the service
    // answer GetCapabilities with an error, not with an empty array.
    void set_capabilities(std::vector<std::string> capabilities) {
        std::lock_guard lock(mutex_);
        capabilities_ = std::move(capabilities);
    }
    // One line per notification in the form app|title|body. Filled on the main loop and read by
    // the tests once the run is over.
    std::vector<std::string> shown;
    std::vector<guint32> closed;
    bool owned = false;

private:
    std::mutex mutex_;
    std::vector<std::string> capabilities_;
    GDBusNodeInfo* info_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    guint object_ = 0;
};

using korvel::testing::answer_file_dialog;

// Dialogs are called from a pool thread and run modal on the main thread while the caller waits.
TEST(WebKitHost, FileDialogsRunOnTheMainThreadForAPoolThread) {
    const auto folder = std::filesystem::temp_directory_path() / ("korvel-dialog-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // The file has to exist for the dialog to offer it. Its extension is in capitals while the
    // filter asks for exe, and the result has to keep the name as it is on disk.
    std::ofstream(folder / "ragemp_v.EXE") << "x";
    Harness h;
    Result<std::optional<std::filesystem::path>> picked = std::nullopt;
    Result<std::optional<std::filesystem::path>> cancelled = std::nullopt;
    h.on_report = [&](const json::value&) {
        h.workers.emplace_back([&] {
            (void)h.app->run_on_main([&] { answer_file_dialog(folder / "ragemp_v.EXE"); });
            // The call blocks this worker until the dialog closes, so the answer had to be
            // arranged beforehand on the main thread.
            picked = h.app->pick_file({"Выберите ragemp_v.exe", {{"ragemp_v.exe", {"exe"}}}, folder});
            (void)h.app->run_on_main([] { answer_file_dialog({}); });
            // An empty answer stands for a cancelled dialog. The caller gets a success without a
            // path, not an error.
            cancelled = h.app->pick_folder({"Папка GTA V", folder});
            h.app->exit(0);
        });
    };
    EXPECT_EQ(h.run(h.main_window("ready")), 0);
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(picked) << picked.error().full_text();
    EXPECT_EQ(*picked, folder / "ragemp_v.EXE");
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(*cancelled, std::nullopt);
}

// Ending the application (the tray's "exit") while a dialog waits for the user closes the dialog, so the loop
// can end; its caller hears "cancelled".
TEST(WebKitHost, ExitClosesAnOpenDialog) {
    Harness h;
    // Starts with a path, so the empty result at the end has to come from the call itself.
    Result<std::optional<std::filesystem::path>> picked = std::filesystem::path("unset");
    h.on_report = [&](const json::value&) {
        // Polls until a file dialog is really on the screen. Exiting earlier would test an exit
        // without a dialog and prove nothing.
        g_timeout_add(
            20,
            [](gpointer data) -> gboolean {
                GList* windows = gtk_window_list_toplevels();
                bool shown = false;
                for (GList* node = windows; node; node = node->next)
                    shown |= GTK_IS_FILE_CHOOSER_DIALOG(node->data) && gtk_widget_get_mapped(GTK_WIDGET(node->data));
                // GTK hands over the list but not the windows in it, so the list alone is freed.
                g_list_free(windows);
                if (!shown) return G_SOURCE_CONTINUE;
                static_cast<Harness*>(data)->app->exit(0);
                return G_SOURCE_REMOVE;
            },
            &h);
        h.workers.emplace_back([&] { picked = h.app->pick_folder({"Папка GTA V"}); });
    };
    EXPECT_EQ(h.run(h.main_window("ready")), 0);
    // The loop can end before the worker has stored its answer, so the result is read only after
    // the join. The vector is then cleared because the destructor would otherwise join the same
    // threads again.
    for (auto& worker : h.workers) worker.join();
    h.workers.clear();
    ASSERT_TRUE(picked);
    EXPECT_EQ(*picked, std::nullopt);
}

// Asks the bus itself whether somebody owns the name, which does not start a service. No bus or a
// failed question counts as no service.
bool notification_service_running() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", "org.freedesktop.Notifications"),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    // A gboolean and not a bool, because GLib writes a full int through this pointer.
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned;
}

TEST(WebKitHost, NotificationsGoToTheDesktopNotificationService) {
    // Each test runs on a session bus of its own, where no notification service runs until the test makes one.
    ASSERT_FALSE(notification_service_running()) << "this test's own session bus already has a notification service";
    Harness h;
    // Empty at first, so the same run can try a notification without a service and then one with
    // it.
    std::optional<NotificationService> service;
    // Both results start as successes, so the failure expected of this one has to come from the
    // call.
    Result<NotificationId> before_service = 0u;
    Result<NotificationId> shown = 0u;
    Result<void> withdrawn;
    h.on_report = [&](const json::value&) {
        h.workers.emplace_back([&] {
            before_service = h.app->show_notification({"Korvel Launcher", "Есть свободные места · A"});
            (void)h.app->run_on_main([&] {
                // Built on the main thread, whose loop then answers for the service. The next
                // notification comes from a new worker, which may block on the call while that
                // loop stays free to reply.
                service.emplace();
                h.workers.emplace_back([&] {
                    shown = h.app->show_notification({"Korvel Launcher", "Есть свободные места · Сервер 1"});
                    // Withdrawn with the id the service gave, which the test then finds in the
                    // closed list.
                    if (shown) withdrawn = h.app->withdraw_notification(*shown);
                    h.app->exit(0);
                });
            });
        });
    };
    EXPECT_EQ(h.run(h.main_window("ready")), 0);
    ASSERT_FALSE(before_service);
    // The failure without a service is an ordinary error with a text for the user, and it did not
    // keep the later notification from working.
    EXPECT_EQ(before_service.error().message, "Служба уведомлений недоступна");
    ASSERT_TRUE(service && service->owned);
    ASSERT_TRUE(shown) << shown.error().full_text();
    EXPECT_EQ(*shown, 77u);
    EXPECT_TRUE(withdrawn);
    EXPECT_EQ(service->shown,
              std::vector<std::string>{"Korvel Launcher|Korvel Launcher|Есть свободные места · Сервер 1"});
    EXPECT_EQ(service->closed, std::vector<guint32>{77u});
}

// Server names are remote text: a service that renders markup gets them escaped, one that does not gets them as
// they are.
TEST(WebKitHost, NotificationBodiesAreEscapedOnlyForServicesThatReadMarkup) {
    ASSERT_FALSE(notification_service_running()) << "this test's own session bus already has a notification service";
    const std::string body = "Есть свободные места · Tom & Jerry <3>";
    const std::vector<std::vector<std::string>> capabilities = {
        {"body", "body-markup", "actions"}, {"body", "actions"}, {}};
    Harness h;
    std::optional<NotificationService> service;
    std::vector<bool> shown;
    h.on_report = [&](const json::value&) {
        (void)h.app->run_on_main([&] {
            service.emplace();
            h.workers.emplace_back([&] {
                for (const auto& offered : capabilities) {
                    // Changed between notifications in one run. An application that remembered the
                    // first answer would escape the second body too, and the comparison below
                    // would fail.
                    service->set_capabilities(offered);
                    shown.push_back(static_cast<bool>(h.app->show_notification({"Korvel Launcher", body})));
                }
                h.app->exit(0);
            });
        });
    };
    EXPECT_EQ(h.run(h.main_window("ready")), 0);
    ASSERT_TRUE(service && service->owned);
    // Failing to learn the capabilities must not stop a notification, so all three count as shown.
    EXPECT_EQ(shown, std::vector<bool>(3, true));
    const std::string lead = "Korvel Launcher|Korvel Launcher|";
    // The ampersand and the angle brackets are replaced in the first body alone; Tom & Jerry <3>
    // goes out as it is in the other two.
    EXPECT_EQ(service->shown, (std::vector<std::string>{
                                  lead + "Есть свободные места · Tom &amp; Jerry &lt;3&gt;",
                                  lead + body,
                                  lead + body,
                              }));
}

// A stand-in for the desktop's settings portal on the test's own session bus: it answers the colour scheme and
// announces changes as the real portal does.
class SettingsPortal {
public:
    explicit SettingsPortal(guint32 scheme) : scheme_(scheme) {
        static const char* kXml = "<node><interface name='org.freedesktop.portal.Settings'>"
                                  "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
                                  "<arg type='v' direction='out'/></method>"
                                  "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
                                  "</interface></node>";
        info_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
        // A connection of its own, as the real portal is another peer: the bus does not hand a connection's own
        // broadcast back to it.
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        // Connecting by address gives a private connection instead of the shared one. The message
        // bus flag makes it introduce itself to the bus, without which it could not own a name.
        bus_ =
            g_dbus_connection_new_for_address_sync(address,
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, nullptr);
        g_free(address);
        static const GDBusInterfaceVTable vtable{
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer self) {
                auto* portal = static_cast<SettingsPortal*>(self);
                const gchar* space = nullptr;
                const gchar* key = nullptr;
                g_variant_get(parameters, "(&s&s)", &space, &key);
                // Any other setting is answered with an error, so a reader that asks for more than
                // the colour scheme has to cope with a refusal.
                if (g_strcmp0(method, "Read") != 0 || g_strcmp0(space, "org.freedesktop.appearance") != 0 ||
                    g_strcmp0(key, "color-scheme") != 0) {
                    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                               "no such setting");
                    return;
                }
                // The portal's Read wraps the value in one more variant.
                g_dbus_method_invocation_return_value(
                    invocation, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(portal->scheme_))));
            },
            nullptr,
            nullptr,
            {}};
        object_ = g_dbus_connection_register_object(bus_, "/org/freedesktop/portal/desktop", info_->interfaces[0],
                                                    &vtable, this, nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply) {
            guint32 result = 0;
            g_variant_get(reply, "(u)", &result);
            owned = result == 1;
            g_variant_unref(reply);
        }
    }
    ~SettingsPortal() {
        g_dbus_connection_unregister_object(bus_, object_);
        // The connection is closed explicitly, which also gives the bus name back, so a later test
        // on the same bus finds it free.
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
        g_dbus_node_info_unref(info_);
    }
    void change(guint32 scheme) {
        // Stored before the signal goes out, so a reader that answers the signal with a new Read
        // gets the new value. The signal wraps the number in one variant, while Read uses two.
        scheme_ = scheme;
        g_dbus_connection_emit_signal(
            bus_, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged",
            g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(scheme)),
            nullptr);
    }
    bool owned = false;

private:
    guint32 scheme_;
    GDBusNodeInfo* info_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    guint object_ = 0;
};

bool name_has_owner(const char* name) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned;
}

// Reads GTK's process-wide settings, so it is called on the main thread once the application has
// brought GTK up.
gboolean gtk_prefers_dark() {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark;
}

// The desktop's colour scheme from the portal reaches the page's prefers-color-scheme at start, and GTK's
// prefer-dark setting follows each later change the portal announces.
TEST(WebKitHost, TheDesktopColourSchemeFromThePortalReachesThePage) {
    ASSERT_FALSE(name_has_owner("org.freedesktop.portal.Desktop"))
        << "this test's own session bus already has a portal";
    // Started before the harness, because the application has to find the portal when it starts
    // for the first report to say dark.
    SettingsPortal portal(1);
    ASSERT_TRUE(portal.owned);
    Harness h;
    bool followed = false;
    h.on_report = [&](const json::value&) {
        if (h.reports.size() == 1) {
            // The first report starts the change; the loop then goes on until the page notices it
            // and reports a second time.
            portal.change(2);
            return;
        }
        // Read in the second report, after the page has seen light, and kept in a variable because
        // the loop ends right after.
        followed = !gtk_prefers_dark();
        h.app->exit(0);
    };
    // A shown window: a hidden page does not run the rendering steps that announce media changes.
    auto options = h.main_window("scheme");
    options.visible = true;
    EXPECT_EQ(h.run(std::move(options)), 0);
    ASSERT_EQ(h.reports.size(), 2u);
    EXPECT_EQ(h.reports[0], *json::parse(R"({"first": "dark"})")) << json::stringify(h.reports[0]);
    EXPECT_EQ(h.reports[1], *json::parse(R"({"second": "light"})")) << json::stringify(h.reports[1]);
    EXPECT_TRUE(followed) << "GTK's prefer-dark setting did not follow the portal's change to light";
}

// The launcher's pages: as staged from ui/ (modules and sheets one by one, which tests that import a module by its
// path need) or as the core packs them (the bundle).
const std::filesystem::path kPageSources = KORVEL_PAGE_SOURCES_DIR;
const std::filesystem::path kBundledPages = KORVEL_BUNDLED_PAGES_DIR;

// A Harness that serves one of the launcher's page folders and answers as a core whose terms are accepted.
void serve_launcher_pages(Harness& h, std::filesystem::path folder = kPageSources) {
    // Replaces the harness's own resolver. The folder is captured by value, since the resolver is
    // used long after this function has returned.
    h.app->set_page_resolver([folder](std::string_view path) -> std::optional<PageAsset> {
        std::string relative(path);
        while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
        if (relative.empty()) relative = "index.html";
        if (relative.find("..") != std::string::npos) return std::nullopt;
        auto bytes = read_file(folder / relative);
        if (!bytes) return std::nullopt;
        return PageAsset{"/" + relative, std::move(*bytes)};
    });
    // Also takes the extra hook. A test that needs commands of its own has to keep this one and
    // fall back to it, as start_fault_message() does. The names not listed here still reach the
    // harness's shared commands.
    h.extra = [](const Invocation& call, const CommandResponder& responder) {
        if (call.command == "agreement") {
            const auto* action = json::find(call.args, "action");
            // True for the question about the status, so the pages take the terms as accepted; any
            // other action gets false.
            responder.resolve(action && action->is_string() && action->as_string() == "status");
            return true;
        }
        if (call.command == "legacy") return responder.resolve(false), true;
        if (call.command == "dispatch") return responder.resolve(nullptr), true;
        return false;
    };
}

// A real pointer click at the page point (x, y) of the window titled `title`, from a worker, repeated until
// `answered` or the loop's end: a click that comes before the page listens is lost, however long the machine takes,
// and other tests' windows may share the display, so ours is raised first each time.
void click_until(Harness& h, const std::string& title, std::int64_t x, std::int64_t y,
                 const std::atomic<bool>& answered) {
    // One chain of xdotool steps: wait for the window, raise it, move the pointer to a point
    // inside it and click. The title sits in single quotes for the shell, so it must not contain
    // one; the callers build theirs from fixed text and the process id.
    const std::string command = "xdotool search --sync --name '" + title + "' windowraise %1 mousemove --window %1 " +
                                std::to_string(x) + " " + std::to_string(y) + " click 1";
    h.workers.emplace_back([command, &answered, &h] {
        // After a click the worker waits up to 20 times 100 ms, about two seconds, before it tries
        // again, and looks at both flags in between so that it stops soon after the answer.
        while (!answered.load() && !h.finished.load()) {
            (void)std::system(command.c_str());
            for (int wait = 0; wait < 20 && !answered.load() && !h.finished.load(); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
}

// Page script: `whenStarted(then)` calls `then` once the pages' start has bound the controls and drawn the first
// page, however long that takes on a loaded machine (the harness's safety net bounds it), and `until(test, then)`
// calls `then` with the first truthy answer of `test`, asked every 50 ms.
constexpr std::string_view kPageWaits =
    "const until = (test, then) => { const t = setInterval(() => { const found = test(); if (found) {"
    "  clearInterval(t); then(found); } }, 50); };"
    "const whenStarted = (then) => until(() => document.querySelector('aside nav .active') &&"
    "  document.getElementById('intro')?.hidden !== false, then);";

// The "jsFault:" message the launcher's pages in `folder` send when a platform call their start makes throws
// (matchMedia here, which the pages first call from a page module while they start), or "" when none came.
std::string start_fault_message(const std::filesystem::path& folder) {
    Harness h;
    serve_launcher_pages(h, folder);
    std::string fault;
    // The hook set by serve_launcher_pages() is copied before it is replaced, so the pages still
    // get their usual answers to everything except a fault.
    const auto answer = h.extra;
    h.extra = [&, answer](const Invocation& call, const CommandResponder& responder) {
        const auto* message = call.command == "dispatch" ? json::find(call.args, "message") : nullptr;
        if (message && message->is_string() && message->as_string().starts_with("jsFault:")) {
            fault = std::string(message->as_string());
            responder.resolve(nullptr);
            // The run ends on the fault message itself; these pages do not send a report. If no
            // fault came, the safety timeout would end the run and fail it.
            h.app->exit(0);
            return true;
        }
        return answer(call, responder);
    };
    auto options = h.main_window("");
    options.url = "index.html";
    // Runs before the pages' own scripts, so the broken function is in place when they first call
    // it. The intro is switched off so that the pages go on to their normal start.
    options.init_script = "localStorage.setItem('intro', 'false');"
                          "window.matchMedia = function () { throw new Error('deliberate fault'); };";
    EXPECT_EQ(h.run(std::move(options)), 0);
    return fault;
}

// A fault in a bundled page module is reported at the source module's line and column, exactly as the unbundled
// pages report it in the same engine.
TEST(WebKitHost, AFaultInTheBundledPagesNamesTheSourceModuleAndLine) {
    // The unbundled pages set the standard. The bundle's message is compared with this text as a
    // whole, so line and column do not have to be written down here and do not go stale when the
    // pages change.
    const auto unbundled = start_fault_message(kPageSources);
    const std::string_view prefix = "jsFault:promise|ui/";
    ASSERT_TRUE(unbundled.starts_with(prefix)) << unbundled;
    // The innermost location is the page module that called, not the start module.
    EXPECT_FALSE(unbundled.substr(prefix.size()).starts_with("main.js")) << unbundled;
    EXPECT_EQ(start_fault_message(kBundledPages), unbundled);
}

// Runs the launcher's pages with `script` at document start; it reports through the harness's "report" command.
json::value run_launcher_pages(Harness& h, std::string script) {
    // Leaves on_report unset, so the first report ends the run and is the result. Null comes back
    // when the page did not report, and the caller's comparison then fails.
    serve_launcher_pages(h);
    auto options = h.main_window("");
    options.url = "index.html";
    options.init_script = "localStorage.setItem('intro', 'false');" + std::move(script);
    EXPECT_EQ(h.run(std::move(options)), 0);
    return h.reports.empty() ? json::value() : h.reports.front();
}

// With motion "system", GTK's enable-animations setting (which WebKitGTK maps to prefers-reduced-motion) decides
// whether the page is `still`.
TEST(WebKitHost, TheLaunchersPagesAreStillWhenGtkAnimationsAreOff) {
    for (const bool animations : {false, true}) {
        Harness h;
        // Set after the harness is built, since GTK's settings need a GTK that is already up, and
        // before the pages load.
        g_object_set(gtk_settings_get_default(), "gtk-enable-animations", animations ? TRUE : FALSE, nullptr);
        // The pages mark themselves still some time after load, later under load: from 1.5 s on, the report
        // waits (bounded) for the awaited state instead of reading it once at a fixed moment.
        const auto report = run_launcher_pages(
            h, std::string("localStorage.setItem('motion', 'system');const awaited = ") +
                   (animations ? "false" : "true") +
                   ";addEventListener('load', () => setTimeout(function check(tries) {"
                   "const still = document.body.classList.contains('still');"
                   "if (still !== awaited && tries > 0) return setTimeout(check, 100, tries - 1);"
                   "window.__KORVEL__.invoke('report', {result: {still,"
                   "reduced: matchMedia('(prefers-reduced-motion: reduce)').matches}});}, 1500, 200));");
        // The page's wait is 1.5 s and then at most 200 tries of 100 ms, about 21.5 s in all and
        // well within the safety timeout. When the tries run out it reports the state as it is, so
        // a wrong one fails here with its values.
        const auto expected = json::object{{"still", !animations}, {"reduced", !animations}};
        EXPECT_EQ(report, json::value(expected)) << animations << " " << json::stringify(report);
    }
    // The setting belongs to the whole process, so it is put back for the tests that follow.
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", TRUE, nullptr);
}

// Two theme changes in a row in WebKitGTK without compositing: the second theme is painted and no sweep is left,
// whether or not the engine runs view transitions.
TEST(WebKitHost, TwoQuickThemeChangesEndOnTheSecondWithNoSweepLeft) {
    Harness h;
    // The settled state is awaited (bounded at 10 s) and then reported as it is, so a sweep left behind shows.
    const auto report = run_launcher_pages(
        h, std::string(kPageWaits) +
               "addEventListener('load', () => whenStarted(async () => { try {"
               "const at = (p) => new URL(p, location.href).href;"
               "const a = await import(at('/screens/appearance.js')); const t = await import(at('/domain/themes.js'));"
               "a.install(t.presets[2].theme); a.install(t.presets[3].theme);"
               "const seen = () => ({accent: document.body.style.getPropertyValue('--accent'),"
               "  sweep: document.documentElement.classList.contains('themeSweep'),"
               "  layers: document.querySelectorAll('.paletteLight').length});"
               "const began = Date.now();"
               "until(() => { const now = seen(); return (now.accent === '#53d4aa' && !now.sweep && !now.layers) ||"
               "  Date.now() - began > 10000; }, () => window.__KORVEL__.invoke('report', {result: seen()}));"
               "} catch (e) { window.__KORVEL__.invoke('report', {result: {error: String(e)}}); } }));");
    // The colour is the accent expected of the second theme. An import that fails in the page
    // reports an error text instead, which then appears in this failure message.
    EXPECT_EQ(report, *json::parse(R"({"accent": "#53d4aa", "sweep": false, "layers": 0})")) << json::stringify(report);
}

// Under "Как в системе" the launcher's pages paint the light slot when the desktop switches to light.
TEST(WebKitHost, UnderAutoADesktopSwitchToLightPaintsTheLightSlot) {
    ASSERT_FALSE(name_has_owner("org.freedesktop.portal.Desktop"))
        << "this test's own session bus already has a portal";
    SettingsPortal portal(1);
    ASSERT_TRUE(portal.owned);
    Harness h;
    serve_launcher_pages(h);
    h.on_report = [&](const json::value&) {
        // The page adds its listener before it sends the first report, so a change made in answer
        // to that report cannot be missed.
        if (h.reports.size() == 1)
            portal.change(2);
        else
            h.app->exit(0);
    };
    auto options = h.main_window("");
    options.url = "index.html";
    options.visible = true;
    // The light slot is given a theme of its own with the background #f7f5ef. Seeing that colour
    // in the second report proves that the slot was painted and not just some light default.
    options.init_script =
        "localStorage.setItem('intro', 'false'); localStorage.setItem('scheme', 'auto');"
        "localStorage.setItem('themeLight', 'Korvel-1:#e3a328,#f7f5ef,#20232b,#11744e,#90520c,#ba3434,,,,,100,100,10');"
        "const bg = () => document.body.style.getPropertyValue('--bg');"
        "const say = (result) => window.__KORVEL__.invoke('report', {result});" +
        std::string(kPageWaits) +
        // After the switch the light slot is awaited (bounded at 10 s) and then reported as it is.
        "addEventListener('load', () => whenStarted(() => {"
        "  matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => { const began = Date.now();"
        "    until(() => document.body.classList.contains('light') || Date.now() - began > 10000,"
        "      () => say({bg: bg(), light: document.body.classList.contains('light')})); });"
        "  say({bg: bg(), light: document.body.classList.contains('light'),"
        "       transitions: typeof document.startViewTransition});"
        "}));";
    EXPECT_EQ(h.run(std::move(options)), 0);
    ASSERT_EQ(h.reports.size(), 2u);
    // Without compositing the engine offers no view transitions (they crash it there), so the sweep is skipped.
    const char* compositing_off = g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    // A variable that is set but empty counts as compositing being on. The expectation follows the
    // environment, so the test holds both with and without compositing.
    const std::string transitions = compositing_off && *compositing_off ? "undefined" : "function";
    EXPECT_EQ(h.reports[0],
              json::value(json::object{{"bg", "#101114"}, {"light", false}, {"transitions", transitions}}))
        << json::stringify(h.reports[0]);
    EXPECT_EQ(h.reports[1], *json::parse(R"({"bg": "#f7f5ef", "light": true})")) << json::stringify(h.reports[1]);
}

// The settings page's "Скопировать настройки", pressed by a real pointer click, puts the transfer code on the
// desktop's clipboard: WebKitGTK grants the clipboard to our secure page scheme on a user's click.
TEST(WebKitHost, TheTransferCodeReachesTheDesktopClipboard) {
    Harness h;
    serve_launcher_pages(h);
    auto options = h.main_window("");
    options.url = "index.html";
    // The pointer click finds the window by this title, so it has to differ from that of any other
    // test process on the display.
    options.title = "korvel-clipboard-" + std::to_string(::getpid());
    options.visible = true;
    // The script sends two reports: first the centre of the copy button, then the text of the
    // toast. The observer is set up before the first one, so even the earliest click is noticed.
    options.init_script =
        "localStorage.setItem('intro', 'false'); localStorage.setItem('scale', '110');"
        "const say = (result) => window.__KORVEL__.invoke('report', {result});" +
        std::string(kPageWaits) +
        "addEventListener('load', () => whenStarted(() => {"
        "document.getElementById('settings').click();"
        "document.querySelector('.paneButton[data-pane=launcher]').click();"
        "document.getElementById('launcherData').open = true;"
        "[...document.querySelectorAll('#launcherData button')].find((b) => b.textContent === 'Перенести').click();"
        "const copy = [...document.querySelectorAll('dialog button')].find((b) => b.textContent === 'Скопировать "
        "настройки');"
        "new MutationObserver(() => { const t = document.querySelector('output').textContent;"
        "  if (t) say({toast: t}); }).observe(document.querySelector('output'), {childList: true, subtree: true});"
        "const r = copy.getBoundingClientRect();"
        "say({x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2)});"
        "}));";
    std::optional<std::string> clipboard;
    std::atomic<bool> answered = false;
    h.on_report = [&](const json::value& result) {
        if (h.reports.size() == 1) {
            const auto* point = result.if_object();
            const auto* x = point ? json::find(*point, "x") : nullptr;
            const auto* y = point ? json::find(*point, "y") : nullptr;
            // Without coordinates there is nothing to click. Ending with code 1 fails the test at
            // once instead of after the timeout.
            if (!x || !y || !x->is_int64() || !y->is_int64()) return h.app->exit(1);
            click_until(h, options.title, x->as_int64(), y->as_int64(), answered);
            return;
        }
        // Set before the clipboard is read, because that read runs the main loop while it waits,
        // and the clicking should have stopped by then.
        answered = true;
        // The text is newly allocated and freed below; null means that the clipboard holds no
        // text, and the optional then stays empty.
        gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        if (text) clipboard = text;
        g_free(text);
        h.app->exit(0);
    };
    // Passed as a copy and not moved: on_report still reads the title from these options while the
    // loop runs.
    EXPECT_EQ(h.run(options), 0);
    ASSERT_EQ(h.reports.size(), 2u);
    EXPECT_EQ(h.reports[1], *json::parse(R"({"toast": "Скопировано"})")) << json::stringify(h.reports[1]);
    // The code holds the two values that the init script stored, intro and scale, so it was made
    // from the page's real settings.
    EXPECT_EQ(clipboard,
              std::optional<std::string>(R"({"format":"Korvel-1","values":{"intro":"false","scale":"110"}})"));
}

// A failure from the core opens its notice; the notice's journal, copied by a real pointer click, reaches the
// desktop's clipboard as the journal shows it, local paths hidden.
TEST(WebKitHost, TheJournalOpenedFromAFailureNoticeReachesTheDesktopClipboard) {
    Harness h;
    serve_launcher_pages(h);
    auto options = h.main_window("");
    options.url = "index.html";
    options.title = "korvel-journal-" + std::to_string(::getpid());
    options.visible = true;
    options.init_script =
        "localStorage.setItem('intro', 'false');"
        "const say = (result) => window.__KORVEL__.invoke('report', {result});"
        "const named = (text) => [...document.querySelectorAll('dialog button')].find((b) => b.textContent === text);" +
        std::string(kPageWaits) +
        "addEventListener('load', () => whenStarted(() => {"
        "  say({ready: true});"
        "  until(() => named('Посмотреть и скопировать отчёт'), (open) => { open.click();"
        "    until(() => named('Скопировать отчёт'), (copy) => {"
        "      new MutationObserver(() => say({button: copy.textContent})).observe(copy, {childList: true});"
        "      const r = copy.getBoundingClientRect();"
        "      say({x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2),"
        "           shown: document.querySelector('textarea.journalText').value});"
        "    });"
        "  });"
        "}));";
    std::optional<std::string> clipboard;
    std::string shown;
    std::atomic<bool> answered = false;
    h.on_report = [&](const json::value& result) {
        const auto* fields = result.if_object();
        // Three reports make up the run: the page is ready, the button's place with the journal's
        // text, and the button's changed label. The failure is sent only after the first, when the
        // page is known to be listening.
        if (h.reports.size() == 1) {
            // What the core sends when closing the game fails: the notice opens for it.
            (void)h.app->emit("ostrel", json::object{{"command", "closeGame:4242"},
                                                     {"error", "Не удалось завершить Z:\\home\\someone\\GTA5.exe"}});
            return;
        }
        if (h.reports.size() == 2) {
            const auto* x = fields ? json::find(*fields, "x") : nullptr;
            const auto* y = fields ? json::find(*fields, "y") : nullptr;
            const auto* text = fields ? json::find(*fields, "shown") : nullptr;
            if (!x || !y || !x->is_int64() || !y->is_int64() || !text || !text->is_string()) return h.app->exit(1);
            // Kept as the page displays it, to be compared with what arrives on the clipboard.
            shown = text->as_string();
            click_until(h, options.title, x->as_int64(), y->as_int64(), answered);
            return;
        }
        answered = true;
        gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        if (text) clipboard = text;
        g_free(text);
        h.app->exit(0);
    };
    EXPECT_EQ(h.run(options), 0);
    ASSERT_EQ(h.reports.size(), 3u);
    EXPECT_EQ(h.reports[2], *json::parse(R"({"button": "Скопировано"})")) << json::stringify(h.reports[2]);
    // The whole path, drive and file name included, is replaced by the placeholder, while the
    // words around it stay readable.
    EXPECT_NE(shown.find("Не удалось завершить [локальный путь]"), std::string::npos) << shown;
    EXPECT_TRUE(shown.starts_with("Korvel Launcher ")) << shown;
    EXPECT_EQ(clipboard, std::optional<std::string>(shown));
    // The path sent above contains this folder name, so finding it would mean that part of the
    // path got through.
    EXPECT_EQ(shown.find("someone"), std::string::npos) << shown;
}

// What a file dialog shows: its title, the labels of its two buttons and the name of its filter.
struct DialogFace {
    std::string title;
    std::string accept;
    std::string cancel;
    std::string filter;
};

// The dialog's face as a user reads it.
DialogFace face_of(GtkWidget* dialog) {
    // A button that does not exist or has no label gives an empty string. Building a string from a
    // null pointer is not allowed, and an empty field shows up clearly in the comparison.
    const auto label = [&](int response) {
        GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
        const char* text = button && GTK_IS_BUTTON(button) ? gtk_button_get_label(GTK_BUTTON(button)) : nullptr;
        return std::string(text ? text : "");
    };
    const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
    GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog));
    const char* filter_name = filter ? gtk_file_filter_get_name(filter) : nullptr;
    // The texts belong to GTK and go away with the dialog, so the result carries copies that can
    // be checked after the run.
    return {title ? title : "", label(GTK_RESPONSE_ACCEPT), label(GTK_RESPONSE_CANCEL), filter_name ? filter_name : ""};
}

// The profile's history restore opens the page's own file field, by a real pointer click; its dialog speaks
// Russian like the core's, offers the field's JSON filter, and the chosen backup reaches the page.
TEST(WebKitHost, ThePagesOwnFileDialogIsRussianAndHandsThePageTheChosenFile) {
    const auto folder = std::filesystem::temp_directory_path() / ("korvel-backup-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto backup = folder / "Korvel-history-2026-12-16.json";
    // The backup's one session is placed relative to the current time: 7200000 ms is two hours ago
    // and 3600000 ms one hour ago. Fixed dates would grow older with each run.
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    std::ofstream(backup) << R"({"format":"Korvel-Launcher/sessions-v1","sessions":[{"start":)"
                          << now_ms - 7200000 << R"(,"end":)" << now_ms - 3600000 << R"(,"edition":"Legacy"}]})";
    Harness h;
    serve_launcher_pages(h);
    auto options = h.main_window("");
    options.url = "index.html";
    options.title = "korvel-backup-" + std::to_string(::getpid());
    options.visible = true;
    options.init_script =
        "localStorage.setItem('intro', 'false');"
        "const say = (result) => window.__KORVEL__.invoke('report', {result});"
        "const named = (text) => [...document.querySelectorAll('dialog button')].find((b) => b.textContent === text);"
        "addEventListener('load', () => setTimeout(() => {"
        "  document.getElementById('profile').click();"
        "  document.querySelector('.openBackup').click();"
        "  const status = document.querySelector('dialog .backupStatus');"
        "  new MutationObserver(() => say({status: status.textContent})).observe(status, {childList: true});"
        "  const r = named('Выбрать файл').getBoundingClientRect();"
        "  say({x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2)});"
        "}, 1500));";
    DialogFace face;
    std::atomic<bool> answered = false;
    h.on_report = [&](const json::value& result) {
        const auto* fields = result.if_object();
        if (h.reports.size() == 1) {
            const auto* x = fields ? json::find(*fields, "x") : nullptr;
            const auto* y = fields ? json::find(*fields, "y") : nullptr;
            if (!x || !y || !x->is_int64() || !y->is_int64()) return h.app->exit(1);
            // Arranged before the clicking starts, so the dialog cannot open without an answer
            // waiting. The callback gets the open dialog, notes its texts and stops the clicks.
            answer_file_dialog(backup, [&](GtkWidget* dialog) {
                face = face_of(dialog);
                answered = true;
            });
            click_until(h, options.title, x->as_int64(), y->as_int64(), answered);
            return;
        }
        // The second report is the status line that the page writes once it has read the chosen
        // file, so the content has arrived by now.
        h.app->exit(0);
    };
    EXPECT_EQ(h.run(options), 0);
    std::filesystem::remove_all(folder);
    EXPECT_EQ(face.title, "Выбор файла");
    EXPECT_EQ(face.accept, "Открыть");
    EXPECT_EQ(face.cancel, "Отмена");
    EXPECT_EQ(face.filter, "Подходящие файлы");
    ASSERT_EQ(h.reports.size(), 2u);
    // One session is new and the total after merging is one, because the pages start with an empty
    // history here. The two literals are joined by the compiler into one JSON text.
    EXPECT_EQ(h.reports[1], *json::parse(R"({"status": "Новых или дополненных сессий · 1. Всего после объединения · 1. )"
                                         R"(Текущие записи сохранятся."})"))
        << json::stringify(h.reports[1]);
}

} // namespace
} // namespace korvel::host
