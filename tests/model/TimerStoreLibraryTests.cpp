/*
 * Checks what a timer store loads from its stored library, what it writes back, and what it keeps
 * of a library it could not use. Loading happens when the store is made, so a test first puts its
 * bytes under the library key or into a settings file, then makes the store, saves, and reads the
 * settings again. The first tests work on the fixture's `defaults`; the later ones open the same
 * path twice with a FileSettingsStore, which shows that the data went through the file and not
 * through memory.
 */
#include "tests/support/RunCoroutine.h"
#include "tests/support/TimerStoreFixture.h"

#include "platform/FileSettingsStore.h"
#include "tests/support/MessageCatcher.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>

using namespace Qt::Literals::StringLiterals;

namespace veltrane::testing {
namespace {

using TimerStoreLibrary = TimerStoreFixture;

// A usable library document padded with trailing white space to exactly `size` bytes.
QByteArray paddedLibrary(const SavedTimers &library, qsizetype size)
{
    // Trailing white space does not change what JSON means, so size is all that sets the padded
    // document apart. `size` must not be below the length of the plain text, or nothing is added
    // and the result is longer than asked.
    QByteArray data = json::write(library.toJSON());
    data.append(QByteArray(size - data.size(), ' '));
    return data;
}

TEST_F(TimerStoreLibrary, ALibraryJustUnderTheSizeLimitIsLoadedAndOneAtTheLimitIsNot)
{
    SavedTimers library;
    library.sources = {proPresenter()};
    // The limit itself is already too much: 7'999'999 bytes load and 8'000'000 do not, with the
    // same library in both.
    defaults.setData(TimerStore::libraryKey, paddedLibrary(library, 7'999'999));
    makeStore();
    EXPECT_EQ(store->saved().sources.size(), 1);

    defaults.setData(TimerStore::libraryKey, paddedLibrary(library, 8'000'000));
    makeStore();
    EXPECT_TRUE(store->saved().sources.isEmpty());
}

// One value found under the library key at start. `bytes` builds it from a source, and
// std::nullopt leaves the key unset; `loaded` shows in the test as one source or none.
struct StoredValue {
    const char *name;
    std::function<std::optional<QByteArray>(const SharedTimerSource &)> bytes;
    bool loaded;
};

class TimerStoreStoredLibrary : public TimerStoreFixture, public ::testing::WithParamInterface<StoredValue> { };

// An unusable stored library is not loaded, but its bytes survive the first save that replaces it.
TEST_P(TimerStoreStoredLibrary, UnusableValueIsBackedUpBeforeTheFirstSaveReplacesIt)
{
    const auto source = proPresenter();
    const std::optional<QByteArray> original = GetParam().bytes(source);
    if (original)
        defaults.setData(TimerStore::libraryKey, *original);
    makeStore();
    EXPECT_EQ(store->saved().sources.size(), GetParam().loaded ? 1 : 0);
    // Loading alone writes nothing.
    EXPECT_EQ(defaults.data(TimerStore::libraryKey), original);
    EXPECT_FALSE(defaults.data(TimerStore::libraryBackupKey));

    // Activation saves the library and so serves as the first save.
    store->setActive(true);
    // With no bytes stored there is nothing to back up, so the missing case expects no backup
    // although nothing loaded.
    const bool unusable = original && !GetParam().loaded;
    EXPECT_EQ(defaults.data(TimerStore::libraryBackupKey), unusable ? original : std::nullopt);
    EXPECT_EQ(storedLibrary().sources.size(), GetParam().loaded ? 1 : 0);

    // Backed up once: later saves leave the backup key alone.
    defaults.remove(TimerStore::libraryBackupKey);
    // With the backup key removed, a second backup would show up as the key coming back.
    store->saveLibrary();
    EXPECT_FALSE(defaults.data(TimerStore::libraryBackupKey));
}

SavedTimers libraryOf(const SharedTimerSource &source)
{
    SavedTimers library;
    library.sources = {source};
    return library;
}

// Each unusable case fails for its own reason. `missingReadingsKey` shows that an absent list
// makes the whole library unusable instead of counting as empty.
INSTANTIATE_TEST_SUITE_P(TimerStore, TimerStoreStoredLibrary,
    ::testing::Values(StoredValue {"missing", [](const auto &) { return std::optional<QByteArray>(); }, false},
        StoredValue {"usable", [](const auto &s) { return std::optional(json::write(libraryOf(s).toJSON())); }, true},
        StoredValue {
            "tooLarge", [](const auto &s) { return std::optional(paddedLibrary(libraryOf(s), 8'000'000)); }, false},
        StoredValue {"undecodable",
            [](const auto &s) {
                QByteArray data = json::write(libraryOf(s).toJSON());
                data.chop(1);
                return std::optional(data);
            },
            false},
        StoredValue {"missingReadingsKey",
            [](const auto &) { return std::optional(QByteArray(R"({"sources":[],"names":{},"preferences":{}})")); },
            false},
        StoredValue {"invalid",
            [](const auto &s) {
                SavedTimers library = libraryOf(s);
                library.favorites = {QString()};
                return std::optional(json::write(library.toJSON()));
            },
            false}),
    [](const auto &info) { return std::string(info.param.name); });

// Of 1100 readings the last 100 are favorites. The stored copy starts with these, T1000 to T1099,
// and fills the other 1024 - 100 = 924 places with T0 to T923 in their old order, so T924 to T999
// are left out. The store in memory goes on with all 1100.
TEST_F(TimerStoreLibrary, StoredCopyKeepsProtectedReadingsFirstAndAtMost1024)
{
    const auto source = proPresenter();
    SavedTimers library;
    library.sources = {source};
    for (int i = 0; i < 1100; ++i)
        library.readings.append(reading(source, u"T%1"_s.arg(i)));
    for (int i = 1000; i < 1100; ++i)
        library.favorites.append(library.readings.at(i).id());
    seedLibrary(library);
    makeStore();

    store->saveLibrary();
    const SavedTimers stored = storedLibrary();
    ASSERT_EQ(stored.readings.size(), 1024);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(stored.readings.at(i).timerID, u"T%1"_s.arg(1000 + i));
    for (int i = 0; i < 924; ++i)
        EXPECT_EQ(stored.readings.at(100 + i).timerID, u"T%1"_s.arg(i));
    EXPECT_EQ(store->saved().readings.size(), 1100);
}

// Of the last five readings, T1025 to T1029, three are protected: the pinned one, the one with a
// shown preference and the selected one. They come first, and T0 following at index 3 shows that
// T1027 and T1029 got no such place.
TEST_F(TimerStoreLibrary, PinsShownPreferencesAndTheSelectionAreProtectedToo)
{
    const auto source = proPresenter();
    SavedTimers library;
    library.sources = {source};
    for (int i = 0; i < 1030; ++i)
        library.readings.append(reading(source, u"T%1"_s.arg(i)));
    library.widgetPins = {library.readings.at(1025).id()};
    WatchTimerPreference shown;
    shown.show = true;
    library.preferences.insert(library.readings.at(1026).id(), shown);
    library.preferences.insert(library.readings.at(1027).id(), WatchTimerPreference());
    library.selected = library.readings.at(1028).id();
    // Ids match exactly: the source's UUID in lower case names no reading.
    const QString id = library.readings.at(1029).id();
    library.favorites = {id.left(36).toLower() + id.mid(36)};
    seedLibrary(library);
    makeStore();

    store->saveLibrary();
    const SavedTimers stored = storedLibrary();
    ASSERT_EQ(stored.readings.size(), 1024);
    EXPECT_EQ(stored.readings.at(0).timerID, u"T1025"_s);
    EXPECT_EQ(stored.readings.at(1).timerID, u"T1026"_s);
    EXPECT_EQ(stored.readings.at(2).timerID, u"T1028"_s);
    EXPECT_EQ(stored.readings.at(3).timerID, u"T0"_s);
}

TEST_F(TimerStoreLibrary, ALibrarySavedByOneStoreIsLoadedByTheNextFromTheSameFile)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(u"Veltrane.conf"_s);
    const auto source = proPresenter();
    const auto other = makeSource(SharedTimerProvider::ontime, u"192.168.77.6"_s, u"Hall"_s);
    {
        FileSettingsStore file(path, clock);
        const auto owned = newStore(file);
        TimerStore &first = *owned;
        EXPECT_EQ(
            runCoroutine(first.saveSource(sourceForm(SharedTimerProvider::proPresenter, u"192.168.77.5"_s))).isNull(),
            false);
        runCoroutine(first.saveSource(sourceForm(SharedTimerProvider::ontime, u"192.168.77.6"_s, u"Hall"_s)));
        first.setActive(true);
        const QUuid id = first.saved().sources.first().id;
        current(id)->deliver({reading(first.saved().sources.first(), u"A"_s)});
        EXPECT_EQ(first.connections().value(id), SourceConnection::live);
        // Deactivation saves the library, so reading A does not have to wait for the clock to
        // move.
        first.setActive(false);
    }
    drainEvents();

