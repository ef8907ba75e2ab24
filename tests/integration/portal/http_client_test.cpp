/*
 * Runs the web client against fixture servers on loopback TLS and checks what comes back for good,
 * broken, slow and hostile answers. A test sets a reply for a URL, requests that URL, then
 * compares the body or the failure and often the server's own record of hits. Three entry points
 * are covered: fetch_text reports a message, read_body_limited adds a failure kind, status and
 * final URL, and http_client().get streams pieces to a sink. The servers last for the whole
 * process, so the main one is emptied before each test, and a reply must be set before the request
 * that needs it.
 */
#include "portal/http_client.hpp"

#include "integration/portal/test_sites.hpp"
#include "korvel/build_settings.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace korvel::portal {
namespace {

using fixtures::Reply;
using fixtures::site_url;

// Tests here expect exact request counts, such as 2, 3 or 256, so the main server's replies and
// request log must be empty at the start. Only that server is cleared: the rogue and raw servers
// keep their state between tests.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override { site().clear(); }
    // Replies set with hold or hold_after are still pending on the server when the client has
    // given up. They are let go even if an assertion ended the test early, because gtest runs
    // TearDown then too.
    void TearDown() override { site().release_all(); }
    static fixtures::FixtureServer& site() { return test::sites().site; }
};

TEST_F(HttpClientTest, ReturnsABodyOfExactlyTheLimitAndRefusesOneByteMore) {
    // The two bodies differ by one byte, which pins the limit as inclusive: kTextLimit bytes pass
    // and kTextLimit + 1 fail.
    site().set(site_url("/exact"), Reply{.body = std::string(kTextLimit, 'a'), .content_type = "text/plain"});
    site().set(site_url("/over"), Reply{.body = std::string(kTextLimit + 1, 'a'), .content_type = "text/plain"});

    auto exact = fetch_text(site_url("/exact"));
    ASSERT_TRUE(exact) << exact.error().full_text();
    EXPECT_EQ(exact->size(), kTextLimit);

    // An oversized body is an error as a whole; the caller gets no text cut down to the limit.
    auto over = fetch_text(site_url("/over"));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "Слишком большой ответ");

    // The limit belongs to the call, not to the client: the same reply that fetch_text accepted is
    // refused when only 1000 bytes are allowed.
    auto small = read_body_limited({.url = site_url("/exact")}, 1000);
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error().kind, HttpFailure::too_large);
}

TEST_F(HttpClientTest, RefusesInvalidUtf8AndNeverRepairsIt) {
    // Each body breaks UTF-8 in one way. 0x80 has no lead byte; C0 AF spells "/" (0x2F) in two
    // bytes; ED A0 80 would be the surrogate U+D800; D0 at the end lacks its second byte; F4 90 80
    // 80 would be U+110000, one past the last code point.
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"lone-continuation", "Привет \x80 мир"}, {"overlong-slash", "a\xC0\xAF"},   {"surrogate", "a\xED\xA0\x80"},
        {"truncated-at-end", "Привет\xD0"},       {"above-max", "\xF4\x90\x80\x80"},
    };
    for (const auto& c : cases) site().set(site_url(std::string("/bad/") + c.name), Reply{.body = c.body});
    for (const auto& c : cases) {
        auto text = fetch_text(site_url(std::string("/bad/") + c.name));
        ASSERT_FALSE(text) << c.name;
        EXPECT_EQ(text.error().message, "Ответ не в кодировке UTF-8") << c.name;
    }

    // The counterpart to the bad cases: two-byte letters and a four-byte emoji must come through
    // byte for byte, so a check that simply refused long sequences would fail here.
    site().set(site_url("/good"), Reply{.body = "Сервер «Север» 🚀"});
    auto good = fetch_text(site_url("/good"));
    ASSERT_TRUE(good) << good.error().full_text();
    EXPECT_EQ(*good, "Сервер «Север» 🚀");
}

