#include "platform/FileSettingsStore.h"

#include "platform/Cancellation.h"
#include "platform/SettingsFileFormat.h"
#include "platform/WriteAll.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>
#include <QStandardPaths>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <variant>

using namespace Qt::StringLiterals;

namespace veltrane {

namespace {

Q_LOGGING_CATEGORY(lcSettings, "veltrane.platform.settings")

// Changes that follow one another within this time reach the disk in one write.
constexpr Duration coalescingInterval {1.0};

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Writes `bytes` to a new file beside `path` (created 0600), flushes it to disk and renames it
// over `path`. Returns what went wrong, if anything. Any thread.
std::optional<QString> replaceFile(const QString &path, const QByteArray &bytes)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return u"cannot make the folder "_s + folder;
    const QByteArray target = QFile::encodeName(path);
    QByteArray temporary = target + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return systemError(errno);
    int error = writeAll(fd, bytes);
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    bool written = error == 0;
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written && ::rename(temporary.constData(), target.constData()) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        ::unlink(temporary.constData());
        return systemError(error);
    }
    // The rename itself lasts only once the folder is on disk.
    const int folderFD = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFD >= 0) {
        ::fsync(folderFD);
        ::close(folderFD);
    }
    return std::nullopt;
}

// Creates `copy` (0600, never over an existing file) holding `bytes`, flushed to disk. Returns
// errno.
int writeNewFile(const QByteArray &copy, const QByteArray &bytes)
{
    const int fd = ::open(copy.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    int error = writeAll(fd, bytes);
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        ::unlink(copy.constData());
    return error;
}

// Keeps the file at `path` under the first free name of "<path>.unreadable", "<path>.unreadable-2",
// ...: as a second link to it (whether or not it could be read), else as a copy of `bytes`, what
// was read of it. Returns the copy's path, or what went wrong. Any thread.
std::variant<QString, QString> keepBeside(const QString &path, const std::optional<QByteArray> &bytes)
{
    const QByteArray original = QFile::encodeName(path);
    for (int number = 1; number <= 1000; ++number) {
        const QString copyPath = path + u".unreadable"_s + (number > 1 ? u"-%1"_s.arg(number) : QString());
        const QByteArray copy = QFile::encodeName(copyPath);
        int error = ::link(original.constData(), copy.constData()) == 0 ? 0 : errno;
        if (error == ENOENT && !bytes)
            return std::variant<QString, QString>(std::in_place_index<0>, QString()); // gone: nothing to keep
        if (error != 0 && error != EEXIST && bytes)
            error = writeNewFile(copy, *bytes);
        if (error == 0)
            return std::variant<QString, QString>(std::in_place_index<0>, copyPath);
        if (error != EEXIST)
            return std::variant<QString, QString>(std::in_place_index<1>, systemError(error));
    }
    return std::variant<QString, QString>(std::in_place_index<1>, u"no free name for a copy"_s);
}

// Equal, doubles bit for bit (-0 is not 0, a NaN is itself).
bool sameSettingsValue(const SettingsValue &a, const SettingsValue &b)
{
    const double *x = std::get_if<double>(&a);
    const double *y = std::get_if<double>(&b);
    if (x && y)
        return std::bit_cast<quint64>(*x) == std::bit_cast<quint64>(*y);
    return a == b;
}

// Data not built yet, and which setting of its key it is: a build that finishes after the key
// was set again is not kept.
struct DeferredData {
    SettingsStore::DataMaker make;
    quint64 serial = 0;
};
using DeferredValues = QHash<QString, DeferredData>;

// What a write built of the deferred data, by key, with the serial it was built for.
using BuiltData = QHash<QString, std::pair<quint64, QByteArray>>;

// Shared by the store and the pool threads that write for it, so that writes finishing out of
// order never put an older state over a newer one.
struct FileWriter {
    explicit FileWriter(QString filePath)
        : path(std::move(filePath))
    {
    }

    struct Outcome {
        std::optional<QString> error;
        BuiltData built;
    };

    // Writes `values` with `deferred` built into them, the store's state at `generation`, unless
    // that or a later state is already on disk. Any thread.
    Outcome write(SettingsValues values, const DeferredValues &deferred, quint64 generation)
    {
        const std::lock_guard lock(mutex);
        if (generation <= written)
            return {};
        Outcome outcome;
        for (auto it = deferred.cbegin(); it != deferred.cend(); ++it) {
            if (std::optional<QByteArray> data = it->make()) {
                values.insert(it.key(), *data);
                outcome.built.insert(it.key(), {it->serial, *data});
            }
        }
        outcome.error = replace(values, generation);
        return outcome;
    }

    std::optional<QString> replace(const SettingsValues &values, quint64 generation)
    {
        if (keepFirst) {
            const auto kept = keepBeside(path, readBytes);
            if (kept.index() == 1)
                return u"cannot keep a copy of the file that could not be read: "_s + std::get<1>(kept);
            if (!std::get<0>(kept).isEmpty())
                qCWarning(lcSettings) << "the settings file" << path << "could not be read whole; it is kept as"
                                      << std::get<0>(kept);
            keepFirst = false;
            readBytes.reset();
        }
        QByteArray bytes = encodeSettingsFile(values);
        // Readings that came again unchanged cost no write to the disk.
        if (lastWritten && bytes == *lastWritten) {
            written = generation;
            return std::nullopt;
        }
        std::optional<QString> error = replaceFile(path, bytes);
        if (!error) {
            written = generation;
            lastWritten = std::move(bytes);
        }
        return error;
    }

    const QString path;
    std::mutex mutex;
    quint64 written = 0;
    // What the last write put in the file.
    std::optional<QByteArray> lastWritten;
    // Set when the file could not be read whole at opening: it is kept beside itself before the
    // first write replaces it. `readBytes` is what could be read of it.
    bool keepFirst = false;
    std::optional<QByteArray> readBytes;
};

} // namespace

