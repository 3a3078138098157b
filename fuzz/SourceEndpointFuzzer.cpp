// Typed source addresses: the URL splitter and the endpoint rules built on it. The splitter keeps
// every part as typed, so joining its parts gives the text back. The endpoint rules make a
// canonical endpoint, so cleaning their own result again must change nothing: a stored source
// that reads back differently would be taken for a different source.

#include "FuzzCheck.h"

#include "model/SharedTimerError.h"
#include "model/SourceAddressRules.h"
#include "platform/URLParts.h"

#include <cstddef>
#include <cstdint>

using namespace veltrane;
using namespace Qt::StringLiterals;

namespace {

void checkSplit(const QString &text)
{
    const std::optional<URLParts> parts = splitURL(text);
    if (!parts)
        return;
    FUZZ_CHECK_EQUAL(parts->text(), text);
    FUZZ_CHECK(splitURL(parts->text()) == parts);
}

template <typename Rule> std::optional<URL> endpointOf(const QString &text, Rule rule)
{
    try {
        return rule(text);
    } catch (const SharedTimerError &error) {
        FUZZ_CHECK(error.code() == SharedTimerError::address);
        return std::nullopt;
    }
}

// rule(rule(x)) == rule(x), and the result's parts are what splitting its text gives.
template <typename Rule> void checkIdempotent(const QString &text, Rule rule)
{
    const std::optional<URL> first = endpointOf(text, rule);
    if (!first)
        return;
    FUZZ_CHECK(splitURL(first->absoluteString()) == first->parts());
    const std::optional<URL> second = endpointOf(first->absoluteString(), rule);
    FUZZ_CHECK(second.has_value());
    FUZZ_CHECK_EQUAL(second->absoluteString(), first->absoluteString());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first byte picks the provider, the rest is the typed text.
    if (size == 0)
        return 0;
    constexpr auto providers = allCases<SharedTimerProvider>();
    const SharedTimerProvider provider = providers[data[0] % providers.size()];
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    checkSplit(text);
    checkIdempotent(text, [provider](const QString &typed) { return validateSourceEndpoint(typed, provider); });
    checkIdempotent(text, [](const QString &typed) {
        URL url = normalizeLocalEndpoint(typed, {u"http"_s, u"https"_s});
        FUZZ_CHECK(isLocalNetworkHost(cleanedHost(url.host())));
        return url;
    });
    return 0;
}