TEST_F(HttpClientTest, FailsOnAStatusOutsideTwoHundredsWithoutReadingTheBody) {
    // 204 sits among the failures as the control case. It lies within 200 to 299, so it succeeds
    // with empty text, and it carries no body because HTTP allows none with that status.
    for (int status : {404, 500, 503, 204}) {
        // A body far over the limit: reading it would fail with a size error instead.
        const bool with_body = status != 204;
        site().set(site_url("/status"),
                   Reply{.status = status, .body = with_body ? std::string(kTextLimit + 10, 'e') : std::string()});
        auto text = fetch_text(site_url("/status"));
        if (status == 204) {
            ASSERT_TRUE(text);
            EXPECT_TRUE(text->empty());
            continue;
        }
        ASSERT_FALSE(text) << status;
        EXPECT_EQ(text.error().message, "Сервер ответил с кодом " + std::to_string(status));

        // The limit is 10 bytes less than the body, so a failure kind of status rather than
        // too_large shows that the status is judged first. The number itself is kept in the error
        // for the caller.
        auto raw = read_body_limited({.url = site_url("/status")}, kTextLimit);
        ASSERT_FALSE(raw);
        EXPECT_EQ(raw.error().kind, HttpFailure::status);
        EXPECT_EQ(raw.error().status, status);
    }

    // The streaming form hands the status back and never calls the sink.
    site().set(site_url("/missing"), Reply{.status = 404, .body = "Страница не найдена"});
    bool called = false;
    // get treats a 404 as a completed exchange and returns its head, leaving the caller to judge
    // the status. The sink would accept data, so a false flag means that it was not called, not
    // that it refused.
    auto head = http_client().get({.url = site_url("/missing")}, [&](std::string_view) -> Result<void> {
        called = true;
        return {};
    });
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 404);
    EXPECT_FALSE(called);
}

TEST_F(HttpClientTest, FollowsRedirectsToHttpsAndRefusesOnesToHttp) {
    // The target is on another host, so this covers a redirect across hosts. final_url must name
    // the address that answered, not the one that was asked for.
    const std::string wiki = "https://" + std::string(settings::kWikiHost) + "/target";
    site().set(site_url("/moved"), Reply{.location = wiki});
    site().set(wiki, Reply{.body = "Новое место"});
    auto followed = read_body_limited({.url = site_url("/moved")}, kTextLimit);
    ASSERT_TRUE(followed) << followed.error().error.full_text();
    EXPECT_EQ(followed->body, "Новое место");
    EXPECT_EQ(followed->final_url, wiki);

    const std::string plain = "http://" + std::string(settings::kSiteHost) + "/target";
    site().set(site_url("/downgrade"), Reply{.status = 301, .location = plain});
    // Counting from here separates the refused redirect from the two requests of the followed one.
    // The expected rise of 1 is the hit on /downgrade itself; the plain http target must add none.
    const std::size_t before = site().total_hits();
    auto refused = fetch_text(site_url("/downgrade"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Переадресация на незащищённый адрес запрещена");
    EXPECT_EQ(site().total_hits(), before + 1);

    auto raw = read_body_limited({.url = site_url("/downgrade")}, kTextLimit);
    ASSERT_FALSE(raw);
    EXPECT_EQ(raw.error().kind, HttpFailure::insecure);
}

TEST_F(HttpClientTest, RefusesUrlsThatAreNotHttpsWithoutAConnection) {
    const std::size_t before = site().total_hits();
    // Two groups with different messages: addresses that parse but use another scheme, and strings
    // that are no usable address, being empty, without a scheme, without a host or with a raw
    // space in the path.
    const struct {
        std::string url;
        std::string message;
    } cases[] = {
        {"http://" + std::string(settings::kSiteHost) + "/", "Разрешены только адреса https"},
        {"ftp://" + std::string(settings::kSiteHost) + "/", "Разрешены только адреса https"},
        {"file:///etc/passwd", "Разрешены только адреса https"},
        {"", "Некорректный адрес"},
        {"korvel.example.com/", "Некорректный адрес"},
        {"https://", "Некорректный адрес"},
        {"https://korvel.example.com/a b", "Некорректный адрес"},
    };
    for (const auto& c : cases) {
        auto text = fetch_text(c.url);
        ASSERT_FALSE(text) << c.url;
        EXPECT_EQ(text.error().message, c.message) << c.url;
    }
    EXPECT_EQ(site().total_hits(), before);
}

TEST_F(HttpClientTest, RefusesCertificatesFromAnUnknownCaAndForAnotherName) {
    // A reply is set so that a client that accepted this certificate would get a normal body. The
    // failure can then only come from the handshake, and the zero hits below show that no request
    // followed it.
    test::sites().rogue.set(std::string("https://") + test::kRogueHost + "/", Reply{.body = "подделка"});
    auto rogue = read_body_limited({.url = std::string("https://") + test::kRogueHost + "/"}, kTextLimit);
    ASSERT_FALSE(rogue);
    EXPECT_EQ(rogue.error().kind, HttpFailure::tls);
    EXPECT_EQ(rogue.error().error.message, "Не удалось установить защищённое соединение");
    EXPECT_EQ(test::sites().rogue.total_hits(), 0u);

    const std::size_t before = site().total_hits();
    // This host is mapped to the main server, whose CA is trusted, so the chain is fine and only
    // the name check can fail. The hit count must not move, since the request would come after the
    // handshake.
    auto mismatch = read_body_limited({.url = std::string("https://") + test::kMismatchHost + "/"}, kTextLimit);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().kind, HttpFailure::tls);
    EXPECT_EQ(site().total_hits(), before);
}

// Real answers on loopback TLS that no HTTP server sends: each failure names its own cause.
TEST_F(HttpClientTest, AnswersThatAreNoHttpOrHaveAHeadLinePastTheLimitNameTheirCause) {
    // 204,800 bytes. Both cases that use it are otherwise well-formed answers with a two-byte
    // body, so the length of the line is their only fault.
    const std::string big(200 * 1024, 'a');
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    const Case cases[] = {
        {"a page without a status line (HTTP/0.9)", "<html><body>old server</body></html>",
         "Сервер ответил не по протоколу HTTP"},
        {"another protocol's banner", "SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3\r\n",
         "Сервер ответил не по протоколу HTTP"},
        {"one header line of 200 KB", "HTTP/1.1 200 OK\r\nX-Big: " + big + "\r\nContent-Length: 2\r\n\r\nok",
         "Сервер прислал слишком длинный заголовок ответа"},
        {"a status line of 200 KB", "HTTP/1.1 200 " + big + "\r\nContent-Length: 2\r\n\r\nok",
         "Сервер прислал слишком длинный заголовок ответа"},
    };
    const std::string url = std::string("https://") + test::kRawHost + "/";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The bytes go out as given, with no HTTP layer to correct them, and must be set before
        // the request that reads them.
        test::sites().raw.answer(c.bytes);
        auto answer = read_body_limited({.url = url}, kTextLimit);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().error.message, c.message) << answer.error().error.full_text();
        // Both causes share the kind receive, so only the message tells a non-HTTP answer from an
        // overlong header.
        EXPECT_EQ(answer.error().kind, HttpFailure::receive);
    }
    // A well-formed answer from the same server still reads.
    test::sites().raw.answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    auto fine = read_body_limited({.url = url}, kTextLimit);
    ASSERT_TRUE(fine) << fine.error().error.full_text();
    EXPECT_EQ(fine->body, "ok");
}