    FileSettingsStore reopened(path, clock);
    const auto owned = newStore(reopened);
    TimerStore &second = *owned;
    ASSERT_EQ(second.saved().sources.size(), 2);
    EXPECT_EQ(second.saved().sources.at(0).endpoint.absoluteString(), u"http://192.168.77.5:1025"_s);
    EXPECT_EQ(second.saved().sources.at(1).name, u"Hall"_s);
    ASSERT_EQ(second.saved().readings.size(), 1);
    EXPECT_EQ(second.saved().readings.first().timerID, u"A"_s);
    // Connection states are not part of what is loaded: the first source was live in the first
    // store, yet both start as stale here.
    for (const SharedTimerSource &s : second.saved().sources)
        EXPECT_EQ(second.connections().value(s.id), SourceConnection::stale);
    EXPECT_FALSE(reopened.data(TimerStore::libraryBackupKey));
}

// Batches of readings are written together within a second, built from the library as it is
// then: the very text the library gives, and what a save at once writes.
TEST_F(TimerStoreLibrary, ReadingsReachTheFileWithinASecondAsTheLibrarysOwnText)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(u"Veltrane.conf"_s);
    // Reads a copy, so that the answer comes from the bytes on disk and not from what `file` holds
    // in memory, and the file under test is not opened a second time.
    const auto onDisk = [&] {
        const QString copy = folder.filePath(u"copy.conf"_s);
        // QFile::copy does not overwrite, so the copy of an earlier call has to go first.
        QFile::remove(copy);
        EXPECT_TRUE(QFile::copy(path, copy));
        return FileSettingsStore(copy, clock).data(TimerStore::libraryKey);
    };
    FileSettingsStore file(path, clock);
    const auto owned = newStore(file);
    TimerStore &store = *owned;
    runCoroutine(store.saveSource(sourceForm(SharedTimerProvider::proPresenter, u"192.168.77.5"_s)));
    store.setActive(true);
    const SharedTimerSource source = store.saved().sources.first();
    current(source.id)->deliver({reading(source, u"A"_s)});
    clock.advance(Duration(0.5));
    // This batch comes 0.5 s after the first and shares its write at 1 s. The file must then show
    // A at 30 and also B, which a text built at the first batch would lack.
    current(source.id)->deliver({reading(source, u"A"_s, 30), reading(source, u"B"_s)});
    clock.advance(Duration(0.5));
    // Moving the test clock only sets the write going; a pool thread does it in real time, and the
    // drain then handles the events it leaves.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(10'000));
    drainEvents();

