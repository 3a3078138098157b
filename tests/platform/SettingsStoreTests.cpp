#include "platform/FileSettingsStore.h"
#include "platform/MemorySettingsStore.h"
#include "tests/support/VirtualClock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace veltrane;
using veltrane::testing::drainEvents;
using veltrane::testing::VirtualClock;
using namespace Qt::StringLiterals;

namespace {

struct MemoryBackend {
    std::unique_ptr<SettingsStore> open() { return std::make_unique<MemorySettingsStore>(); }
    // Nothing outlives a memory store.
    std::unique_ptr<SettingsStore> fromDisk() { return nullptr; }
};

// A store on a copy of the file as it is on disk now: reading another path shows what reached
// the disk, whatever a reader of the same path might keep in memory.
std::unique_ptr<FileSettingsStore> storeOnCopy(const QTemporaryDir &dir, const QString &path, Clock &clock)
{
    static int copies = 0;
    const QString copy = dir.filePath(u"copy%1.conf"_s.arg(++copies));
    if (QFile::exists(path)) {
        EXPECT_TRUE(QFile::copy(path, copy));
    }
    return std::make_unique<FileSettingsStore>(copy, clock);
}

struct FileBackend {
    VirtualClock clock;
    QTemporaryDir dir;

    QString path() const { return dir.filePath(u"Veltrane.conf"_s); }
    std::unique_ptr<SettingsStore> open() { return std::make_unique<FileSettingsStore>(path(), clock); }
    std::unique_ptr<SettingsStore> fromDisk() { return storeOnCopy(dir, path(), clock); }
};

template <typename Backend> class SettingsStoreTest : public ::testing::Test {
protected:
    // The live store, then (for a file) a store reading back what reached the disk.
    std::vector<std::shared_ptr<SettingsStore>> readers()
    {
        std::vector<std::shared_ptr<SettingsStore>> result {store};
        store->sync();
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

using Backends = ::testing::Types<MemoryBackend, FileBackend>;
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
        // JSON text comes back byte for byte, whether or not it is in Qt's own form.
        QByteArray(R"({"a":[true,null,1.5,"x"],"b":{}})"),
        QByteArray(R"({"b":1,"a":2})"),
        QByteArray(R"({ "a": 1 })"),
        QByteArray("[1e400]"),
        QByteArray("{\"a\":1}\n"),
        QByteArray(R"({"a":"\u00e9"})"),
        QByteArray("[\"\xff\"]"),
        QByteArray("{\"a\":"),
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

// Counts the warnings the settings store logs while it lives.
class SettingsWarnings {
public:
    SettingsWarnings() { s_previous = qInstallMessageHandler(&record); }
    ~SettingsWarnings() { qInstallMessageHandler(s_previous); }
    int since() const { return s_count - m_start; }

private:
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtWarningMsg && qstrcmp(context.category, "veltrane.platform.settings") == 0)
            ++s_count;
        s_previous(type, context, message);
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline int s_count = 0;
    const int m_start = s_count;
};

class SettingsFileStore : public ::testing::Test {
protected:
    QString path(const QString &name = u"Veltrane.conf"_s) const { return dir.filePath(name); }
    void writeFile(const QByteArray &content) const
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // A store reading what is on disk now.
    std::unique_ptr<FileSettingsStore> onDisk() { return storeOnCopy(dir, path(), clock); }
    // Lets writes begun on other threads finish and hand their outcome back.
    static void settle()
    {
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(10'000));
        drainEvents();
    }

    VirtualClock clock;
    QTemporaryDir dir;
};

TEST_F(SettingsFileStore, aNewStoreOnTheSameFileSeesTheValuesAndMissingFoldersAreMade)
{
    const QString nested = path(u"config/Veltrane/Veltrane.conf"_s);
    {
        FileSettingsStore store(nested, clock);
        store.setData(u"veltrane.library.v1"_s, QByteArray("{\"a\":\0}", 7));
        store.setString(u"mac.stage.output"_s, u"Stage 2"_s);
        store.setNumber(u"n"_s, -0.0);
        store.setBoolean(u"removed"_s, true);
        store.remove(u"removed"_s);
    }
    FileSettingsStore reopened(nested, clock);
    EXPECT_EQ(reopened.data(u"veltrane.library.v1"_s), QByteArray("{\"a\":\0}", 7));
    EXPECT_EQ(reopened.string(u"mac.stage.output"_s), u"Stage 2"_s);
    ASSERT_TRUE(reopened.number(u"n"_s).has_value());
    EXPECT_TRUE(std::signbit(*reopened.number(u"n"_s)));
    EXPECT_FALSE(reopened.contains(u"removed"_s));
}

TEST_F(SettingsFileStore, aWriteReplacesTheFileWholeAndNeverEditsItInPlace)
{
    FileSettingsStore store(path(), clock);
    store.setString(u"k"_s, u"old"_s);
    store.sync();
    QFile before(path());
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray oldContent = before.readAll();

    store.setString(u"k"_s, u"new"_s);
    store.sync();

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
        FileSettingsStore store(path(), clock);
        expectMissing(store, u"kept"_s);
        store.setString(u"new"_s, u"v"_s);
        EXPECT_EQ(store.string(u"new"_s), u"v"_s);
        store.remove(u"new"_s);
        expectMissing(store, u"new"_s);
        store.setString(u"new"_s, u"w"_s);
    }
    // The rewrite keeps what could be parsed.
    FileSettingsStore reopened(path(), clock);
    EXPECT_EQ(reopened.string(u"new"_s), u"w"_s);
    EXPECT_EQ(reopened.string(u"kept"_s), u"old"_s);
}

TEST_F(SettingsFileStore, valuesNotInThisFormatReadAsNothing)
{
    writeFile("[General]\nuntagged=hello\nbadData=data:@@@\nbadInt=int:12x\nbadBool=bool:yes\n"
              "list=string:a, b\nunknown=float:1\nnoTag=:x\n"
              "\0\xff\xfe=garbage\n=\n==\n[]\n"_ba);
    FileSettingsStore store(path(), clock);
    for (const char *key : {"untagged", "badData", "badInt", "badBool", "list", "unknown", "noTag"})
        expectMissing(store, QString::fromUtf8(key));
    expectMissing(store, QString());
}

// A file that can be neither read nor linked (another user's, left by a run with sudo) is moved
// aside and the settings are written again. A folder in its place stands for it here: the tests
// run as root, whom a file's owner and mode stop from nothing, but nobody may link a folder.
TEST_F(SettingsFileStore, aFileThatCanNeitherBeReadNorLinkedIsMovedAsideBeforeTheFirstWrite)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath(u"Veltrane.conf/inside"_s));
    // Kept by an earlier start.
    const QString earlier = path(u"Veltrane.conf.unreadable"_s);
    {
        QFile file(earlier);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("earlier");
    }
    const SettingsWarnings warnings;
    FileSettingsStore store(path(), clock);
    expectMissing(store, u"k"_s);
    store.setString(u"k"_s, u"v"_s);
    EXPECT_EQ(store.string(u"k"_s), u"v"_s);
    EXPECT_FALSE(store.failsToSave());
    EXPECT_EQ(onDisk()->string(u"k"_s), u"v"_s);
    EXPECT_TRUE(QFileInfo(path(u"Veltrane.conf.unreadable-2/inside"_s)).isDir());
    QFile kept(earlier);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "earlier");

    // Opening, then the move; every later change is written as any other.
    store.setString(u"k"_s, u"w"_s);
    EXPECT_EQ(onDisk()->string(u"k"_s), u"w"_s);
    EXPECT_EQ(warnings.since(), 2);
}

