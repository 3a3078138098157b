#include "platform/SettingsFileWriter.h"

#include "platform/WriteAll.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHashFunctions>
#include <QLoggingCategory>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

using namespace Qt::StringLiterals;

namespace veltrane {

namespace {

Q_LOGGING_CATEGORY(lcSettings, "veltrane.platform.settings")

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

// Renames `from` to `to` unless `to` exists. Returns errno.
int renameNew(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL)
        return errno;
    // A file system without the flag: nothing else names files in the user's settings folder.
    struct stat existing { };
    if (::lstat(to.constData(), &existing) == 0)
        return EEXIST;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

// Keeps the file at `path` under the first free name of "<path>.unreadable", "<path>.unreadable-2",
// ...: as a second link to it (whether or not it could be read), else as a copy of `bytes`, what
// was read of it, else moved there. A link is refused to a file of another user (left by a run
// as root) and to a folder, and such a file often cannot be read to copy; the folder it is in is
// the user's, so it can still be renamed. Returns the kept path, or what went wrong. Any thread.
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
        if (error != 0 && error != EEXIST && error != ENOENT)
            error = renameNew(original, copy);
        if (error == 0)
            return std::variant<QString, QString>(std::in_place_index<0>, copyPath);
        if (error != EEXIST)
            return std::variant<QString, QString>(std::in_place_index<1>, systemError(error));
    }
    return std::variant<QString, QString>(std::in_place_index<1>, u"no free name for a copy"_s);
}

} // namespace

SettingsFileWriter::SettingsFileWriter(QString filePath)
    : m_path(std::move(filePath))
{
}

SettingsFileWriter::Outcome SettingsFileWriter::write(
    SettingsValues values, const DeferredValues &deferred, quint64 generation)
{
    const std::lock_guard lock(m_mutex);
    if (generation <= m_written)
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

void SettingsFileWriter::keepBeforeWriting(std::optional<QByteArray> bytes)
{
    const std::lock_guard lock(m_mutex);
    m_keepFirst = true;
    m_readBytes = std::move(bytes);
}

std::optional<QString> SettingsFileWriter::replace(const SettingsValues &values, quint64 generation)
{
    if (m_keepFirst) {
        const auto kept = keepBeside(m_path, m_readBytes);
        if (kept.index() == 1)
            return u"cannot keep a copy of the file that could not be read: "_s + std::get<1>(kept);
        if (!std::get<0>(kept).isEmpty())
            qCWarning(lcSettings) << "the settings file" << m_path << "could not be read whole; it is kept as"
                                  << std::get<0>(kept);
        m_keepFirst = false;
        m_readBytes.reset();
    }
    const QByteArray bytes = encodeSettingsFile(values);
    // Readings that came again unchanged cost no write to the disk. The file is known by its size
    // and two independently seeded hashes: keeping its bytes (the whole library) between writes
    // cost as much again in memory, and a cryptographic digest of them cost more than the write.
    const Digest digest {std::size_t(bytes.size()), qHashBits(bytes.constData(), std::size_t(bytes.size()), 0x5eed1),
        qHashBits(bytes.constData(), std::size_t(bytes.size()), 0x5eed2)};
    if (m_lastWritten && digest == *m_lastWritten) {
        m_written = generation;
        return std::nullopt;
    }
    std::optional<QString> error = replaceFile(m_path, bytes);
    if (!error) {
        m_written = generation;
        m_lastWritten = digest;
    }
    return error;
}

} // namespace veltrane
