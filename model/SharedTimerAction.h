#pragma once

#include "platform/RawEnum.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <set>
#include <string_view>
#include <utility>

namespace veltrane {

// A control that a source accepts for one of its timers.
enum class SharedTimerAction {
    start,
    pause,
    stop,
    reset,
    adjust,
};

template <> struct RawValues<SharedTimerAction> {
    static constexpr std::array cases {std::pair {SharedTimerAction::start, std::string_view("start")},
        std::pair {SharedTimerAction::pause, std::string_view("pause")},
        std::pair {SharedTimerAction::stop, std::string_view("stop")},
        std::pair {SharedTimerAction::reset, std::string_view("reset")},
        std::pair {SharedTimerAction::adjust, std::string_view("adjust")}};
};

// The actions a source accepts for one timer: a set kept as bits, iterated in declaration order
// (as a std::set of them is). Readings are copied on every batch, and a tree per reading made each
// copy allocate.
class SharedTimerActions {
public:
    using value_type = SharedTimerAction;
    using size_type = std::size_t;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = SharedTimerAction;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = SharedTimerAction;

        constexpr const_iterator() = default;
        constexpr SharedTimerAction operator*() const { return SharedTimerAction(std::countr_zero(m_rest)); }
        constexpr const_iterator &operator++()
        {
            m_rest &= std::uint8_t(m_rest - 1);
            return *this;
        }
        constexpr const_iterator operator++(int)
        {
            const const_iterator before = *this;
            ++*this;
            return before;
        }
        constexpr bool operator==(const const_iterator &) const = default;

    private:
        friend class SharedTimerActions;
        constexpr explicit const_iterator(std::uint8_t rest)
            : m_rest(rest)
        {
        }
        std::uint8_t m_rest = 0;
    };
    using iterator = const_iterator;

    constexpr SharedTimerActions() = default;
    constexpr SharedTimerActions(std::initializer_list<SharedTimerAction> actions)
    {
        for (const SharedTimerAction action : actions)
            insert(action);
    }
    // Implicit, so that a set of actions compares with these as with its own kind.
    SharedTimerActions(const std::set<SharedTimerAction> &actions)
    {
        for (const SharedTimerAction action : actions)
            insert(action);
    }

    constexpr bool insert(SharedTimerAction action)
    {
        const bool added = !contains(action);
        m_bits |= bit(action);
        return added;
    }
    constexpr size_type erase(SharedTimerAction action)
    {
        const size_type removed = count(action);
        m_bits &= std::uint8_t(~bit(action));
        return removed;
    }
    constexpr void clear() { m_bits = 0; }
    constexpr bool empty() const { return m_bits == 0; }
    constexpr size_type size() const { return size_type(std::popcount(m_bits)); }
    constexpr bool contains(SharedTimerAction action) const { return (m_bits & bit(action)) != 0; }
    constexpr size_type count(SharedTimerAction action) const { return contains(action) ? 1 : 0; }
    constexpr const_iterator begin() const { return const_iterator(m_bits); }
    constexpr const_iterator end() const { return const_iterator(); }
    // Bit i stands for the action of value i.
    constexpr std::uint8_t bits() const { return m_bits; }

    friend constexpr bool operator==(const SharedTimerActions &, const SharedTimerActions &) = default;

private:
    static constexpr std::uint8_t bit(SharedTimerAction action) { return std::uint8_t(1U << unsigned(action)); }
    static_assert(RawValues<SharedTimerAction>::cases.size() <= 8);

    std::uint8_t m_bits = 0;
};

} // namespace veltrane
