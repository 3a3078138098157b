#include "platform/InstanceFolder.h"

#include <QDir>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrane {

namespace {

// Makes `path` (0700) unless it exists, then accepts it only as this user's private folder.
// mkdir does not follow a link at the last component, and lstat sees the link itself.
bool isPrivateFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info { };
    if (::lstat(native.constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 0077) == 0;
}

} // namespace

std::optional<QString> instanceFolder()
{
    return instanceFolder(qEnvironmentVariable("XDG_RUNTIME_DIR"), QStringLiteral("/tmp"));
}

std::optional<QString> instanceFolder(const QString &runtimeFolder, const QString &temporaryFolder)
{
    if (QDir::isAbsolutePath(runtimeFolder)) {
        const QString folder = QDir::cleanPath(runtimeFolder) + QStringLiteral("/veltrane");
        if (isPrivateFolder(folder))
            return folder;
    }
    const QString folder = QDir::cleanPath(temporaryFolder) + QStringLiteral("/veltrane-%1").arg(::geteuid());
    if (isPrivateFolder(folder))
        return folder;
    return std::nullopt;
}

} // namespace veltrane
