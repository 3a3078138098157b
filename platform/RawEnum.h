#pragma once

#include <QHashFunctions>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace veltrane {

// Every enumeration whose cases travel as text (stored JSON, wire formats) declares its table
// once, in declaration order, by specialising RawValues beside the enumeration:
//
//   template <> struct RawValues<SharedTimerState> {
//       static constexpr std::array cases{
//           std::pair{SharedTimerState::running, std::string_view("running")}, ...};
//   };
//
// and then uses rawValue / fromRawValue / allCases. Matching is exact and case-sensitive.
template <typename E> struct RawValues;

template <typename E> constexpr auto allCases()
{
    std::array<E, RawValues<E>::cases.size()> result {};
    for (std::size_t i = 0; i < result.size(); ++i)
        result[i] = RawValues<E>::cases[i].first;
    return result;
}

template <typename E> QString rawValue(E value)
{
    for (const auto &[c, text] : RawValues<E>::cases) {
        if (c == value)
            return QString::fromUtf8(text.data(), qsizetype(text.size()));
    }
    return {};
}

template <typename E> std::optional<E> fromRawValue(QStringView text)
{
    for (const auto &[c, raw] : RawValues<E>::cases) {
        if (QAnyStringView::equal(text, QUtf8StringView(raw.data(), qsizetype(raw.size()))))
            return c;
    }
    return std::nullopt;
}

// Every enumeration of ours can key a QHash or QSet: it hashes as its underlying value.
template <typename E>
requires std::is_enum_v<E>
constexpr size_t qHash(E value, size_t seed = 0) noexcept
{
    return ::qHash(std::underlying_type_t<E>(value), seed);
}

} // namespace veltrane