TEST_F(SettingsFileStore, entriesNotInTheJSONFormReadAsNothing)
{
    writeFile(R"({"untagged": "hello", "twoTags": {"string": "a", "bool": true}, "badData": {"data": "@@@"},
        "fraction": {"int": 1.5}, "hugeInt": {"int": 1e30}, "textInt": {"int": "1"}, "numberDouble": {"double": 1},
        "badDouble": {"double": "one"}, "badBool": {"bool": "yes"}, "jsonText": {"json": "x"}, "empty": {},
        "good": {"int": 7}})"_ba);
    FileSettingsStore store(path(), clock);
    for (const char *key : {"untagged", "twoTags", "badData", "fraction", "hugeInt", "textInt", "numberDouble",
             "badDouble", "badBool", "jsonText", "empty"})
        expectMissing(store, QString::fromUtf8(key));
    expectStored(store, u"good"_s, qint64(7));
}

TEST_F(SettingsFileStore, coalescedChangesReachTheDiskOneSecondAfterTheFirstUnsavedOneAndTogether)
{
    FileSettingsStore store(path(), clock);
    store.setString(u"a"_s, u"1"_s, SettingsSave::coalesced);
    clock.advance(Duration(0.5));
    store.setString(u"b"_s, u"2"_s, SettingsSave::coalesced);
    EXPECT_EQ(store.string(u"b"_s), u"2"_s);
    clock.advance(Duration(0.499));
    settle();
    EXPECT_FALSE(QFile::exists(path()));

    clock.advance(Duration(0.001));
    settle();
    {
        const auto disk = onDisk();
        EXPECT_EQ(disk->string(u"a"_s), u"1"_s);
        EXPECT_EQ(disk->string(u"b"_s), u"2"_s);
    }

    // The next change waits its own second.
    store.setString(u"a"_s, u"3"_s, SettingsSave::coalesced);
    clock.advance(Duration(0.999));
    settle();
    EXPECT_EQ(onDisk()->string(u"a"_s), u"1"_s);
    clock.advance(Duration(0.001));
    settle();
    EXPECT_EQ(onDisk()->string(u"a"_s), u"3"_s);
}

