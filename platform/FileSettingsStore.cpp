#include "platform/FileSettingsStore.h"

#include "platform/Cancellation.h"
#include "platform/SettingsFileFormat.h"
#include "platform/SettingsFileWriter.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QSet>
#include <QStandardPaths>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <bit>

#include <malloc.h>

using namespace Qt::StringLiterals;

namespace veltrane {

namespace {

Q_LOGGING_CATEGORY(lcSettings, "veltrane.platform.settings")

// Changes that follow one another within this time reach the disk in one write.
constexpr Duration coalescingInterval {1.0};

// Equal, doubles bit for bit (-0 is not 0, a NaN is itself).
bool sameSettingsValue(const SettingsValue &a, const SettingsValue &b)
{
    const double *x = std::get_if<double>(&a);
    const double *y = std::get_if<double>(&b);
    if (x && y)
        return std::bit_cast<quint64>(*x) == std::bit_cast<quint64>(*y);
    return a == b;
}

} // namespace

struct FileSettingsStore::State : std::enable_shared_from_this<State> {
    State(const QString &filePath, Clock &clock)
        : clock(clock)
        , writer(std::make_shared<SettingsFileWriter>(filePath))
    {
    }

    void load();
    // The file was read only in part: logged, and kept before the first write replaces it.
    void keepNotReadWhole(const QByteArray &bytes);
    void markChanged();
    void startWrite();
    // Numbers a write as it starts, so that its outcome can be placed among the others'.
    quint64 nextWrite() { return ++writesStarted; }
    // `write`'s outcome, ignored if a write started after it has already reported.
    void writeFinished(quint64 write, const std::optional<QString> &error);
    void keepBuilt(const SettingsFileWriter::BuiltData &built);
    // Builds the key's deferred data into `values`, if it has any.
    void build(const QString &key);
    static QCoro::Task<void> writeAfter(std::weak_ptr<State> weak, QCoro::Task<void> pause);

    Clock &clock;
    std::shared_ptr<SettingsFileWriter> writer;
    SettingsValues values;
    // Data set to be built when written or read; `values` holds what the key held before.
    SettingsFileWriter::DeferredValues deferred;
    quint64 deferredSerial = 0;
    // False when the file existed but could not be read, or was an ini file that did not parse.
    bool readable = true;
    // Members of the file that could not be read, as their text; dropped once written.
    QHash<QString, QByteArray> unreadable;
    // Keys written or removed since opening; the only ones read from an unreadable file.
    QSet<QString> touched;
    // Counts changes; the writer knows which of them reached the disk.
    quint64 generation = 0;
    bool writeScheduled = false;
    // Writes started, and the latest of them that reported: failsToSave() follows the newest
    // write, not the one that happened to finish last.
    quint64 writesStarted = 0;
    quint64 newestReported = 0;
    // The last write failed; it was logged.
    bool failing = false;
    // Tells the store's observers that `failing` changed.
    std::function<void()> failingChanged;
    CancellationSource lifetime;
};

void FileSettingsStore::State::load()
{
    QFile file(writer->path());
    if (!file.exists())
        return;
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        readable = false;
        qCWarning(lcSettings) << "cannot read the settings file" << writer->path() << file.errorString()
                              << "- its values read as missing";
        writer->keepBeforeWriting(std::nullopt);
        return;
    }
    if (isBlankSettingsFile(bytes))
        return;
    if (isIniSettingsFile(bytes)) {
        IniSettings ini = readIniSettingsFile(writer->path());
        values = std::move(ini.values);
        readable = ini.readable;
        if (!readable) {
            qCWarning(lcSettings) << "cannot parse the settings file" << writer->path()
                                  << "- its values read as missing";
            writer->keepBeforeWriting(bytes);
            return;
        }
        unreadable = std::move(ini.unreadable);
        if (!ini.whole)
            keepNotReadWhole(bytes);
        markChanged(); // rewritten in the JSON form
        return;
    }
    DecodedSettings decoded = decodeSettingsFile(bytes);
    values = std::move(decoded.values);
    unreadable = std::move(decoded.unreadable);
    if (!decoded.whole)
        keepNotReadWhole(bytes);
}

void FileSettingsStore::State::keepNotReadWhole(const QByteArray &bytes)
{
    qCWarning(lcSettings) << "cannot read all of the settings file" << writer->path() << "- read" << values.size()
                          << "values, could not read" << unreadable.keys();
    writer->keepBeforeWriting(bytes);
}

void FileSettingsStore::State::markChanged()
{
    ++generation;
    if (writeScheduled)
        return;
    writeScheduled = true;
    writeAfter(weak_from_this(), clock.sleep(coalescingInterval, lifetime.token()));
}