TEST_F(HttpClientTest, GivesUpOnAServerThatStallsPastTheDeadline) {
    // One stalls before the headers, the other in the middle of the body; both run at once.
    site().set(site_url("/silent"), Reply{.body = "поздно", .hold = true});
    site().set(site_url("/trickle"), Reply{.body = std::string(100'000, 't'), .hold_after = 1000});
    const auto started = std::chrono::steady_clock::now();
    // Each thread writes only its own result, and both are read after the joins, so no lock is
    // needed. Running them together costs one deadline of waiting instead of two.
    Result<std::string> silent, trickle;
    std::thread first([&] { silent = fetch_text(site_url("/silent")); });
    std::thread second([&] { trickle = fetch_text(site_url("/trickle")); });
    first.join();
    second.join();
    const auto elapsed = std::chrono::steady_clock::now() - started;

    for (const auto* result : {&silent, &trickle}) {
        ASSERT_FALSE(*result);
        EXPECT_EQ(result->error().message, "Сервер не ответил вовремя");
    }
    // The lower bound shows that the client really waited and did not fail early for some other
    // reason; the upper one only catches a deadline that does not work.
    EXPECT_GE(elapsed, std::chrono::milliseconds(11'900));
    EXPECT_LT(elapsed, std::chrono::seconds(30));

    // A request may set a shorter deadline of its own.
    auto quick = read_body_limited({.url = site_url("/silent"), .timeout = std::chrono::milliseconds(300)}, 100);
    ASSERT_FALSE(quick);
    EXPECT_EQ(quick.error().kind, HttpFailure::timeout);
}

TEST_F(HttpClientTest, ReportsAConnectionDroppedInTheBody) {
    // 0 drops the connection before any body byte, 5000 after a quarter of the 20,000. Both must
    // fail, because a partial body returned as success would look like a complete answer.
    for (std::size_t sent : {std::size_t{0}, std::size_t{5000}}) {
        site().set(site_url("/drop"), Reply{.body = std::string(20'000, 'd'), .drop_after = sent});
        auto dropped = read_body_limited({.url = site_url("/drop")}, kTextLimit);
        ASSERT_FALSE(dropped) << sent;
        EXPECT_EQ(dropped.error().kind, HttpFailure::receive) << sent;
        EXPECT_EQ(dropped.error().error.message, "Соединение прервалось при получении ответа");
    }
}

TEST_F(HttpClientTest, SendsItsUserAgentOverHttp11WithoutCookiesOrCompression) {
    // The cookie would be valid for the next request, with Path=/ and Secure over https, and 4096
    // equal bytes would compress well.
    site().set(site_url("/cookie"),
               Reply{.body = std::string(4096, 'z'), .headers = {{"Set-Cookie", "session=abc; Path=/; Secure"}}});
    ASSERT_TRUE(fetch_text(site_url("/cookie")));
    // The second request is the telling one: a client that stored cookies would send session=abc
    // here, while the first had none to send.
    ASSERT_TRUE(fetch_text(site_url("/cookie")));
    const auto requests = site().requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.version, "HTTP/1.1");
        EXPECT_EQ(request.headers.at("user-agent"), "Korvel-Launcher/" + std::string(settings::kProductVersion));
        EXPECT_FALSE(request.headers.contains("cookie"));
        EXPECT_FALSE(request.headers.contains("accept-encoding"));
    }

    // A compressed body is handed over as it came, never unpacked.
    const std::string gzip_magic("\x1F\x8B\x08\x00", 4);
    site().set(site_url("/packed"), Reply{.body = gzip_magic + "rest",
                                          .content_type = "application/octet-stream",
                                          .headers = {{"Content-Encoding", "gzip"}}});
    auto packed = read_body_limited({.url = site_url("/packed")}, 100);
    ASSERT_TRUE(packed) << packed.error().error.full_text();
    EXPECT_EQ(packed->body, gzip_magic + "rest");
}

TEST_F(HttpClientTest, ReusesConnectionsAcrossRequests) {
    site().set(site_url("/again"), Reply{.body = "ещё раз"});
    // The requests run one after another, so each connection is free again before the next request
    // needs one. An equal remote_port in all three records then means that a single connection
    // served them.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(fetch_text(site_url("/again")));
    const auto requests = site().requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].remote_port, requests[1].remote_port);
    EXPECT_EQ(requests[1].remote_port, requests[2].remote_port);
}

TEST_F(HttpClientTest, ServesManyThreadsAtOnce) {
    constexpr int kThreads = 32;
    constexpr int kRounds = 8;
    // Each path has its own number and length, up to 31 * 997 = 30,907 dots for the last thread,
    // so an answer handed to the wrong thread cannot match what that thread expects.
    for (int t = 0; t < kThreads; ++t)
        site().set(site_url("/item/" + std::to_string(t)),
                   Reply{.body = "поток " + std::to_string(t) + std::string(static_cast<std::size_t>(t) * 997, '.')});
    // The workers only count mismatches and the main thread asserts after the joins, which also
    // keeps this counter alive for as long as they use it.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            const std::string expected =
                "поток " + std::to_string(t) + std::string(static_cast<std::size_t>(t) * 997, '.');
            for (int round = 0; round < kRounds; ++round) {
                auto text = fetch_text(site_url("/item/" + std::to_string(t)));
                if (!text || *text != expected) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // 32 threads times 8 rounds is 256: every fetch reached the server exactly once, with no
    // hidden repeats.
    EXPECT_EQ(site().total_hits(), static_cast<std::size_t>(kThreads * kRounds));
    // Connections go back to the shared cache: far fewer than one per request.
    std::set<int> connections;
    for (const auto& request : site().requests()) connections.insert(request.remote_port);
    // The set keeps each port once. At most 64 connections for 256 requests allows some extra ones
    // under load but would catch a client that opens one each time.
    EXPECT_LE(connections.size(), static_cast<std::size_t>(2 * kThreads));
}

TEST_F(HttpClientTest, StreamsTheBodyInPiecesAndStopsWhenTheSinkSaysSo) {
    site().set(site_url("/stream"),
               Reply{.body = std::string(1'000'000, 's'), .content_type = "application/octet-stream"});
    std::size_t total = 0, largest = 0;
    auto head = http_client().get({.url = site_url("/stream")}, [&](std::string_view piece) -> Result<void> {
        total += piece.size();
        largest = std::max(largest, piece.size());
        return {};
    });
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(total, 1'000'000u);
    // With pieces of at most 65,536 bytes, the 1,000,000 bytes need at least 16 calls, so the body
    // cannot have been gathered first and handed over whole.
    EXPECT_LE(largest, 64u * 1024);

    // A sink that fails ends the transfer. Its own message comes back unchanged, and the kind
    // stopped tells the caller's decision apart from a network failure.
    auto stopped = http_client().get({.url = site_url("/stream")},
                                     [](std::string_view) -> Result<void> { return fail("Загрузка отменена"); });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, HttpFailure::stopped);
    EXPECT_EQ(stopped.error().error.message, "Загрузка отменена");
}

} // namespace
} // namespace korvel::portal
