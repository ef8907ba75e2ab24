// The covers scheme in the real web view under a display (scripts/with-display): a page loads a cover through
// "covers://localhost/?src=…" from the fixture storage over real TLS, and a refused address raises the image's
// error event, which the news pages' fallback to the direct address depends on.
#include "fixtures/server/image_storage.hpp"
#include "host/webkit_application.hpp"
#include "integration/portal/test_sites.hpp"
#include "portal/covers.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <glib.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace korvel::portal {
namespace {

// The build supplies the macro; the page resolver reads covers.html and covers.js from this
// folder.
const std::filesystem::path kPageDir = KORVEL_COVERS_PAGE_DIR;

// A file that cannot be opened gives nullopt, while an empty one gives an empty string: streaming
// nothing sets an error flag on out, but str() still works.
std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(CoversInTheWebView, ShowsACoverAndRaisesTheErrorEventForARefusedOne) {
    fixtures::serve_image_storage(test::sites().site);
    testing::TempDir dir;
    // The worker threads hold a reference to this cache, so they have to be joined before it goes
    // out of scope.
    const Cache cache{[path = dir.path()] { return path; }, false, 5};

    auto created = host::create_webkit_application({"com.halvorn.korvel-launcher.covers-test", "Korvel Launcher"});
    ASSERT_TRUE(created) << created.error().full_text();
    auto app = std::move(*created);
    app->add_capability({"main", {"main"}, {}});
    // Any path other than "/covers.js" gets the HTML page. A file that cannot be read is passed on
    // as nullopt, meaning there is no such page.
    app->set_page_resolver([](std::string_view path) -> std::optional<host::PageAsset> {
        const std::string name = path == "/covers.js" ? "covers.js" : "covers.html";
        auto bytes = read_file(kPageDir / name);
        if (!bytes) return std::nullopt;
        return host::PageAsset{"/" + name, std::move(*bytes)};
    });
    std::vector<std::thread> workers;
    // image_response() may download, so it runs on a thread of its own and the handler returns at
    // once. The query and the responder are copied because the thread can outlast this call.
    ASSERT_TRUE(
        app->register_scheme("covers", [&](const host::SchemeRequest& request, const host::SchemeResponder& responder) {
            workers.emplace_back(
                [&cache, query = request.query, responder] { responder.respond(image_response(cache, query)); });
        }));
    json::value report;
    // The page sends its results with the "report" command. They are stored before exit(0) lets
    // run() return; other commands are left unhandled by returning false.
    app->set_command_handler([&](const host::Invocation& call, const host::CommandResponder& responder) {
        if (call.command != "report") return false;
        report = call.args;
        responder.resolve(nullptr);
        app->exit(0);
        return true;
    });
    // The order matters: the page's results are compared as text in this order, namely a cover, a
    // page that is no image, a refused address and a thumbnail.
    const json::array urls{fixtures::news_image_url("cover.jpg"), fixtures::news_image_url("page.html"),
                           fixtures::news_image_url("%2e%2e/secret.jpg"),
                           fixtures::thumbnail_url("kS9-ab_Cd12", "mqdefault.jpg")};
    app->set_setup_hook([&](host::Application& a) -> Result<void> {
        host::WindowOptions options;
        options.label = "main";
        options.url = "covers.html";
        options.inner_size = {640, 480};
        // JSON text is also a valid JavaScript value, so the addresses can be assigned to a global
        // of the page without further escaping.
        options.init_script = "window.coverTest = " + json::stringify(urls) + ";";
        auto window = a.create_window(options);
        if (!window) return std::unexpected(window.error());
        return {};
    });
    // GLib takes a plain function pointer and one data pointer, so the callback captures nothing
    // and reaches the application through this struct. The flag tells a timeout apart from a
    // normal report.
    struct Watchdog {
        host::Application* app;
        bool fired = false;
    } watchdog{app.get()};
    // Only a safety net: the page reports in well under a second.
    g_timeout_add_seconds(
        60,
        [](gpointer data) {
            auto* dog = static_cast<Watchdog*>(data);
            dog->fired = true;
            dog->app->exit(99);
            return G_SOURCE_REMOVE;
        },
        &watchdog);
    auto code = app->run();
    // Joining comes before the assertions because a failed ASSERT returns at once, and destroying
    // a thread that was not joined ends the whole process.
    for (auto& worker : workers) worker.join();
    ASSERT_TRUE(code) << code.error().full_text();
    ASSERT_FALSE(watchdog.fired);
    // Sizes appear only for the two loaded images; both refusals reach the page as a failed load.
    EXPECT_EQ(json::stringify(report), R"({"results":[{"loaded":true,"width":64,"height":36},{"loaded":false},)"
                                       R"({"loaded":false},{"loaded":true,"width":320,"height":180}]})");
}

} // namespace
} // namespace korvel::portal
