#include "Vigilo/PulseLineInput.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/RunCoroutine.h"
#include "tests/support/SocketActivationProbe.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>

#include <unistd.h>

namespace veltrane {
namespace {

using testing::SocketActivationProbe;

TEST(PulseLineInput, TheConsumerMayDeleteTheInputOnceItHasItsLine)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto input = std::make_unique<PulseLineInput>(fds[0], 1024);
    SocketActivationProbe probe;
    // The line and whether it arrived inside the notifier's signal, which deleting the input
    // (and with it the notifier) would pull out from under.
    auto consumer = [](std::unique_ptr<PulseLineInput> *owner,
                        SocketActivationProbe *p) -> QCoro::Task<std::pair<std::optional<QByteArray>, bool>> {
        std::optional<QByteArray> line = co_await (*owner)->nextLine();
        const bool inside = p->isInsideActivation();
        owner->reset();
        co_return std::pair {std::move(line), inside};
    };
    ASSERT_EQ(::write(fds[1], "beat\n", 5), 5);

    const auto [line, inside] = testing::runCoroutine(consumer(&input, &probe));

    EXPECT_EQ(line, QByteArray("beat"));
    EXPECT_FALSE(inside);
    EXPECT_EQ(input, nullptr);
    ::close(fds[0]);
    ::close(fds[1]);
}

} // namespace
} // namespace veltrane
