#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace veltrane {

// Base of the error enumerations that users see (SharedTimerError and its siblings): each
// carries its case and the exact text the interface shows for it.
class DescribedError : public std::exception {
public:
    explicit DescribedError(QString description)
        : m_description(std::move(description))
        , m_utf8(m_description.toUtf8())
    {
    }

    QString errorDescription() const { return m_description; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_description;
    QByteArray m_utf8;
};

} // namespace veltrane
