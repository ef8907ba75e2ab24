/*
 * Exercises the portal's disk cache: which names and links it accepts, how it replaces files, and
 * how it reads back, prunes, measures and clears what it holds. Most tests build a Cache over a
 * fresh temporary folder, then either save through it or write a file by hand at the path the
 * cache will read. Articles are stored under the SHA-256 of their address, feeds under their kind.
 * Feeds also carry links: save_feed takes them from an app::State, and load_feed puts them back
 * into another one, as after a restart.
 */
#include "portal/cache.hpp"

#include "app/links.hpp"
#include "portal/site_data.hpp"
#include "support/hash.hpp"
#include "testing/temp_dir.hpp"
#include "testing/unprivileged.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace korvel::portal {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// A fixed process id makes temporary file names predictable; the tests below look for
// "<stem>.4242.tmp".
constexpr std::uint32_t kPid = 4242;

// One name below the news address, the form is_valid_link accepts for article ids.
const std::string kAddress = site_news_url() + "/zimnee-obnovlenie";

// The callback owns a copy of the path, so the Cache keeps no reference to the TempDir object.
// With preview set, files go to "PreviewCache" under that path instead of "Cache".
Cache cache_in(const TempDir& dir, bool preview = false) {
    return Cache([path = dir.path()] { return path; }, preview, kPid);
}

// A blog id is "p-" and 24 hexadecimal digits, so pass a hexadecimal digit to get a valid one.
std::string blog_id(char digit) { return "p-" + std::string(24, digit); }

// A complete item for the "patches" feed. It has lines but no image members, the reverse of
// news(), so the refusal tests can swap the two to get an item of the wrong kind.
json::object patch(std::string_view id, std::string_view date) {
    return json::object{
        {"id", id}, {"date", date}, {"title", "Снег"}, {"lines", json::array{"Изменения", "- Снег"}}, {"count", 1}};
}

json::object news(std::string_view id, std::string_view date) {
    return json::object{{"id", id}, {"title", "Зима"}, {"date", date}, {"image", nullptr}, {"large", nullptr}};
}

// Two days back is far enough that a rewrite shows as a changed time, however coarse the file
// system's clock is.
void set_old_time(const fs::path& path) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(48));
}

// A name passes with 64 hexadecimal digits in either case, followed by exactly the wanted
// extension; folders in front are ignored. The refused names have 63 digits, 65 digits, or 63 and
// a "g", so length and alphabet are tested separately.
TEST(CacheNames, AcceptsDigestStemsWithTheExtensionOnly) {
    const std::string digest = hash::sha256_hex("x");
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(is_cache_file_name("/c/" + digest + ".article", "article"));
    EXPECT_TRUE(is_cache_file_name(upper + ".img", "img"));
    EXPECT_FALSE(is_cache_file_name(digest + ".img", "article"));
    EXPECT_FALSE(is_cache_file_name(digest.substr(1) + ".img", "img"));
    EXPECT_FALSE(is_cache_file_name(digest + "0.img", "img"));
    EXPECT_FALSE(is_cache_file_name(digest.substr(1) + "g.img", "img"));
    EXPECT_FALSE(is_cache_file_name(digest + ".img.tmp", "img"));
    EXPECT_FALSE(is_cache_file_name(digest.substr(0, 60) + ".4242.tmp", "img"));
}