    const QByteArray expected = json::write(store.saved().toJSON());
    EXPECT_EQ(onDisk(), expected);
    EXPECT_EQ(file.data(TimerStore::libraryKey), expected);
    store.saveLibrary();
    EXPECT_EQ(onDisk(), expected);
    store.setActive(false);
}

// The user's changes are on disk when the call that made them returns: a crash a moment later
// loses none of them.
TEST_F(TimerStoreLibrary, ASourceAddedJustBeforeTheProgramIsKilledIsThereAtTheNextStart)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(u"Veltrane.conf"_s);
    QProcess peer;
    peer.start(QStringLiteral(VELTRANE_KILLED_AFTER_SAVING_PEER_PATH), {path});
    ASSERT_TRUE(peer.waitForReadyRead(30'000)) << peer.errorString().toStdString();
    // The line is the peer's sign that its save call has returned, and nothing is waited for
    // between it and the kill.
    EXPECT_EQ(peer.readLine(), "saved\n");
    peer.kill();
    ASSERT_TRUE(peer.waitForFinished(30'000));
    // CrashExit shows that the kill ended the peer; after a normal exit the source could have been
    // written during shutdown.
    EXPECT_EQ(peer.exitStatus(), QProcess::CrashExit);

    FileSettingsStore reopened(path, clock);
    const auto owned = newStore(reopened);
    ASSERT_EQ(owned->saved().sources.size(), 1);
    EXPECT_EQ(owned->saved().sources.first().name, u"Hall"_s);
}

// One way to spoil a good settings file and what must follow. `loaded` and `kept` are independent:
// a stray byte after the object leaves the library readable but is itself unread, so both are
// true, while a byte order mark needs no copy.
struct DamagedFile {
    const char *name;
    // The settings file as a store wrote it, with one saved source, made into what is on disk.
    std::function<QByteArray(const QByteArray &)> damage;
    // Whether the library still loads from it.
    bool loaded;
    // Whether any byte of it went unread, so that its first rewrite must keep it.
    bool kept;
    // What the backup of a library that did not load holds.
    QByteArray backedUp = "192.168.77.5";
};

class TimerStoreDamagedFile : public TimerStoreFixture, public ::testing::WithParamInterface<DamagedFile> { };

// A settings file the program cannot read whole costs nothing: what can be read loads, the
// library it could not read is backed up by the first save, and the file's bytes are kept
// beside it (and logged) before anything replaces it.
TEST_P(TimerStoreDamagedFile, NothingIsLostWhenTheUserNextChangesSomething)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(u"Veltrane.conf"_s);
    {
        FileSettingsStore file(path, clock);
        file.setString(u"mac.stage.output"_s, u"Stage 2"_s);
        runCoroutine(
            newStore(file)->saveSource(sourceForm(SharedTimerProvider::proPresenter, u"192.168.77.5"_s, u"Hall"_s)));
    }
    drainEvents();
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray damaged = GetParam().damage(written.readAll());
    written.close();
    // Truncating matters for shorter results such as CutShort, whose old tail would otherwise stay
    // in the file.
    ASSERT_TRUE(written.open(QIODevice::WriteOnly | QIODevice::Truncate));
    written.write(damaged);
    written.close();

    // Must exist before the damaged file is opened, or a message logged while reading would be
    // missed.
    const MessageCatcher messages;
    {
        FileSettingsStore file(path, clock);
        EXPECT_EQ(file.string(u"mac.stage.output"_s), u"Stage 2"_s);
        const auto owned = newStore(file);
        EXPECT_EQ(owned->saved().sources.size(), GetParam().loaded ? 1 : 0);
        runCoroutine(owned->saveSource(sourceForm(SharedTimerProvider::ontime, u"192.168.77.6"_s)));
    }
    drainEvents();

    FileSettingsStore reopened(path, clock);
    const auto owned = newStore(reopened);
    EXPECT_EQ(owned->saved().sources.size(), GetParam().loaded ? 2 : 1);
    EXPECT_EQ(reopened.string(u"mac.stage.output"_s), u"Stage 2"_s);
    const std::optional<QByteArray> backup = reopened.data(TimerStore::libraryBackupKey);
    if (GetParam().loaded) {
        EXPECT_FALSE(backup);
    } else {
        ASSERT_TRUE(backup);
        EXPECT_TRUE(backup->contains(GetParam().backedUp)) << backup->toStdString();
    }

    const QString copyPath = path + u".unreadable"_s;
    QFile copy(copyPath);
    EXPECT_EQ(copy.exists(), GetParam().kept);
    if (GetParam().kept) {
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), damaged);
        EXPECT_EQ(messages.messages().filter(copyPath).size(), 1) << messages.messages().join(u'\n').toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, TimerStoreDamagedFile,
    ::testing::Values(
        DamagedFile {"ByteOrderMark", [](const QByteArray &file) { return "\xEF\xBB\xBF" + file; }, true, false},
        DamagedFile {"ByteBeforeTheObject", [](const QByteArray &file) { return "x" + file; }, true, true},
        DamagedFile {"StrayByteAfter", [](const QByteArray &file) { return file + "}"; }, true, true},
        // The library is the file's last member.
        DamagedFile {"CutShort", [](const QByteArray &file) { return file.first(file.size() - 20); }, false, true},
        DamagedFile {"DamagedLibraryEntry",
            [](const QByteArray &file) {
                // The renamed key leaves the file valid JSON but spoils the library entry. The
                // search text must match the spacing the store writes; if it did not, nothing
                // would be replaced and the library would still load.
                QByteArray edited = file;
                return edited.replace(R"("json": {)", R"("jsn": {)");
            },
            false, true},
        // The ini form of earlier builds, with a library entry that does not decode.
        DamagedFile {"IniLibraryEntryNotDecodable",
            [](const QByteArray &) {
                // The file the store wrote is ignored here and the ini text takes its place. It
                // holds no host, so the backup is searched for the entry's raw text instead.
                return QByteArray("[General]\nmac.stage.output=\"string:Stage 2\"\nveltrane.library.v1=data:e30=!\n");
            },
            false, true, "data:e30=!"}),
    [](const ::testing::TestParamInfo<DamagedFile> &info) { return std::string(info.param.name); });

} // namespace
} // namespace veltrane::testing
