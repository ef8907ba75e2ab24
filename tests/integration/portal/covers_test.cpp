#include "portal/covers.hpp"

#include "fixtures/server/image_storage.hpp"
#include "integration/portal/test_sites.hpp"
#include "korvel/build_settings.hpp"
#include "support/hash.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <boost/url.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace korvel::portal {
namespace {

namespace fs = std::filesystem;
using fixtures::news_image_url;
using fixtures::Reply;
using fixtures::thumbnail_url;

// Only the query is returned, so the base address does not matter. The value is percent-encoded,
// which turns a "%2e" inside an address into "%252e"; one decoding step then gives back the
// address exactly as the test wrote it.
std::string query_for(std::string_view url) {
    boost::urls::url u("https://x/");
    u.params().append({"src", url});
    return std::string(u.encoded_query());
}

class CoversTest : public ::testing::Test {
protected:
    void SetUp() override {
        site().clear();
        fixtures::serve_image_storage(site());
    }
    static fixtures::FixtureServer& site() { return test::sites().site; }
    // Repeats the cache's naming: the SHA-256 of the whole address in hex plus ".img". If that
    // naming changes, the tests that plant or delete files through this helper stop reaching the
    // cache's own files.
    fs::path file_for(std::string_view url) const { return cache.root() / (hash::sha256_hex(url) + ".img"); }

    struct HeldDownloads {
        std::vector<std::string> urls; // seven held images
        std::vector<std::future<host::SchemeResponse>> answers;
    };
    // Seven images the server holds back; downloads of the first six run and have reached it, taking every place.
    HeldDownloads take_every_download_place(const std::string& prefix) {
        HeldDownloads held;
        for (int i = 0; i < 7; ++i) {
            held.urls.push_back(news_image_url(prefix + std::to_string(i) + ".jpg"));
            site().set(held.urls.back(), Reply{.body = fixtures::draw_image("jpeg", 8, 8, 0x111111),
                                               .content_type = "image/jpeg",
                                               .hold = true});
        }
        for (int i = 0; i < 6; ++i)
            held.answers.push_back(std::async(
                std::launch::async, [this, url = held.urls[i]] { return image_response(cache, query_for(url)); }));
        for (int i = 0; i < 6; ++i) EXPECT_TRUE(site().wait_for_hits(held.urls[i], 1));
        return held;
    }

