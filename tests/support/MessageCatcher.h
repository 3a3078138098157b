/*
 * Swaps Qt's process-wide message handler for one that appends to a list, and puts the previous
 * handler back on destruction.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace veltrane::testing {

// Collects every message Qt would print while it lives.
class MessageCatcher {
public:
    MessageCatcher() { s_messages.clear(), m_previous = qInstallMessageHandler(&catchMessage); }
    ~MessageCatcher() { qInstallMessageHandler(m_previous); }
    const QStringList &messages() const { return s_messages; }

private:
    static void catchMessage(QtMsgType, const QMessageLogContext &, const QString &text) { s_messages.append(text); }
    // Static because a Qt message handler is a plain function pointer without an object; a new
    // catcher empties the shared list.
    static inline QStringList s_messages;
    QtMessageHandler m_previous = nullptr;
};

} // namespace veltrane::testing