TEST_F(SettingsFileStore, aChangeIsOnDiskWhenTheCallReturnsWithTheCoalescedOnesBeforeIt)
{
    FileSettingsStore store(path(), clock);
    store.setData(u"reading"_s, "r1", SettingsSave::coalesced);
    store.setString(u"chosen"_s, u"Stage 2"_s);
    {
        const auto disk = onDisk();
        EXPECT_EQ(disk->data(u"reading"_s), QByteArray("r1"));
        EXPECT_EQ(disk->string(u"chosen"_s), u"Stage 2"_s);
    }
    store.remove(u"chosen"_s);
    EXPECT_FALSE(onDisk()->contains(u"chosen"_s));

    // Setting what is stored already replaces nothing; a coalesced change still pending is
    // written all the same.
    struct stat before { };
    ASSERT_EQ(stat(QFile::encodeName(path()).constData(), &before), 0);
    store.setData(u"reading"_s, "r1");
    struct stat after { };
    ASSERT_EQ(stat(QFile::encodeName(path()).constData(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    store.setData(u"reading"_s, "r2", SettingsSave::coalesced);
    store.setData(u"reading"_s, "r2");
    EXPECT_EQ(onDisk()->data(u"reading"_s), QByteArray("r2"));
}

// Data that changes often is built when the file is written or the key read, not at each change.
TEST_F(SettingsFileStore, dataBuiltWhenWrittenIsBuiltOncePerWriteAndTheLastOneSetWins)
{
    FileSettingsStore store(path(), clock);
    auto builds = std::make_shared<std::atomic<int>>(0);
    const auto maker = [builds](std::optional<QByteArray> data) -> SettingsStore::DataMaker {
        return [builds, data] {
            ++*builds;
            return data;
        };
    };
    store.setDataWhenWritten(u"library"_s, maker("v1"));
    store.setDataWhenWritten(u"library"_s, maker("v2"));
    clock.advance(Duration(0.999));
    settle();
    EXPECT_EQ(*builds, 0);
    EXPECT_FALSE(QFile::exists(path()));
    clock.advance(Duration(0.001));
    settle();
    EXPECT_EQ(*builds, 1);
    EXPECT_EQ(onDisk()->data(u"library"_s), QByteArray("v2"));
    // What the write built is what a read gets, without building it again.
    EXPECT_EQ(store.data(u"library"_s), QByteArray("v2"));
    EXPECT_EQ(*builds, 1);

    // A read builds it; a user's change then writes it at once with no second build.
    store.setDataWhenWritten(u"library"_s, maker("v3"));
    EXPECT_EQ(store.data(u"library"_s), QByteArray("v3"));
    EXPECT_EQ(*builds, 2);
    store.setString(u"chosen"_s, u"Stage 2"_s);
    EXPECT_EQ(*builds, 2);
    EXPECT_EQ(onDisk()->data(u"library"_s), QByteArray("v3"));

    // Nothing built leaves the data before in place, in memory and on disk.
    store.setDataWhenWritten(u"library"_s, maker(std::nullopt));
    clock.advance(Duration(1));
    settle();
    EXPECT_EQ(store.data(u"library"_s), QByteArray("v3"));
    EXPECT_EQ(onDisk()->data(u"library"_s), QByteArray("v3"));

    // A key set or removed after it was deferred is not built.
    const int before = *builds;
    store.setDataWhenWritten(u"library"_s, maker("v4"));
    store.setData(u"library"_s, "v5");
    store.setDataWhenWritten(u"other"_s, maker("w"));
    store.remove(u"other"_s);
    clock.advance(Duration(1));
    settle();
    EXPECT_EQ(*builds, before);
    EXPECT_EQ(onDisk()->data(u"library"_s), QByteArray("v5"));
    EXPECT_FALSE(onDisk()->contains(u"other"_s));
}

// The same bytes built again replace nothing on disk: a poll that brings the same readings
// costs no write.
TEST_F(SettingsFileStore, dataBuiltAgainTheSameDoesNotReplaceTheFile)
{
    FileSettingsStore store(path(), clock);
    store.setDataWhenWritten(u"library"_s, [] { return std::optional<QByteArray>("same"); });
    clock.advance(Duration(1));
    settle();
    struct stat before { };
    ASSERT_EQ(stat(QFile::encodeName(path()).constData(), &before), 0);
    store.setDataWhenWritten(u"library"_s, [] { return std::optional<QByteArray>("same"); });
    clock.advance(Duration(1));
    settle();
    struct stat after { };
    ASSERT_EQ(stat(QFile::encodeName(path()).constData(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);

    store.setDataWhenWritten(u"library"_s, [] { return std::optional<QByteArray>("changed"); });
    clock.advance(Duration(1));
    settle();
    EXPECT_EQ(onDisk()->data(u"library"_s), QByteArray("changed"));
}

TEST_F(SettingsFileStore, syncWritesAtOnceAndTheFileIsTheOwnersOnly)
{
    FileSettingsStore store(path(), clock);
    store.setString(u"k"_s, u"v"_s);
    store.sync();
    EXPECT_EQ(onDisk()->string(u"k"_s), u"v"_s);
    struct stat info { };
    ASSERT_EQ(stat(QFile::encodeName(path()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // The write still pending for the change above finds nothing left to do.
    clock.advance(Duration(1));
    settle();
    EXPECT_EQ(
        QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(u"Veltrane"_s), QStringList {u"Veltrane.conf"_s});
}

TEST_F(SettingsFileStore, aFailedWriteKeepsMemoryIsLoggedOnceToldAndIsRetriedWithTheNextChange)
{
    const SettingsWarnings warnings;
    FileSettingsStore store(path(), clock);
    QObject observer;
    int told = 0;
    store.observeSaving(observer, [&told] { ++told; });
    store.setString(u"a"_s, u"1"_s);
    store.sync();
    // A folder in the file's place: no rename can replace it, whoever runs the test.
    ASSERT_TRUE(QFile::remove(path()));
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"Veltrane.conf"_s));

    store.setString(u"b"_s, u"2"_s);
    EXPECT_TRUE(store.failsToSave());
    // Told on a later turn, not inside the setter.
    EXPECT_EQ(told, 0);
    clock.advance(Duration(1));
    settle();
    store.sync();
    EXPECT_EQ(store.string(u"a"_s), u"1"_s);
    EXPECT_EQ(store.string(u"b"_s), u"2"_s);
    EXPECT_EQ(warnings.since(), 1);
    EXPECT_EQ(told, 1);

    ASSERT_TRUE(QDir(dir.path()).rmdir(u"Veltrane.conf"_s));
    store.setString(u"c"_s, u"3"_s);
    clock.advance(Duration(1));
    settle();
    const auto disk = onDisk();
    EXPECT_EQ(disk->string(u"a"_s), u"1"_s);
    EXPECT_EQ(disk->string(u"b"_s), u"2"_s);
    EXPECT_EQ(disk->string(u"c"_s), u"3"_s);
    EXPECT_EQ(warnings.since(), 1);
    EXPECT_FALSE(store.failsToSave());
    EXPECT_EQ(told, 2);
    EXPECT_EQ(
        QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(u"Veltrane"_s), QStringList {u"Veltrane.conf"_s});
}

// A coalesced write runs on another thread and may report after a write made at once since: what
// failsToSave() says follows the newer write, whichever reports last.
struct LateReport {
    const char *name;
    bool olderFails;
};

void PrintTo(const LateReport &report, std::ostream *out)
{
    *out << report.name;
}

class SettingsFileStoreLateReport : public SettingsFileStore, public ::testing::WithParamInterface<LateReport> {
protected:
    // A folder in the file's place: no rename can replace it, whoever runs the test.
    void blockFile()
    {
        QFile::remove(path());
        ASSERT_TRUE(QDir(dir.path()).mkdir(u"Veltrane.conf"_s));
    }
    void unblockFile() { ASSERT_TRUE(QDir(dir.path()).rmdir(u"Veltrane.conf"_s)); }
};

TEST_P(SettingsFileStoreLateReport, anOlderWriteReportingAfterANewerOneChangesNothing)
{
    const bool olderFails = GetParam().olderFails;
    FileSettingsStore store(path(), clock);
    QObject observer;
    int told = 0;
    store.observeSaving(observer, [&told] { ++told; });
    if (olderFails)
        blockFile();

    // The coalesced write is held on its thread while it builds its data (the write made at once
    // builds it again).
    auto started = std::make_shared<QSemaphore>();
    auto gate = std::make_shared<QSemaphore>();
    auto builds = std::make_shared<std::atomic<int>>(0);
    store.setDataWhenWritten(u"library"_s, [started, gate, builds] {
        if ((*builds)++ == 0) {
            started->release();
            gate->acquire();
        }
        return std::optional<QByteArray>("v1");
    });
    clock.advance(Duration(1));
    drainEvents();
    ASSERT_TRUE(started->tryAcquire(1, 10'000));
    gate->release();
    // It has ended; its outcome waits in the event queue while a change is written at once, with
    // the other outcome.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(10'000));
    if (olderFails)
        unblockFile();
    else
        blockFile();
    store.setString(u"chosen"_s, u"Stage 2"_s);
    EXPECT_EQ(store.failsToSave(), !olderFails);

    drainEvents();
    EXPECT_EQ(store.failsToSave(), !olderFails);
    EXPECT_EQ(told, olderFails ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, SettingsFileStoreLateReport,
    ::testing::Values(LateReport {"olderSuccess", false}, LateReport {"olderFailure", true}),
    [](const ::testing::TestParamInfo<LateReport> &info) { return std::string(info.param.name); });

TEST_F(SettingsFileStore, theIniFileOfEarlierBuildsIsReadAndRewrittenAsJSON)
{
    // Written by the build that kept settings in an ini file.
    writeFile(R"([General]
_=string:empty key
a_002Fb=string:)"_ba
        + "\xc3\xbc\x6e\xc3\xaf \xf0\x9f\x98\x80" + R"(
flag=bool:true
infinite=double:inf
mac.stage.output="string:Stage 2, left"
min=int:-9223372036854775808
negative.zero=double:-0
raw="data:AP8gbm90IFVURi04AA=="
veltrane.library.v1="data:eyJyZWFkaW5ncyI6W10sInNvdXJjZXMiOlt7Im5hbWUiOiJIYWxsLCBtYWluIn1dfQ=="
)"_ba);
    ASSERT_TRUE(QFile::setPermissions(
        path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    const QByteArray library = R"({"readings":[],"sources":[{"name":"Hall, main"}]})";
    const std::vector<std::pair<QString, SettingsValue>> expected {
        {QString(), u"empty key"_s},
        {u"a/b"_s, u"ünï 😀"_s},
        {u"flag"_s, true},
        {u"infinite"_s, std::numeric_limits<double>::infinity()},
        {u"mac.stage.output"_s, u"Stage 2, left"_s},
        {u"min"_s, std::numeric_limits<qint64>::min()},
        {u"negative.zero"_s, -0.0},
        {u"raw"_s, QByteArray("\0\xff not UTF-8", 13)},
        {u"veltrane.library.v1"_s, library},
    };

    FileSettingsStore store(path(), clock);
    for (const auto &[key, value] : expected)
        expectStored(store, key, value);

    // Rewritten without waiting for a change.
    clock.advance(Duration(1));
    settle();
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.startsWith('{')) << text.toStdString();
    // The library stays readable text.
    EXPECT_TRUE(text.contains(R"("name": "Hall, main")")) << text.toStdString();
    EXPECT_EQ(file.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const auto disk = onDisk();
    for (const auto &[key, value] : expected)
        expectStored(*disk, key, value);
}

struct FileText {
    const char *name;
    QByteArray text;
    // What reads back as strings, and the members that cannot be read, with their text.
    std::vector<std::pair<QString, QString>> values;
    std::vector<std::pair<QString, QByteArray>> unreadable;
    // Whether every byte was read, so that the file is rewritten without a copy.
    bool whole;
};

void PrintTo(const FileText &file, std::ostream *out)
{
    *out << file.name;
}

class SettingsFileText : public SettingsFileStore, public ::testing::WithParamInterface<FileText> { };

// A JSON settings file is read member by member: whatever damage it has costs only what it
// touches, and a file not read whole is kept beside itself, once, before its first rewrite.
TEST_P(SettingsFileText, readsWhatCanBeReadAndKeepsTheFileBeforeReplacingIt)
{
    const FileText &file = GetParam();
    writeFile(file.text);
    const SettingsWarnings warnings;
    FileSettingsStore store(path(), clock);
    for (const auto &[key, value] : file.values)
        EXPECT_EQ(store.string(key), value) << key.toStdString();
    for (const auto &[key, text] : file.unreadable) {
        expectMissing(store, key);
        EXPECT_EQ(store.unreadable(key), text) << key.toStdString();
    }
    EXPECT_EQ(store.unreadable(u"absent"_s), std::nullopt);

    store.setString(u"new"_s, u"v"_s);
    store.setString(u"newer"_s, u"w"_s);
    const QString copyPath = path(u"Veltrane.conf.unreadable"_s);
    QFile copy(copyPath);
    EXPECT_EQ(copy.exists(), !file.whole);
    if (!file.whole) {
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), file.text);
    }
    // Opening, then the copy.
    EXPECT_EQ(warnings.since(), file.whole ? 0 : 2);
    const auto disk = onDisk();
    for (const auto &[key, value] : file.values)
        EXPECT_EQ(disk->string(key), value) << key.toStdString();
    EXPECT_EQ(disk->string(u"newer"_s), u"w"_s);
}

const QByteArray goodFile = R"({"a": {"string": "1"}, "b": {"string": "x}\",{["}})";

INSTANTIATE_TEST_SUITE_P(Inputs, SettingsFileText,
    ::testing::Values(FileText {"Whole", goodFile, {{u"a"_s, u"1"_s}, {u"b"_s, u"x}\",{["_s}}, {}, true},
        FileText {"Empty", "{}", {}, {}, true},
        FileText {"ByteOrderMark", "\xEF\xBB\xBF" + goodFile, {{u"a"_s, u"1"_s}, {u"b"_s, u"x}\",{["_s}}, {}, true},
        FileText {
            "ByteBeforeIt", QByteArray(1, '\0') + goodFile, {{u"a"_s, u"1"_s}, {u"b"_s, u"x}\",{["_s}}, {}, false},
        FileText {"ByteAfterIt", goodFile + "}", {{u"a"_s, u"1"_s}, {u"b"_s, u"x}\",{["_s}}, {}, false},
        FileText {"CutInAValue", goodFile.first(goodFile.size() - 4), {{u"a"_s, u"1"_s}},
            {{u"b"_s, QByteArray(R"({"string": "x}\",{)")}}, false},
        FileText {"CutInAKey", R"({"a": {"string": "1"}, "b)", {{u"a"_s, u"1"_s}}, {}, false},
        FileText {"CutAfterAComma", R"({"a": {"string": "1"},)", {{u"a"_s, u"1"_s}}, {}, false},
        FileText {"EntryNotInThisForm", R"({"a": {"string": "1"}, "lib": {"jsn": {"x": [1, {}]}}, "b": {"bool": 1}})",
            {{u"a"_s, u"1"_s}}, {{u"lib"_s, R"({"jsn": {"x": [1, {}]}})"}, {u"b"_s, R"({"bool": 1})"}}, false},
        FileText {"NamedTwice", R"({"a": {"bool": 1}, "a": {"string": "2"}})", {{u"a"_s, u"2"_s}}, {}, false},
        FileText {"NoObject", "garbage", {}, {}, false},
        // The ini form of earlier builds, read entry by entry as well.
        FileText {"IniWhole", "[General]\na=string:1\n", {{u"a"_s, u"1"_s}}, {}, true},
        FileText {"IniDataNotBase64", "[General]\na=string:1\nveltrane.library.v1=data:e30=!\n", {{u"a"_s, u"1"_s}},
            {{u"veltrane.library.v1"_s, "data:e30=!"}}, false},
        FileText {"IniUntagged", "[General]\na=string:1\nb=hello\n", {{u"a"_s, u"1"_s}}, {{u"b"_s, "hello"}}, false},
        FileText {
            "IniUnknownTag", "[General]\na=string:1\nb=float:1\n", {{u"a"_s, u"1"_s}}, {{u"b"_s, "float:1"}}, false},
        FileText {
            "IniIntNotANumber", "[General]\na=string:1\nb=int:12x\n", {{u"a"_s, u"1"_s}}, {{u"b"_s, "int:12x"}}, false},
        FileText {"IniBoolNotABool", "[General]\na=string:1\nb=bool:yes\n", {{u"a"_s, u"1"_s}}, {{u"b"_s, "bool:yes"}},
            false},
        FileText {"IniListNotQuoted", "[General]\na=string:1\nb=string:x, y\n", {{u"a"_s, u"1"_s}},
            {{u"b"_s, "string:x, y"}}, false},
        FileText {"IniKeyNotEncoded", "[General]\na=string:1\nb_00zz=string:2\n", {{u"a"_s, u"1"_s}}, {}, false}),
    [](const ::testing::TestParamInfo<FileText> &info) { return std::string(info.param.name); });

TEST_F(SettingsFileStore, aSecondUnreadableFileIsKeptUnderTheNextFreeName)
{
    writeFile("{\"a\": ");
    ASSERT_TRUE(QFile::copy(path(), path(u"Veltrane.conf.unreadable"_s)));
    FileSettingsStore store(path(), clock);
    store.setString(u"k"_s, u"v"_s);
    QFile copy(path(u"Veltrane.conf.unreadable-2"_s));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), "{\"a\": ");
    EXPECT_EQ(onDisk()->string(u"k"_s), u"v"_s);
}

} // namespace