    testing::TempDir dir;
    Cache cache{[path = dir.path()] { return path; }, false, 31};
};

TEST_F(CoversTest, ServesOnlyRealImagesOfTheTwoKinds) {
    // The file name alone has 1,028 characters, so the whole address is above 1,024 whatever the
    // host and folder add.
    const std::string too_long = news_image_url(std::string(1024, 'a') + ".jpg");
    const struct {
        const char* name;
        std::string url;
        const char* type; // nullptr: 404
        // False means the address must be refused before any request. True is not checked against
        // the hit count; it only marks rows where a request is allowed.
        bool requested;
    } cases[] = {
        {"jpeg", news_image_url("cover.jpg"), "image/jpeg", true},
        {"png", news_image_url("cover.png"), "image/png", true},
        {"webp magic", news_image_url("cover.webp"), "image/webp", true},
        {"avif magic", news_image_url("cover.avif"), "image/avif", true},
        {"an HTML page", news_image_url("page.html"), nullptr, true},
        {"an SVG drawing", news_image_url("drawing.svg"), nullptr, true},
        {"5 MiB", news_image_url("five-mib.jpg"), "image/jpeg", true},
        {"5 MiB and a byte", news_image_url("over-five-mib.jpg"), nullptr, true},
        {"redirect to another host", news_image_url("to-other-host.jpg"), nullptr, true},
        {"redirect within the folder", news_image_url("moved.jpg"), "image/jpeg", true},
        {"missing image", news_image_url("missing.jpg"), nullptr, true},
        {"thumbnail mq", thumbnail_url("kS9-ab_Cd12", "mqdefault.jpg"), "image/jpeg", true},
        {"thumbnail sd", thumbnail_url("kS9-ab_Cd12", "sddefault.jpg"), "image/jpeg", true},
        {"thumbnail maxres", thumbnail_url("kS9-ab_Cd12", "maxresdefault.jpg"), "image/jpeg", true},
        {"thumbnail of another size", thumbnail_url("kS9-ab_Cd12", "hqdefault.jpg"), nullptr, false},
        {"thumbnail of a 10-character id", thumbnail_url("kS9-ab_Cd1", "mqdefault.jpg"), nullptr, false},
        {"anything after the file name", thumbnail_url("kS9-ab_Cd12", "mqdefault.jpg?x=1"), nullptr, false},
        {"a parent segment", news_image_url("../secret.jpg"), nullptr, false},
        {"an encoded parent segment", news_image_url("%2e%2e/%2E%2E/secret.jpg"), nullptr, false},
        {"an encoded slash", news_image_url("..%2fsecret.jpg"), nullptr, false},
        {"an encoded backslash", news_image_url("..%5Csecret.jpg"), nullptr, false},
        {"1,024 bytes", too_long, nullptr, false},
        {"another folder", "https://" + std::string(settings::kImagesHost) + "/images/servers/1.png", nullptr, false},
        {"plain http", "http://" + std::string(settings::kImagesHost) + "/images/news/cover.jpg", nullptr, false},
    };
    for (const auto& c : cases) {
        // Hits add up over the rows and a redirect touches more than one route, so each row is
        // measured as a difference of totals.
        const std::size_t before = site().total_hits();
        const auto answer = image_response(cache, query_for(c.url));
        const std::size_t requests = site().total_hits() - before;
        if (c.type) {
            EXPECT_EQ(answer.status, 200) << c.name;
            EXPECT_EQ(answer.content_type, c.type) << c.name;
            EXPECT_TRUE(image_type(answer.body)) << c.name;
            // The file is named after the requested address, also for the redirected image: its
            // copy is found under "moved.jpg" and not under the redirect target.
            EXPECT_TRUE(fs::exists(file_for(c.url))) << c.name;
        } else {
            EXPECT_EQ(answer.status, 404) << c.name;
            EXPECT_TRUE(answer.body.empty()) << c.name;
            EXPECT_TRUE(answer.content_type.empty()) << c.name;
            // A body that was downloaded and then refused, such as the HTML page or the image one
            // byte over 5 MiB, must not be left in the cache.
            EXPECT_FALSE(fs::exists(file_for(c.url))) << c.name;
        }
        if (!c.requested) {
            EXPECT_EQ(requests, 0u) << c.name;
        }
    }
    const auto ok = image_response(cache, query_for(news_image_url("cover.jpg")));
    EXPECT_EQ(ok.headers, (std::vector<std::pair<std::string, std::string>>{{"Cache-Control", "private, max-age=3600"},
                                                                            {"X-Content-Type-Options", "nosniff"}}));
}

TEST_F(CoversTest, ReadsTheQueryInOrderAndRefusesWhatIsNotOne) {
    // Cutting off the four characters of "src=" and adding them again changes nothing, so the
    // query is src=page, other=1, src=png. The first src is no image and the unknown key is
    // skipped, so the answer comes from the second src.
    const std::string first_bad = "src=" + query_for(news_image_url("page.html")).substr(4) + "&other=1&" +
                                  query_for(news_image_url("cover.png"));
    EXPECT_EQ(image_response(cache, first_bad).content_type, "image/png");
    EXPECT_EQ(image_response(cache, "").status, 404);
    EXPECT_EQ(image_response(cache, "src").status, 404);
    EXPECT_EQ(image_response(cache, "src=%zz").status, 404);
    // The src value names a good image, so the length of the query is the only ground for refusal;
    // the padding alone is 3,072 characters.
    std::string long_query = query_for(news_image_url("cover.jpg")) + "&pad=" + std::string(3072, 'x');
    EXPECT_EQ(image_response(cache, long_query).status, 404);
    // Shows that the overlong query was turned down before a download, not after one.
    EXPECT_EQ(site().hits(news_image_url("cover.jpg")), 0u);
}

TEST_F(CoversTest, UsesTheCacheAndReplacesOnlyDamagedFiles) {
    const std::string url = news_image_url("cover.jpg");
    ASSERT_EQ(image_response(cache, query_for(url)).status, 200);
    ASSERT_EQ(image_response(cache, query_for(url)).status, 200);
    EXPECT_EQ(site().hits(url), 1u) << "a cache hit makes no request";

    // One byte over the limit makes the stored file count as damaged, so it is downloaded again
    // and overwritten. The second hit and the smaller file size show both steps.
    testing::write_text(file_for(url).string(), std::string(kImageLimit + 1, '\xFF'));
    ASSERT_EQ(image_response(cache, query_for(url)).status, 200);
    EXPECT_EQ(site().hits(url), 2u);
    EXPECT_LT(fs::file_size(file_for(url)), kImageLimit);

    // This file is within the limit and can be read, but its bytes are no known image type. The
    // answer is 404 and the file stays in charge: the hit count remains at 2.
    testing::write_text(file_for(url).string(), "<html>foreign</html>");
    EXPECT_EQ(image_response(cache, query_for(url)).status, 404);
    EXPECT_EQ(site().hits(url), 2u) << "a readable file of foreign type is not downloaded again";
}

TEST_F(CoversTest, DownloadsAtMostSixAtOnceAndNeverOneUrlTwice) {
    auto [urls, held] = take_every_download_place("held-");
    EXPECT_EQ(image_response(cache, query_for(urls[6])).status, 404);
    EXPECT_EQ(site().hits(urls[6]), 0u);
    site().release_all();
    for (auto& answer : held) EXPECT_EQ(answer.get().status, 200);

    site().set(urls[0],
               Reply{.body = fixtures::draw_image("jpeg", 8, 8, 0), .content_type = "image/jpeg", .hold = true});
    fs::remove(file_for(urls[0]));
    auto first = std::async(std::launch::async, [&] { return image_response(cache, query_for(urls[0])); });
    ASSERT_TRUE(site().wait_for_hits(urls[0], 2));
    EXPECT_EQ(image_response(cache, query_for(urls[0])).status, 404) << "the same image in flight";
    site().release_all();
    EXPECT_EQ(first.get().status, 200);
    EXPECT_EQ(site().hits(urls[0]), 2u);
    EXPECT_EQ(image_response(cache, query_for(urls[6])).status, 200) << "every slot was freed";
}

// The limit is for downloads: with every place taken, images already on disk are still answered from it, and an
// uncached one still waits its turn.
TEST_F(CoversTest, ACachedImageIsServedWhileEveryDownloadPlaceIsTaken) {
    const std::string cached = news_image_url("cached.jpg");
    site().set(cached, Reply{.body = fixtures::draw_image("jpeg", 8, 8, 0x222222), .content_type = "image/jpeg"});
    ASSERT_EQ(image_response(cache, query_for(cached)).status, 200);
    auto [urls, held] = take_every_download_place("busy-");

    for (int i = 0; i < 16; ++i) {
        const auto answer = image_response(cache, query_for(cached));
        ASSERT_EQ(answer.status, 200) << i;
        EXPECT_EQ(answer.content_type, "image/jpeg");
    }
    EXPECT_EQ(site().hits(cached), 1u) << "served from the disk, no request";
    EXPECT_EQ(image_response(cache, query_for(urls[6])).status, 404) << "an uncached one still waits its turn";
    EXPECT_EQ(site().hits(urls[6]), 0u);
    site().release_all();
    for (auto& answer : held) EXPECT_EQ(answer.get().status, 200);
}

TEST_F(CoversTest, KeepsTheNewestImagesWithinTheBudget) {
    const auto now = fs::file_time_type::clock::now();
    std::vector<fs::path> old;
    for (int i = 0; i < 40; ++i) {
        old.push_back(cache.root() / (hash::sha256_hex("old" + std::to_string(i)) + ".img"));
        testing::write_text(old.back().string(), std::string(1024 * 1024, 'o'));
        // The files are written within moments of each other, so their ages are set by hand: file
        // 0 is one minute old and file 39 is forty minutes old.
        fs::last_write_time(old.back(), now - std::chrono::minutes(1 + i)); // 0 newest
    }
    const std::string url = news_image_url("cover.png");
    ASSERT_EQ(image_response(cache, query_for(url)).status, 200);
    EXPECT_TRUE(fs::exists(file_for(url)));
    // Old files 0 to 30 take 31 MiB and stay beside the new image; a 32nd would bring the total
    // above 32 MiB, so files 31 to 39, the oldest nine, are gone.
    for (int i = 0; i < 40; ++i) EXPECT_EQ(fs::exists(old[i]), i < 31) << i;
}

} // namespace
} // namespace korvel::portal
