#include "platform/FileSettingsStore.h"
#include "platform/MemorySettingsStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace veltrane;
using namespace Qt::StringLiterals;

namespace {

struct MemoryBackend {
    std::unique_ptr<SettingsStore> open() { return std::make_unique<MemorySettingsStore>(); }
    // Nothing outlives a memory store.
    std::unique_ptr<SettingsStore> fromDisk() { return nullptr; }
};

struct FileBackend {
    QTemporaryDir dir;
    int copies = 0;

    QString path() const { return dir.filePath(u"Veltrane.conf"_s); }
    std::unique_ptr<SettingsStore> open() { return std::make_unique<FileSettingsStore>(path()); }
    // A store on a copy of the file as it is on disk now. Qt caches parsed ini files per path
    // within a process, so reopening the same path could be served from memory; a new path
    // cannot.
    std::unique_ptr<SettingsStore> fromDisk()
    {
        const QString copy = dir.filePath(u"copy%1.conf"_s.arg(++copies));
        if (QFile::exists(path())) {
            EXPECT_TRUE(QFile::copy(path(), copy));
        }
        return std::make_unique<FileSettingsStore>(copy);
    }
};

template <typename Backend> class SettingsStoreTest : public testing::Test {
protected:
    // The live store, then (for a file) a store reading back what reached the disk.
    std::vector<std::shared_ptr<SettingsStore>> readers()
    {
        std::vector<std::shared_ptr<SettingsStore>> result {store};
        if (std::shared_ptr<SettingsStore> disk = backend.fromDisk())
            result.push_back(disk);
        return result;
    }

    Backend backend;
    std::shared_ptr<SettingsStore> store = backend.open();
};

struct BackendNames {
    template <typename T> static std::string GetName(int)
    {
        return std::is_same_v<T, MemoryBackend> ? "Memory" : "File";
    }
};

using Backends = testing::Types<MemoryBackend, FileBackend>;
TYPED_TEST_SUITE(SettingsStoreTest, Backends, BackendNames);

void write(SettingsStore &store, const QString &key, const SettingsValue &value)
{
    struct Writer {
        SettingsStore &store;
        const QString &key;
        void operator()(const QByteArray &v) const { store.setData(key, v); }
        void operator()(const QString &v) const { store.setString(key, v); }
        void operator()(bool v) const { store.setBoolean(key, v); }
        void operator()(qint64 v) const { store.setInteger(key, v); }
        void operator()(double v) const { store.setNumber(key, v); }
    };
    std::visit(Writer {store, key}, value);
}

// The key read as each of the five types, in SettingsValue's order.
std::vector<std::optional<SettingsValue>> readAll(const SettingsStore &store, const QString &key)
{
    const auto wrap = [](auto optional) -> std::optional<SettingsValue> {
        if (!optional)
            return std::nullopt;
        return SettingsValue(*optional);
    };
    return {wrap(store.data(key)), wrap(store.string(key)), wrap(store.boolean(key)), wrap(store.integer(key)),
        wrap(store.number(key))};
}

// Equal, with doubles compared bit for bit (-0 is not 0) and any NaN equal to any NaN.
bool same(const SettingsValue &a, const SettingsValue &b)
{
    const double *x = std::get_if<double>(&a);
    const double *y = std::get_if<double>(&b);
    if (x && y)
        return (std::isnan(*x) && std::isnan(*y)) || std::bit_cast<quint64>(*x) == std::bit_cast<quint64>(*y);
    return a == b;
}

// Reads the key as every type: only the stored type finds the value.
void expectStored(const SettingsStore &store, const QString &key, const SettingsValue &value)
{
    const std::vector<std::optional<SettingsValue>> reads = readAll(store, key);
    for (std::size_t type = 0; type < reads.size(); ++type) {
        if (type == value.index()) {
            ASSERT_TRUE(reads[type].has_value()) << key.toStdString();
            EXPECT_TRUE(same(*reads[type], value)) << key.toStdString();
        } else {
            EXPECT_EQ(reads[type], std::nullopt) << key.toStdString() << " read as type " << type;
        }
    }
    EXPECT_TRUE(store.contains(key)) << key.toStdString();
}

void expectMissing(const SettingsStore &store, const QString &key)
{
    for (const std::optional<SettingsValue> &read : readAll(store, key))
        EXPECT_EQ(read, std::nullopt) << key.toStdString();
    EXPECT_FALSE(store.contains(key)) << key.toStdString();
}

QByteArray everyByte()
{
    QByteArray bytes;
    for (int b = 0; b < 256; ++b)
        bytes += char(b);
    return bytes;
}

const std::vector<SettingsValue> &awkwardValues()
{
    static const std::vector<SettingsValue> values {
        QByteArray(),
        QByteArray("\0\xff\xc0\x80 not UTF-8\0", 15),
        everyByte(),
        QString(),
        u"plain"_s,
        u"a, b"_s,
        u" lead and trail "_s,
        u"@ByteArray(x)"_s,
        u"line\nbreak\ttab\r"_s,
        u"quote\" back\\slash"_s,
        u"ünï €😀"_s,
        QString(QChar(0)) + u"after NUL"_s,
        u"string:int:1"_s,
        u"=[General]#;"_s,
        true,
        false,
        qint64(0),
        qint64(-1),
        std::numeric_limits<qint64>::min(),
        std::numeric_limits<qint64>::max(),
        0.1,
        -0.0,
        3.0,
        1e308,
        std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(),
    };
    return values;
}

TYPED_TEST(SettingsStoreTest, aMissingKeyReadsAsNothing)
{
    this->store->remove(u"never.set"_s);
    for (const auto &reader : this->readers())
        expectMissing(*reader, u"never.set"_s);
}

TYPED_TEST(SettingsStoreTest, everyTypeRoundTripsAndReadsAsNothingAsAnotherType)
{
    const std::vector<SettingsValue> &values = awkwardValues();
    for (std::size_t i = 0; i < values.size(); ++i)
        write(*this->store, u"key.%1"_s.arg(i), values[i]);
    for (const auto &reader : this->readers()) {
        for (std::size_t i = 0; i < values.size(); ++i)
            expectStored(*reader, u"key.%1"_s.arg(i), values[i]);
    }
}

TYPED_TEST(SettingsStoreTest, aWriteOfAnotherTypeReplacesAndRemoveForgets)
{
    this->store->setString(u"k"_s, u"1"_s);
    this->store->setInteger(u"k"_s, 1);
    this->store->setBoolean(u"gone"_s, true);
    this->store->remove(u"gone"_s);
    for (const auto &reader : this->readers()) {
        expectStored(*reader, u"k"_s, qint64(1));
        expectMissing(*reader, u"gone"_s);
    }
}

TYPED_TEST(SettingsStoreTest, oddKeysAreDistinctAndComeBackUnchanged)
{
    const QStringList keys {
        u"veltrane.library.v1"_s,
        u"mac.stage.output"_s,
        u"a/b"_s,
        u"a\\b"_s,
        u"a//b"_s,
        u"/a"_s,
        u"a/"_s,
        u"a"_s,
        u"b"_s,
        u"A"_s,
        u"a b"_s,
        u"a.b"_s,
        u"A.b"_s,
        QString(),
        u"_"_s,
        u"_002F"_s,
        u"a_002Fb"_s,
        u"%41"_s,
        u"%2F"_s,
        u"[General]"_s,
        u"General"_s,
        u"#x"_s,
        u";x"_s,
        u"="_s,
        u"ключ"_s,
        u"😀"_s,
        QString(QChar(0)),
        u"a\nb"_s,
    };
    for (qsizetype i = 0; i < keys.size(); ++i)
        this->store->setString(keys[i], u"value %1"_s.arg(i));
    this->store->remove(u"a/b"_s);
    for (const auto &reader : this->readers()) {
        for (qsizetype i = 0; i < keys.size(); ++i) {
            if (keys[i] == u"a/b")
                expectMissing(*reader, keys[i]);
            else
                EXPECT_EQ(reader->string(keys[i]), u"value %1"_s.arg(i)) << keys[i].toStdString();
        }
    }
}

// File-only behaviour.

class SettingsFileStore : public testing::Test {
protected:
    QString path(const QString &name = u"Veltrane.conf"_s) const { return dir.filePath(name); }
    void writeFile(const QByteArray &content) const
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    QTemporaryDir dir;
};

TEST_F(SettingsFileStore, aNewStoreOnTheSameFileSeesTheValuesAndMissingFoldersAreMade)
{
    const QString nested = path(u"config/Veltrane/Veltrane.conf"_s);
    {
        FileSettingsStore store(nested);
        store.setData(u"veltrane.library.v1"_s, QByteArray("{\"a\":\0}", 7));
        store.setString(u"mac.stage.output"_s, u"Stage 2"_s);
        store.setNumber(u"n"_s, -0.0);
        store.setBoolean(u"removed"_s, true);
        store.remove(u"removed"_s);
    }
    FileSettingsStore reopened(nested);
    EXPECT_EQ(reopened.data(u"veltrane.library.v1"_s), QByteArray("{\"a\":\0}", 7));
    EXPECT_EQ(reopened.string(u"mac.stage.output"_s), u"Stage 2"_s);
    ASSERT_TRUE(reopened.number(u"n"_s).has_value());
    EXPECT_TRUE(std::signbit(*reopened.number(u"n"_s)));
    EXPECT_FALSE(reopened.contains(u"removed"_s));
}

TEST_F(SettingsFileStore, aWriteReplacesTheFileWholeAndNeverEditsItInPlace)
{
    FileSettingsStore store(path());
    store.setString(u"k"_s, u"old"_s);
    QFile before(path());
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray oldContent = before.readAll();

    store.setString(u"k"_s, u"new"_s);

    // The old file is untouched under its open handle and the path names a new file: a crash
    // mid-write could only have left the old file or a stray temporary, never a half file.
    struct stat oldStat { };
    struct stat newStat { };
    ASSERT_EQ(fstat(before.handle(), &oldStat), 0);
    ASSERT_EQ(stat(QFile::encodeName(path()).constData(), &newStat), 0);
    EXPECT_NE(oldStat.st_ino, newStat.st_ino);
    before.seek(0);
    EXPECT_EQ(before.readAll(), oldContent);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList {u"Veltrane.conf"_s});
}

