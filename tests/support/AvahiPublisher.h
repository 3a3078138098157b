#pragma once

#include <QProcess>
#include <QStringList>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace veltrane::testing {

// Whether the test runs beside the avahi-daemon of tests/with-avahi.sh; tests that need it skip
// otherwise.
inline bool avahiIsRunning()
{
    return qEnvironmentVariable("VELTRANE_AVAHI") == QLatin1String("1");
}

// Services registered with the test run's avahi-daemon through avahi-publish, one process each,
// withdrawn when this object goes (or at withdraw()).
class AvahiPublisher {
public:
    ~AvahiPublisher()
    {
        for (auto &process : m_processes)
            stop(*process);
    }

    // avahi-publish -s <name> <type> <port>. Registration itself takes about a second (probing).
    void publish(const QString &name, const QString &type, int port)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QStringLiteral("avahi-publish"), {QStringLiteral("-s"), name, type, QString::number(port)});
        ASSERT_TRUE(process->waitForStarted()) << "avahi-publish did not start";
        m_processes.push_back(std::move(process));
    }

    // Withdraws every service published so far.
    void withdraw()
    {
        for (auto &process : m_processes)
            stop(*process);
        m_processes.clear();
    }

private:
    static void stop(QProcess &process)
    {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
    }

    std::vector<std::unique_ptr<QProcess>> m_processes;
};

} // namespace veltrane::testing