void FileSettingsStore::State::startWrite()
{
    // The pool thread gets a copy of the values (cheap: Qt's containers share until changed)
    // and hands the outcome back to the main thread.
    // The deferred data is built there too, from the snapshots it holds, and handed back so
    // that a read need not build it again.
    const quint64 write = nextWrite();
    QThreadPool::globalInstance()->start([writer = writer, values = values, deferred = deferred,
                                             generation = generation, write, weak = weak_from_this()] {
        SettingsFileWriter::Outcome outcome = writer->write(values, deferred, generation);
        // The texts of a write are made and dropped on a pool thread, whose malloc arena keeps
        // the freed pages resident: they go back to the system once the write is done.
        malloc_trim(0);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, write, outcome = std::move(outcome)] {
                if (const std::shared_ptr<State> state = weak.lock()) {
                    state->keepBuilt(outcome.built);
                    state->writeFinished(write, outcome.error);
                }
            },
            Qt::QueuedConnection);
    });
}

void FileSettingsStore::State::keepBuilt(const SettingsFileWriter::BuiltData &built)
{
    for (auto it = built.cbegin(); it != built.cend(); ++it) {
        const auto pending = deferred.constFind(it.key());
        if (pending == deferred.cend() || pending->serial != it->first)
            continue;
        values.insert(it.key(), it->second);
        deferred.erase(pending);
    }
}

void FileSettingsStore::State::build(const QString &key)
{
    const auto pending = deferred.constFind(key);
    if (pending == deferred.cend())
        return;
    std::optional<QByteArray> data = pending->make();
    deferred.erase(pending);
    if (data)
        values.insert(key, std::move(*data));
}

void FileSettingsStore::State::writeFinished(quint64 write, const std::optional<QString> &error)
{
    if (write < newestReported)
        return;
    newestReported = write;
    if (error.has_value() == failing)
        return;
    failing = error.has_value();
    if (error)
        qCWarning(lcSettings) << "cannot write the settings file" << writer->path() << *error
                              << "- trying again with the next change";
    if (failingChanged)
        failingChanged();
}

QCoro::Task<void> FileSettingsStore::State::writeAfter(std::weak_ptr<State> weak, QCoro::Task<void> pause)
{
    bool cancelled = false;
    try {
        co_await std::move(pause);
    } catch (const Cancelled &) {
        cancelled = true;
    }
    const std::shared_ptr<State> state = weak.lock();
    if (cancelled || !state)
        co_return;
    state->writeScheduled = false;
    state->startWrite();
}

FileSettingsStore::FileSettingsStore(const QString &filePath, Clock &clock)
    : m_state(std::make_shared<State>(filePath, clock))
{
    m_state->failingChanged = [this] { savingChanged(); };
    m_state->load();
}

FileSettingsStore::~FileSettingsStore()
{
    m_state->failingChanged = nullptr;
    sync();
    m_state->lifetime.cancel();
}

QString FileSettingsStore::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + u"/Veltrane.conf"_s;
}

void FileSettingsStore::setDataWhenWritten(const QString &key, DataMaker make)
{
    m_state->unreadable.remove(key);
    m_state->deferred.insert(key, SettingsFileWriter::DeferredData {std::move(make), ++m_state->deferredSerial});
    changed(key, SettingsSave::coalesced);
}

void FileSettingsStore::remove(const QString &key)
{
    m_state->unreadable.remove(key);
    const bool wasDeferred = m_state->deferred.remove(key);
    if (m_state->values.remove(key) || wasDeferred)
        changed(key, SettingsSave::atOnce);
}

void FileSettingsStore::sync()
{
    const QStringList keys = m_state->deferred.keys();
    for (const QString &key : keys)
        m_state->build(key);
    const quint64 write = m_state->nextWrite();
    m_state->writeFinished(write, m_state->writer->write(m_state->values, {}, m_state->generation).error);
}

std::optional<SettingsValue> FileSettingsStore::value(const QString &key) const
{
    if (!m_state->readable && !m_state->touched.contains(key))
        return std::nullopt;
    m_state->build(key);
    const auto found = m_state->values.constFind(key);
    if (found == m_state->values.cend())
        return std::nullopt;
    return *found;
}

bool FileSettingsStore::failsToSave() const
{
    return m_state->failing;
}

std::optional<QByteArray> FileSettingsStore::unreadable(const QString &key) const
{
    const auto found = m_state->unreadable.constFind(key);
    if (found == m_state->unreadable.cend())
        return std::nullopt;
    return *found;
}

void FileSettingsStore::setValue(const QString &key, SettingsValue value, SettingsSave save)
{
    // Deferred data may be on disk already, in place of what `values` holds.
    const bool wasDeferred = m_state->deferred.remove(key);
    // Writing what is stored already costs no write (a flush of the main thread included).
    const auto stored = m_state->values.constFind(key);
    if (!wasDeferred && stored != m_state->values.cend() && sameSettingsValue(*stored, value) && m_state->readable) {
        if (save == SettingsSave::atOnce)
            sync();
        return;
    }
    m_state->unreadable.remove(key);
    m_state->values.insert(key, std::move(value));
    changed(key, save);
}

void FileSettingsStore::changed(const QString &key, SettingsSave save)
{
    if (!m_state->readable)
        m_state->touched.insert(key);
    m_state->markChanged();
    if (save == SettingsSave::atOnce)
        sync();
}

} // namespace veltrane