TEST_F(SettingsFileStore, anUnparsableFileReadsAsEmptyAndStaysWritable)
{
    writeFile("[General]\nkept=string:old\n[broken\nx=string:y\n");
    {
        FileSettingsStore store(path());
        expectMissing(store, u"kept"_s);
        store.setString(u"new"_s, u"v"_s);
        EXPECT_EQ(store.string(u"new"_s), u"v"_s);
        store.remove(u"new"_s);
        expectMissing(store, u"new"_s);
        store.setString(u"new"_s, u"w"_s);
    }
    // The rewrite keeps what could be parsed.
    FileSettingsStore reopened(path());
    EXPECT_EQ(reopened.string(u"new"_s), u"w"_s);
    EXPECT_EQ(reopened.string(u"kept"_s), u"old"_s);
}

TEST_F(SettingsFileStore, valuesNotInThisFormatReadAsNothing)
{
    writeFile("[General]\nuntagged=hello\nbadData=data:@@@\nbadInt=int:12x\nbadBool=bool:yes\n"
              "list=string:a, b\nunknown=float:1\nnoTag=:x\n"
              "\0\xff\xfe=garbage\n=\n==\n[]\n"_ba);
    FileSettingsStore store(path());
    for (const char *key : {"untagged", "badData", "badInt", "badBool", "list", "unknown", "noTag"})
        expectMissing(store, QString::fromUtf8(key));
    expectMissing(store, QString());
}

TEST_F(SettingsFileStore, anUnreadablePathReadsAsNothingAndWritesDoNotCrash)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"Veltrane.conf"_s));
    FileSettingsStore store(path());
    expectMissing(store, u"k"_s);
    store.setString(u"k"_s, u"v"_s);
    EXPECT_EQ(store.string(u"k"_s), u"v"_s);
}

} // namespace