struct FileSettingsStore::State : std::enable_shared_from_this<State> {
    State(const QString &filePath, Clock &clock)
        : clock(clock)
        , writer(std::make_shared<FileWriter>(filePath))
    {
    }

    void load();
    void keepBeforeWriting(std::optional<QByteArray> bytes);
    void markChanged();
    void startWrite();
    void writeFinished(const std::optional<QString> &error);
    void keepBuilt(const BuiltData &built);
    // Builds the key's deferred data into `values`, if it has any.
    void build(const QString &key);
    static QCoro::Task<void> writeAfter(std::weak_ptr<State> weak, QCoro::Task<void> pause);

    Clock &clock;
    std::shared_ptr<FileWriter> writer;
    SettingsValues values;
    // Data set to be built when written or read; `values` holds what the key held before.
    DeferredValues deferred;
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
    bool reportedWriteFailure = false;
    CancellationSource lifetime;
};

void FileSettingsStore::State::load()
{
    QFile file(writer->path);
    if (!file.exists())
        return;
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        readable = false;
        qCWarning(lcSettings) << "cannot read the settings file" << writer->path << file.errorString()
                              << "- its values read as missing";
        keepBeforeWriting(std::nullopt);
        return;
    }
    if (isBlankSettingsFile(bytes))
        return;
    if (isIniSettingsFile(bytes)) {
        IniSettings ini = readIniSettingsFile(writer->path);
        values = std::move(ini.values);
        readable = ini.readable;
        if (!readable) {
            qCWarning(lcSettings) << "cannot parse the settings file" << writer->path << "- its values read as missing";
            keepBeforeWriting(bytes);
        } else {
            markChanged(); // rewritten in the JSON form
        }
        return;
    }
    DecodedSettings decoded = decodeSettingsFile(bytes);
    values = std::move(decoded.values);
    unreadable = std::move(decoded.unreadable);
    if (!decoded.whole) {
        qCWarning(lcSettings) << "cannot read all of the settings file" << writer->path << "- read" << values.size()
                              << "values, could not read" << unreadable.keys();
        keepBeforeWriting(bytes);
    }
}

void FileSettingsStore::State::keepBeforeWriting(std::optional<QByteArray> bytes)
{
    const std::lock_guard lock(writer->mutex);
    writer->keepFirst = true;
    writer->readBytes = std::move(bytes);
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
    QThreadPool::globalInstance()->start(
        [writer = writer, values = values, deferred = deferred, generation = generation, weak = weak_from_this()] {
            FileWriter::Outcome outcome = writer->write(values, deferred, generation);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [weak, outcome = std::move(outcome)] {
                    if (const std::shared_ptr<State> state = weak.lock()) {
                        state->keepBuilt(outcome.built);
                        state->writeFinished(outcome.error);
                    }
                },
                Qt::QueuedConnection);
        });
}

void FileSettingsStore::State::keepBuilt(const BuiltData &built)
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

void FileSettingsStore::State::writeFinished(const std::optional<QString> &error)
{
    if (!error) {
        reportedWriteFailure = false;
        return;
    }
    if (reportedWriteFailure)
        return;
    reportedWriteFailure = true;
    qCWarning(lcSettings) << "cannot write the settings file" << writer->path << *error
                          << "- trying again with the next change";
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
    m_state->load();
}

FileSettingsStore::~FileSettingsStore()
{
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
    m_state->deferred.insert(key, DeferredData {std::move(make), ++m_state->deferredSerial});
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
    m_state->writeFinished(m_state->writer->write(m_state->values, {}, m_state->generation).error);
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
