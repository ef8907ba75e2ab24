#include "app/navigation_filter.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace korvel::app {
namespace {

TEST(NavigationFilter, AllowsOnlyTheStartPageAndTheTransferPage) {
    struct Case {
        std::string_view url;
        bool allowed;
    };
    const std::vector<Case> cases{
        // The start page, with whatever fragment or query the settings transfer adds.
        {"korvel://localhost/index.html", true},
        {"korvel://localhost/", true},
        {"korvel://localhost/index.html#skip", true},
        {"korvel://localhost/index.html#settings=%7B%22scale%22%3A%221.1%22%7D", true},
        {"korvel://localhost/index.html?x=1", true},
        {"KORVEL://LocalHost/index.html", true},
        {"korvel://localhost/./index.html", true},
        {"korvel://localhost/screens/../index.html", true},
        {"korvel://localhost/index%2Ehtml", true},
        // ".." at the root stays at the root, however it is spelled.
        {"korvel://localhost/%2E%2E/index.html", true},
        {"korvel://localhost/../index.html", true},
        {"korvel://localhost/a/../../%2e/index.html", true},
        {"korvel://localhost/..", true},
        {"korvel://localhost/%2E%2E/other.html", false},
        {"korvel://localhost/..%2Findex.html", false},
        {"korvel://localhost/x%2F..%2Findex.html", false},
        {"korvel://localhost/x%2F../../index.html", true},
        {"korvel://localhost/%69ndex.html", true},
        {"korvel://localhost/...//index.html", false},
        {"https://ostrel.invalid/../transfer.html", true},
        // The transfer page of the settings migration.
        {"https://ostrel.invalid/transfer.html", true},
        {"HTTPS://Ostrel.Invalid/transfer.html", true},
        {"https://ostrel.invalid/transfer.html#x", true},
        // An explicit port, even the default one or an empty one.
        {"korvel://localhost:1/index.html", false},
        {"korvel://localhost:/index.html", false},
        {"https://ostrel.invalid:443/transfer.html", false},
        // Other paths on the page host and the transfer host.
        {"korvel://localhost/other.html", false},
        {"korvel://localhost/index.html/", false},
        {"korvel://localhost/Index.html", false},
        {"korvel://localhost", false},
        {"korvel://localhost//index.html", false},
        {"https://ostrel.invalid/", false},
        {"https://ostrel.invalid/index.html", false},
        {"https://ostrel.invalid/transfer.html/x", false},
        // Other hosts and schemes.
        {"korvel://example.com/index.html", false},
        {"korvel://localhost.evil/index.html", false},
        {"http://ostrel.invalid/transfer.html", false},
        {"http://localhost/index.html", false},
        {"http://tauri.localhost/index.html", false},
        {"https://localhost/index.html", false},
        {"https://ostrel.invalid.example.com/transfer.html", false},
        {"https://example.com/", false},
        {"file:///index.html", false},
        {"covers://localhost/index.html", false},
        {"about:blank", false},
        {"javascript:alert(1)", false},
        {"data:text/html,hi", false},
        // Not URLs at all.
        {"", false},
        {"index.html", false},
        {"/index.html", false},
        {"korvel://local host/index.html", false},
    };
    for (const auto& c : cases) EXPECT_EQ(allows_navigation(c.url), c.allowed) << c.url;
}

} // namespace
} // namespace korvel::app