TEST(CacheLinks, AcceptsOnlyTheTwoLinkForms) {
    const std::string blog = app::dev_blog_url();
    // An article id needs at least one digit and nothing else after "article", and its address
    // exactly one name below the news address. Adding "x/a" shares the leading text but is not
    // below it. A blog id must be repeated as the fragment of the blog address.
    const struct {
        std::string id;
        std::string address;
        bool valid;
    } cases[] = {
        {"article412", kAddress, true},
        {"article", kAddress, false},
        {"article41x", kAddress, false},
        {"article412", site_news_url() + "/", false},
        {"article412", site_news_url() + "/a/b", false},
        {"article412", site_news_url() + "x/a", false},
        {"article412", "https://evil.example/news/a", false},
        {blog_id('a'), blog + "#" + blog_id('a'), true},
        {"p-" + std::string(12, 'A') + std::string(12, 'f'), blog + "#p-" + std::string(12, 'A') + std::string(12, 'f'),
         true},
        {blog_id('a'), blog + "#" + blog_id('b'), false},
        {"p-" + std::string(23, 'a'), blog + "#p-" + std::string(23, 'a'), false},
        {"p-" + std::string(23, 'a') + "g", blog + "#p-" + std::string(23, 'a') + "g", false},
        {"server1", kAddress, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_link(c.id, c.address), c.valid) << c.id << " " << c.address;
}

TEST(CacheWrite, ReplacesWholeFilesAndLeavesIdenticalOnesUntouched) {
    TempDir dir;
    const fs::path target = dir.path() / "deep" / "Cache" / "patches.json";
    // Neither "deep" nor "Cache" exists yet, so the write has to create the parent folders.
    ASSERT_TRUE(write_cache_file(target, "first", kPid));
    EXPECT_EQ(read_text(target), "first");
    // The file is aged first; otherwise a rewrite within the same clock tick would look like no
    // write at all.
    set_old_time(target);
    const auto before = fs::last_write_time(target);
    ASSERT_TRUE(write_cache_file(target, "first", kPid));
    EXPECT_EQ(fs::last_write_time(target), before);
    ASSERT_TRUE(write_cache_file(target, "fresh", kPid)); // same length, other bytes
    EXPECT_EQ(read_text(target), "fresh");
    EXPECT_NE(fs::last_write_time(target), before);
    // A single entry in the folder shows that no temporary file was left beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
}

TEST(CacheWrite, RemovesItsTemporaryFileWhenTheRenameFails) {
    TempDir dir;
    const fs::path target = dir.path() / "project.json";
    fs::create_directories(target / "inside"); // a folder that is not empty cannot be renamed over
    EXPECT_FALSE(write_cache_file(target, "copy", kPid));
    // The temporary name replaces the target's extension with the process id and ".tmp", so
    // "project.json" is written through "project.4242.tmp".
    EXPECT_FALSE(fs::exists(dir.path() / "project.4242.tmp"));
    EXPECT_TRUE(fs::is_directory(target / "inside"));
}

// The child rewrites the record without pause and is killed at an arbitrary moment. Because new
// bytes go to a temporary file that is then renamed, the article must afterwards be the old text
// or one complete new record, and never a mixture.
TEST(CacheWrite, AProcessKilledMidWriteLeavesTheOldFileWhole) {
    TempDir dir;
    const Cache cache = cache_in(dir);
    save_article(cache, kAddress, {"старый текст"}, std::nullopt);
    const fs::path temporary = cache.root() / (hash::sha256_hex(kAddress) + ".4242.tmp");
    // Output still buffered at the fork would be copied into the child and could be printed twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // Two records that differ, so every round writes a temporary file; each is whole and readable.
    const auto record = [](char c) { return "{\"lines\":[\"" + std::string(200'000, c) + "\"]}"; };
    // The loop has no exit, so the child cannot fall through into the checks below or run the
    // remaining tests a second time. Each record is a little over 200,000 bytes, below the size at
    // which load_article refuses a file.
    if (child == 0) {
        for (bool flip = false;; flip = !flip)
            (void)write_cache_file(article_path(cache, kAddress), record(flip ? 'x' : 'y'), kPid);
    }
    // Seeing the temporary file means that the child is writing, so the kill has a chance to land
    // mid-write. The wait gives up after 20,000 rounds of at least 1 ms, about 20 seconds.
    for (int i = 0; i < 20000 && !fs::exists(temporary); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(child, SIGKILL);
    int status = 0;
    // kill returns before the child is necessarily gone. Waiting for it ensures that nothing
    // changes the files during the checks and leaves no zombie process.
    waitpid(child, &status, 0);
    // Either answer is fine, as the kill may fall before or after a rename. It is remembered so
    // that pruning can be shown not to change it.
    const bool stray = fs::exists(temporary); // killed before its rename
    const auto saved = load_article(cache, kAddress);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->lines.size(), 1u);
    const std::string& line = saved->lines.front();
    EXPECT_TRUE(line == "старый текст" || line == std::string(200'000, 'x') || line == std::string(200'000, 'y'));
    // A stray temporary file is no cache file: pruning to nothing leaves it alone.
    prune_cache(cache.root(), "article", 0);
    EXPECT_EQ(fs::exists(temporary), stray);
    EXPECT_FALSE(fs::exists(article_path(cache, kAddress)));
}

TEST(CacheArticles, RoundTripAndRefuseDamagedRecords) {
    TempDir dir;
    const Cache cache = cache_in(dir);
    save_article(cache, kAddress, {"Снег", "Лёд"}, "dQw4w9WgXcQ");
    EXPECT_EQ(load_article(cache, kAddress), (SavedArticle{{"Снег", "Лёд"}, "dQw4w9WgXcQ"}));
    EXPECT_EQ(article_path(cache, kAddress).parent_path(), dir.path() / "Cache");

    // The cases below are written straight to this path, which bypasses the checks made on saving
    // and tests those made on loading.
    const fs::path path = article_path(cache, kAddress);
    // A JSON array of 300 one-letter lines, the longest accepted. The 301-line case cuts off the
    // closing bracket and appends one more element.
    const std::string lines300 = [] {
        std::string out = "[";
        for (int i = 0; i < 300; ++i) out += std::string(i ? "," : "") + "\"l\"";
        return out + "]";
    }();
    // A badly formed video id costs only the video while there are lines to show, but a video of
    // the wrong type, or a line that is not text, refuses the whole record. In the size cases the
    // JSON around the padding takes 24 bytes, so the files are exactly 262,145 and 262,144 bytes
    // long and the limit itself is still accepted.
    const struct {
        const char* name;
        std::string file;
        std::optional<SavedArticle> read;
    } cases[] = {
        {"bare array", R"(["a","b"])", SavedArticle{{"a", "b"}, std::nullopt}},
        {"other members ignored", R"({"lines":["a"],"video":null,"x":1})", SavedArticle{{"a"}, std::nullopt}},
        {"12-character video dropped", R"({"lines":["a"],"video":"dQw4w9WgXcQQ"})", SavedArticle{{"a"}, std::nullopt}},
        {"no lines and a bad video", R"({"lines":[],"video":"dQw4w9WgXcQQ"})", std::nullopt},
        {"no lines and a video", R"({"lines":[],"video":"dQw4w9WgXcQ"})", SavedArticle{{}, "dQw4w9WgXcQ"}},
        {"video neither text nor null", R"({"lines":["a"],"video":5})", std::nullopt},
        {"video with a bad character", R"({"lines":["a"],"video":"dQw4w9WgX!Q"})", SavedArticle{{"a"}, std::nullopt}},
        {"a line not text", R"({"lines":["a",1]})", std::nullopt},
        {"no lines member", R"({"video":"dQw4w9WgXcQ"})", std::nullopt},
        {"300 lines", lines300, SavedArticle{std::vector<std::string>(300, "l"), std::nullopt}},
        {"301 lines", lines300.substr(0, lines300.size() - 1) + ",\"l\"]", std::nullopt},
        {"not JSON", "{\"lines\":[", std::nullopt},
        {"empty array", "[]", std::nullopt},
        {"262,145 bytes", R"({"lines":["a"],"pad":")" + std::string(262'145 - 24, ' ') + "\"}", std::nullopt},
        {"262,144 bytes", R"({"lines":["a"],"pad":")" + std::string(262'144 - 24, ' ') + "\"}",
         SavedArticle{{"a"}, std::nullopt}},
    };
    for (const auto& c : cases) {
        write_text(path.string(), c.file);
        EXPECT_EQ(load_article(cache, kAddress), c.read) << c.name;
    }
    EXPECT_FALSE(load_article(cache, site_news_url() + "/never-saved"));
    // A pipe put at the path is refused at once instead of waiting for a writer.
    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_FALSE(load_article(cache, kAddress));
}

TEST(CacheArticles, SavesOnlyWhatCanBeReadBack) {
    TempDir dir;
    const Cache cache = cache_in(dir);
    // Each of these three saves breaks a rule of load_article: neither lines nor video, 301 lines,
    // and a text of 262,144 bytes that the surrounding JSON pushes over the size limit. The save
    // returns no error, so the missing file is the evidence.
    save_article(cache, kAddress, {}, std::nullopt);
    save_article(cache, kAddress, std::vector<std::string>(301, "l"), std::nullopt);
    save_article(cache, kAddress, {std::string(262'144, 'x')}, std::nullopt);
    EXPECT_FALSE(fs::exists(dir.path() / "Cache" / (hash::sha256_hex(kAddress) + ".article")));

    save_article(cache, kAddress, {}, "dQw4w9WgXcQ");
    const fs::path path = article_path(cache, kAddress);
    EXPECT_EQ(read_text(path), R"({"lines":[],"video":"dQw4w9WgXcQ"})");
    set_old_time(path);
    const auto before = fs::last_write_time(path);
    save_article(cache, kAddress, {}, "dQw4w9WgXcQ");
    // Since pruning goes by file time, saving an unchanged article again does not make it count as
    // newer.
    EXPECT_EQ(fs::last_write_time(path), before);
}

TEST(CachePrune, KeepsTheNewestFilesWithinTheBudget) {
    TempDir dir;
    const auto now = fs::file_time_type::clock::now();
    std::vector<fs::path> files;
    for (int i = 0; i < 6; ++i) {
        files.push_back(dir.path() / (hash::sha256_hex(std::to_string(i)) + ".img"));
        write_text(files.back().string(), std::string(100, 'x'));
        // One minute apart, so the order by age is clear and does not depend on how fast the files
        // were written.
        fs::last_write_time(files.back(), now - std::chrono::minutes(i)); // 0 newest
    }
    const fs::path other = dir.path() / "patches.json";
    const fs::path article = dir.path() / (hash::sha256_hex("a") + ".article");
    const fs::path folder = dir.path() / (hash::sha256_hex("d") + ".img");
    const fs::path link = dir.path() / (hash::sha256_hex("l") + ".img");
    for (const auto& path : {other, article}) write_text(path.string(), std::string(500, 'y'));
    fs::create_directory(folder);
    // The link points at the oldest image, which pruning will delete. Both the link and the folder
    // have valid cache names, so only their file type can spare them.
    fs::create_symlink(files[5], link);

    // Counted from the newest, three images take 300 bytes and a fourth would make 400, over the
    // budget of 350. The two 500-byte files have other names and must not use up any of it.
    prune_cache(dir.path(), "img", 350);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(fs::exists(files[i]), i < 3) << i;
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::exists(article));
    EXPECT_TRUE(fs::is_directory(folder));
    // The link now dangles; exists() would follow it and answer false, so the link itself is asked
    // about.
    EXPECT_TRUE(fs::is_symlink(link));
    // A folder that does not exist is simply nothing to prune.
    prune_cache(dir.path() / "missing", "img", 0);
}

TEST(CacheFeeds, RoundTripAndRestoreTheirLinks) {
    TempDir dir;
    const Cache cache = cache_in(dir);
    app::State state{{}};
    const std::string blog = app::dev_blog_url();
    // Three links are known but the feed below uses two. The third, "article7", must not be saved
    // with it, hence the count of 2 after loading.
    state.links.with([&](auto& links) {
        links[blog_id('a')] = blog + "#" + blog_id('a');
        links[blog_id('b')] = blog + "#" + blog_id('b');
        links["article7"] = kAddress;
    });
    const json::object patches{
        {"patches", json::array{patch(blog_id('a'), "2026-12-01"), patch(blog_id('b'), "2026-11-01")}}};
    save_feed(cache, "patches", patches, state);
    // A feed without items is not saved, so no file appears and the later load finds nothing.
    save_feed(cache, "project", json::object{{"project", json::array{}}}, state);
    EXPECT_FALSE(fs::exists(dir.path() / "Cache" / "project.json"));

    // A state without links plays the part of the program after a restart.
    app::State restarted{{}};
    auto loaded = load_feed(cache, "patches", restarted);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->at("patches"), patches.at("patches"));
    // Loading adds a "cached" time. It differs from run to run, so just its shape is checked: a
    // date and time joined by "T" and ending in "Z".
    const std::string cached(loaded->at("cached").as_string());
    EXPECT_NE(cached.find('T'), std::string::npos);
    EXPECT_TRUE(cached.ends_with("Z"));
    EXPECT_EQ(restarted.links.get().size(), 2u);
    EXPECT_EQ(restarted.links.get().at(blog_id('b')), blog + "#" + blog_id('b'));
    EXPECT_FALSE(load_feed(cache, "project", restarted));
}

TEST(CacheFeeds, RefuseAWholeCopyForOneBadItem) {
    TempDir dir;
    const Cache cache = cache_in(dir);
    const std::string blog = app::dev_blog_url();
    const json::object blog_links{{blog_id('a'), blog + "#" + blog_id('a')}};
    const json::object news_links{{"article7", kAddress}};
    // A saved feed is an array of exactly two elements: the feed object, whose member is named
    // after its kind, and an object from item ids to addresses. Each case breaks one rule of that
    // form.
    const struct {
        const char* name;
        const char* kind;
        json::value copy;
    } cases[] = {
        {"news item without date", "project",
         json::array{json::object{{"project", json::array{news("article7", "d"),
                                                          json::object{{"id", "article7"}, {"title", "t"}}}}},
                     news_links}},
        {"blog link with another fragment", "patches",
         json::array{json::object{{"patches", json::array{patch(blog_id('a'), "d")}}},
                     json::object{{blog_id('a'), blog + "#" + blog_id('b')}}}},
        {"project items with lines", "project",
         json::array{json::object{{"project", json::array{patch("article7", "d")}}}, news_links}},
        {"patches without lines", "patches",
         json::array{json::object{{"patches", json::array{news(blog_id('a'), "d")}}}, blog_links}},
        {"item without a link", "patches",
         json::array{json::object{{"patches", json::array{patch(blog_id('c'), "d")}}}, blog_links}},
        {"link not text", "patches",
         json::array{json::object{{"patches", json::array{patch(blog_id('a'), "d")}}},
                     json::object{{blog_id('a'), blog + "#" + blog_id('a')}, {"x", 1}}}},
        {"three elements", "patches",
         json::array{json::object{{"patches", json::array{patch(blog_id('a'), "d")}}}, blog_links, 1}},
        {"empty items", "patches", json::array{json::object{{"patches", json::array{}}}, blog_links}},
    };
    for (const auto& c : cases) {
        write_text((dir.path() / "Cache" / (std::string(c.kind) + ".json")).string(), json::stringify(c.copy));
        app::State state{{}};
        EXPECT_FALSE(load_feed(cache, c.kind, state)) << c.name;
        // A refused copy must leave no links behind, even where some were good: in "link not text"
        // a valid link comes before the bad one.
        EXPECT_TRUE(state.links.get().empty()) << c.name;
    }
    // Trailing spaces are legal JSON, so the text stays well formed; 8 times 1,048,576 of them
    // plus the record go past the size limit.
    write_text(
        (dir.path() / "Cache" / "patches.json").string(),
        json::stringify(json::array{json::object{{"patches", json::array{patch(blog_id('a'), "d")}}}, blog_links}) +
            std::string(8'388'608, ' '));
    app::State state{{}};
    EXPECT_FALSE(load_feed(cache, "patches", state)) << "over 8 MiB";
}

TEST(CacheFeeds, FillTheFirstFourNewsVideosFromSavedArticles) {
    TempDir dir;
    const Cache cache = cache_in(dir);
    json::array items;
    json::object links;
    // Five items, each with a saved article. The third has no video, and the fifth lies beyond the
    // four that are filled in.
    for (int i = 1; i <= 5; ++i) {
        const std::string id = "article" + std::to_string(i);
        const std::string address = site_news_url() + "/n" + std::to_string(i);
        items.push_back(news(id, "2026-12-0" + std::to_string(i)));
        links[id] = address;
        // Ten letters and a digit make the 11 characters a video id needs; a shorter one would be
        // dropped on loading.
        save_article(cache, address, {"text"},
                     i == 3 ? std::nullopt : std::optional<std::string>("vvvvvvvvvv" + std::to_string(i)));
    }
    links["article99"] = site_news_url() + "/only-a-link";
    // A link to a foreign address is left out on its own, whereas a link that is not text refuses
    // the whole copy.
    links["article98"] = "https://evil.example/news/x";
    write_text((dir.path() / "Cache" / "project.json").string(),
               json::stringify(json::array{json::object{{"project", items}}, links}));
    app::State state{{}};
    auto loaded = load_feed(cache, "project", state);
    ASSERT_TRUE(loaded);
    const auto& got = loaded->at("project").as_array();
    EXPECT_EQ(got[0].at("video"), "vvvvvvvvvv1");
    // Null says that the article was looked up and has no video. The fifth item lacks the member
    // altogether, because its article was not consulted although it has one.
    EXPECT_TRUE(got[2].at("video").is_null());
    EXPECT_EQ(got[3].at("video"), "vvvvvvvvvv4");
    EXPECT_FALSE(got[4].as_object().contains("video"));
    const auto restored = state.links.get();
    // Five item links and "article99", which belongs to no item but has a valid form.
    EXPECT_EQ(restored.size(), 6u);
    EXPECT_EQ(restored.at("article99"), site_news_url() + "/only-a-link");
    EXPECT_FALSE(restored.contains("article98"));
}

TEST(CacheFolder, SelfCheckRunsUseTheirOwnFolderAndAnUnmappedRootWritesNothing) {
    TempDir dir;
    app::State state{{}};
    state.links.with([&](auto& links) { links["article7"] = kAddress; });
    const Cache preview = cache_in(dir, true);
    save_article(preview, kAddress, {"текст"}, std::nullopt);
    save_feed(preview, "project", json::object{{"project", json::array{news("article7", "d")}}}, state);
    EXPECT_TRUE(fs::exists(dir.path() / "PreviewCache" / "project.json"));
    EXPECT_FALSE(fs::exists(dir.path() / "Cache"));
    EXPECT_TRUE(load_article(preview, kAddress));
    // The ordinary cache over the same folder does not see what the preview cache saved.
    EXPECT_FALSE(load_article(cache_in(dir), kAddress));

    TempDir work;
    const fs::path previous = fs::current_path();
    // With an empty root, a file name joined to it would be relative and land in the current
    // folder. The test moves into an empty one so that any such write shows up.
    fs::current_path(work.path());
    const Cache unmapped([] { return fs::path(); }, false, kPid);
    EXPECT_TRUE(unmapped.root().empty());
    save_article(unmapped, kAddress, {"текст"}, std::nullopt);
    save_feed(unmapped, "project", json::object{{"project", json::array{news("article7", "d")}}}, state);
    EXPECT_FALSE(load_article(unmapped, kAddress));
    EXPECT_FALSE(load_feed(unmapped, "project", state));
    // The current folder belongs to the whole process, so it is put back for the tests that
    // follow. The checks above are EXPECTs, which do not return early and skip this line.
    fs::current_path(previous);
    EXPECT_TRUE(fs::is_empty(work.path()));
}

} // namespace
} // namespace korvel::portal

