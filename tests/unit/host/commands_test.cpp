/*
 * Pins down the contract between a page command and its answer. A responder delivers exactly one
 * answer to its callback, whichever thread or copy gives it, and supplies a rejection itself when
 * the last copy goes unanswered. The invocation half reads typed arguments out of the JSON object
 * and words the error for the page.
 */
#include "host/commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace korvel::host {
namespace {

TEST(CommandResponder, FirstAnswerWinsAcrossThreads) {
    std::atomic<int> deliveries{0};
    // Written by the callback without a lock, which holds only as long as a single answer gets
    // through.
    CommandAnswer delivered;
    {
        CommandResponder responder([&](CommandAnswer answer) {
            ++deliveries;
            delivered = std::move(answer);
        });
        std::vector<std::thread> threads;
        std::atomic<int> winners{0};
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&, i] {
                // Even threads resolve and odd ones reject, so both kinds of answer compete for
                // the one delivery.
                const bool won = (i % 2 == 0) ? responder.resolve(json::value(i)) : responder.reject("нет");
                if (won) ++winners;
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(winners.load(), 1);
        EXPECT_TRUE(responder.answered());
    }
    EXPECT_EQ(deliveries.load(), 1);
}

TEST(CommandResponder, UnansweredCallIsRejectedWhenTheLastCopyGoes) {
    // Starts out as resolved, so the later check for false proves that the callback replaced it.
    CommandAnswer delivered{true, nullptr, {}};
    int deliveries = 0;
    {
        CommandResponder responder([&](CommandAnswer answer) {
            ++deliveries;
            delivered = std::move(answer);
        });
        // Both copies end with this block, yet one rejection is expected: copies share a single
        // answer.
        CommandResponder copy = responder;
        (void)copy;
    }
    EXPECT_EQ(deliveries, 1);
    EXPECT_FALSE(delivered.resolved);
    EXPECT_EQ(delivered.error, "Команда завершилась без ответа");
}

TEST(CommandResponder, AnswerRejectsWithTheUserMessageOnly) {
    CommandAnswer delivered;
    CommandResponder responder([&](CommandAnswer answer) { delivered = std::move(answer); });
    // The second part of the error is its list of causes, which must stay out of the text sent to
    // the page.
    responder.answer(std::unexpected(Error{"Сначала примите условия использования", {"нижняя причина"}}));
    EXPECT_FALSE(delivered.resolved);
    EXPECT_EQ(delivered.error, "Сначала примите условия использования");
}

TEST(Invocation, ArgumentErrorsNameTheCommandAndArgument) {
    Invocation call{"dispatch", json::parse(R"({"message":"ready","n":3})")->as_object(), "main"};
    ASSERT_TRUE(call.string_arg("message"));
    EXPECT_EQ(*call.string_arg("message"), "ready");

    const auto missing = call.string_arg("server");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Команда «dispatch»: нет аргумента «server»");

    const auto wrong = call.string_arg("n");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "Команда «dispatch»: аргумент «n» должен быть строкой");
}

} // namespace
} // namespace korvel::host
