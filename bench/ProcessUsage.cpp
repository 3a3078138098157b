#include "bench/ProcessUsage.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>

#include <time.h>
#include <unistd.h>

using namespace std::chrono;
using namespace Qt::StringLiterals;

namespace veltrane::bench {

Usage usageOfTree(qint64 root)
{
    struct Entry {
        qint64 parent = 0;
        qint64 ticks = 0;
    };
    QHash<qint64, Entry> entries;
    const QStringList pids = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : pids) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(u"/proc/"_s + name + u"/stat"_s);
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The command may hold spaces and parentheses: the fields start after the last ')'.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13)
            continue;
        // From the third field on: ppid is the 4th, utime the 14th and stime the 15th.
        entries.insert(pid, {fields.at(1).toLongLong(), fields.at(11).toLongLong() + fields.at(12).toLongLong()});
    }
    QList<qint64> tree {root};
    for (qsizetype i = 0; i < tree.size(); ++i) {
        for (auto entry = entries.cbegin(); entry != entries.cend(); ++entry) {
            if (entry->parent == tree.at(i))
                tree.append(entry.key());
        }
    }
    Usage usage;
    const double tick = 1e9 / double(sysconf(_SC_CLK_TCK));
    for (qint64 pid : std::as_const(tree)) {
        // The process's CPU clock counts in nanoseconds, its ended threads included, as this
        // process's own does; the clock ticks of /proc (10 ms) where it cannot be read.
        clockid_t clock {};
        timespec time {};
        if (clock_getcpuclockid(pid_t(pid), &clock) == 0 && clock_gettime(clock, &time) == 0)
            usage.cpu += seconds(time.tv_sec) + nanoseconds(time.tv_nsec);
        else
            usage.cpu += nanoseconds(qint64(double(entries.value(pid).ticks) * tick));
        QFile status(u"/proc/"_s + QString::number(pid) + u"/status"_s);
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                usage.residentKiB += line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return usage;
}

} // namespace veltrane::bench
