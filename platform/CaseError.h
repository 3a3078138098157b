#pragma once

#include "platform/DescribedError.h"
#include "platform/RawEnum.h"

#include <QHashFunctions>

namespace veltrane {

// The shape every user-facing error vocabulary shares: one case of `CaseType`, and the text
// `Derived::description(code)` gives for it. A vocabulary is
//
//   enum class ExampleErrorCase { first, second };
//   class ExampleError : public CaseError<ExampleError, ExampleErrorCase> {
//   public:
//       using CaseError::CaseError;
//       using enum ExampleErrorCase; // the enumeration itself: clang 14 refuses an alias here
//       static QString description(Case code);
//   };
//
// (`using enum` stays in the vocabulary itself: g++ 12 crashes on it inside a template.)
template <typename Derived, typename CaseType> class CaseError : public DescribedError {
public:
    using Case = CaseType;

    explicit CaseError(Case code)
        : DescribedError(Derived::description(code))
        , m_code(code)
    {
    }

    Case code() const { return m_code; }

    friend bool operator==(const Derived &a, const Derived &b) { return a.m_code == b.m_code; }
    friend size_t qHash(const Derived &error, size_t seed = 0) noexcept { return qHash(error.m_code, seed); }

private:
    Case m_code;
};

} // namespace veltrane
