#pragma once

#include "platform/DescribedError.h"
#include "platform/RawEnum.h"

#include <QHashFunctions>
#include <QString>

#include <array>
#include <cstddef>
#include <string_view>

namespace veltrane {

// One case of an error vocabulary and the exact text users see for it.
template <typename Case> struct CaseText {
    Case code;
    std::u16string_view text;
};

// The shape every user-facing error vocabulary shares: one case of `CaseType`, and the text the
// vocabulary's table `Derived::texts` gives for it. A vocabulary is
//
//   enum class ExampleErrorCase { first, second };
//   class ExampleError : public CaseError<ExampleError, ExampleErrorCase> {
//   public:
//       using CaseError::CaseError;
//       using enum ExampleErrorCase; // the enumeration itself: clang 14 refuses an alias here
//       static constexpr auto texts = std::to_array<CaseText<Case>>({
//           {first, u"The first text."},
//           {second, u"The second text."},
//       });
//   };
//
// (`using enum` stays in the vocabulary itself: g++ 12 crashes on it inside a template.) The
// table names every case once, in declaration order, as RawValues tables do; the order is
// checked where the vocabulary is used, and a case left out has no text.
template <typename Derived, typename CaseType> class CaseError : public DescribedError {
public:
    using Case = CaseType;

    explicit CaseError(Case code)
        : DescribedError(description(code))
        , m_code(code)
    {
    }

    Case code() const { return m_code; }

    // The text the interface shows for a case.
    static QString description(Case code)
    {
        static_assert(inDeclarationOrder(), "an error vocabulary lists its texts in declaration order");
        const auto index = std::size_t(code);
        if (index >= Derived::texts.size())
            return {};
        const std::u16string_view text = Derived::texts[index].text;
        return QString::fromUtf16(text.data(), qsizetype(text.size()));
    }

    friend bool operator==(const Derived &a, const Derived &b) { return a.m_code == b.m_code; }
    friend size_t qHash(const Derived &error, size_t seed = 0) noexcept { return qHash(error.m_code, seed); }

private:
    static constexpr bool inDeclarationOrder()
    {
        for (std::size_t i = 0; i < Derived::texts.size(); ++i) {
            if (std::size_t(Derived::texts[i].code) != i)
                return false;
        }
        return true;
    }

    Case m_code;
};

} // namespace veltrane