namespace korvel::portal {
namespace {

// The four cache files add up to 1000 + 200 + 30 + 4 = 1234 bytes. Everything else placed in the
// folder must be neither counted nor deleted: a stray temporary file, a foreign file, a folder and
// a link with cache names.
TEST(CacheSize, CountsAndClearsOnlyCacheFiles) {
    TempDir dir;
    const Cache cache = cache_in(dir);
    EXPECT_EQ(cache_size(cache, false), 0u) << "no folder yet";
    const fs::path root = cache.root();
    const fs::path image = root / (hash::sha256_hex("i") + ".img");
    const fs::path article = root / (hash::sha256_hex("a") + ".article");
    write_text(image.string(), std::string(1000, 'i'));
    write_text(article.string(), std::string(200, 'a'));
    write_text((root / "patches.json").string(), std::string(30, 'p'));
    write_text((root / "project.json").string(), std::string(4, 'n'));
    const fs::path stray = root / (hash::sha256_hex("i") + ".4242.tmp");
    const fs::path other = root / "notes.txt";
    const fs::path folder = root / (hash::sha256_hex("f") + ".img");
    // The link's target is 5000 bytes long, so following the link would change the total
    // noticeably.
    const fs::path target = dir.path() / "elsewhere.jpg";
    const fs::path link = root / (hash::sha256_hex("l") + ".img");
    write_text(stray.string(), "half");
    write_text(other.string(), "mine");
    write_text(target.string(), std::string(5000, 't'));
    fs::create_directory(folder);
    write_text((folder / "inside.img").string(), "x");
    fs::create_symlink(target, link);

    EXPECT_EQ(cache_size(cache, false), 1234u);
    // When clearing, the result is the size that remains, not the size that was freed.
    EXPECT_EQ(cache_size(cache, true), 0u);
    for (const auto& gone : {image, article, root / "patches.json", root / "project.json"})
        EXPECT_FALSE(fs::exists(gone)) << gone;
    for (const auto& kept : {stray, other, folder / "inside.img", target}) EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(cache_size(cache, false), 0u);
}

TEST(CacheSize, RefusesALinkedFolder) {
    TempDir dir;
    const fs::path real = dir.path() / "real";
    const fs::path image = real / (hash::sha256_hex("i") + ".img");
    write_text(image.string(), "bytes");
    fs::create_directory_symlink(real, dir.path() / "Cache");
    const Cache cache = cache_in(dir);
    // Counting is refused as well as clearing, so a linked folder is not even measured. The image
    // behind the link must survive both calls.
    for (const bool clear : {false, true}) {
        auto refused = cache_size(cache, clear);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, kCacheFolderIsLink);
    }
    EXPECT_TRUE(fs::exists(image));
}

TEST(CacheSize, ReportsDeletionErrorsAndKeepsWhatItCouldNotDelete) {
    TempDir locked;
    const Cache locked_cache = cache_in(locked);
    write_text((locked_cache.root() / "patches.json").string(), "copy");
    // The superuser is not bound by permission bits, so the check has to run without those rights.
    // The callback reports a failure as text and success as an empty string, which the EXPECT
    // below compares.
    const auto failure = testing::run_unprivileged({locked.path()}, [&]() -> std::string {
        // Deleting a file needs write permission on its folder, not on the file. Read and execute
        // remain, so the cache can still list and measure its contents.
        fs::permissions(locked_cache.root(), fs::perms::owner_read | fs::perms::owner_exec);
        auto failed = cache_size(locked_cache, true);
        // Restored before any of the returns below, so the folder can be changed again whatever
        // the outcome.
        fs::permissions(locked_cache.root(), fs::perms::owner_all);
        if (failed) return "clearing a read-only cache succeeded";
        if (failed.error().message != kClearCacheFailed) return "wrong message: " + failed.error().message;
        if (failed.error().causes.empty()) return "the system's cause is missing";
        if (!fs::exists(locked_cache.root() / "patches.json")) return "the undeletable copy is gone";
        return {};
    });
    EXPECT_EQ(failure, "");
}

} // namespace
} // namespace korvel::portal
