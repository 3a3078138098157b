#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <variant>

namespace veltrane {

// One stored setting. The type it was written as is kept with it, so reading it as another type
// finds nothing, as the platform's user defaults do for a mismatched type.
using SettingsValue = std::variant<QByteArray, QString, bool, qint64, double>;

// The user defaults: small typed values under dotted keys ("veltrane.library.v1",
// "mac.stage.output"). Any text is a valid key and is never rewritten ("a/b", "a\\b" and "A" are
// all distinct keys). A read gives nullopt when the key is missing or holds another type.
//
// A change is on lasting storage when the call that made it returns, so that a crash a moment
// after the user added a source costs nothing. What the program learns on its own and keeps
// learning (readings), and each step of an edit still in progress (a key typed in a field, a
// slider dragged), passes `SettingsSave::coalesced`: it is saved with the changes that follow it
// within a short time, off the caller's thread; whoever makes an edit calls sync() when it ends.
// Main thread only.
enum class SettingsSave {
    atOnce,
    coalesced,
};

class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    SettingsStore(const SettingsStore &) = delete;
    SettingsStore &operator=(const SettingsStore &) = delete;

    std::optional<QByteArray> data(const QString &key) const { return typed<QByteArray>(key); }
    void setData(const QString &key, const QByteArray &value, SettingsSave save = SettingsSave::atOnce)
    {
        set<QByteArray>(key, value, save);
    }

    // Data that changes often and costs to build (the saved library), passed as the means to build
    // it from a snapshot of its own: saved as SettingsSave::coalesced, and built only when it is
    // read or written, so that changes that follow one another are built once. `make` may run on
    // another thread and more than once; nullopt leaves the data stored before in place.
    using DataMaker = std::function<std::optional<QByteArray>()>;
    virtual void setDataWhenWritten(const QString &key, DataMaker make)
    {
        if (std::optional<QByteArray> data = make())
            setData(key, *data, SettingsSave::coalesced);
    }

    std::optional<QString> string(const QString &key) const { return typed<QString>(key); }
    void setString(const QString &key, const QString &value, SettingsSave save = SettingsSave::atOnce)
    {
        set<QString>(key, value, save);
    }

    std::optional<bool> boolean(const QString &key) const { return typed<bool>(key); }
    void setBoolean(const QString &key, bool value, SettingsSave save = SettingsSave::atOnce)
    {
        set<bool>(key, value, save);
    }

    std::optional<qint64> integer(const QString &key) const { return typed<qint64>(key); }
    void setInteger(const QString &key, qint64 value, SettingsSave save = SettingsSave::atOnce)
    {
        set<qint64>(key, value, save);
    }

    std::optional<double> number(const QString &key) const { return typed<double>(key); }
    void setNumber(const QString &key, double value, SettingsSave save = SettingsSave::atOnce)
    {
        set<double>(key, value, save);
    }

    virtual void remove(const QString &key) = 0;
    // Saves what has changed to lasting storage now (the application calls it when it quits);
    // otherwise a store saves on its own schedule. A store kept only in memory has nothing to do.
    virtual void sync() { }
    // True when the key holds a readable value of any type.
    bool contains(const QString &key) const { return value(key).has_value(); }
    // The stored text of an entry that lasting storage holds under `key` but that could not be
    // read (damaged, or cut short), so that an owner can keep it instead of taking it for absent.
    virtual std::optional<QByteArray> unreadable(const QString &key) const
    {
        Q_UNUSED(key);
        return std::nullopt;
    }
    // True while changes do not reach lasting storage (the newest write that has reported failed;
    // an older write reporting after it changes nothing): they live in memory only until a later
    // write succeeds. A store kept only in memory never fails.
    virtual bool failsToSave() const { return false; }
    // Calls `changed` on a later turn of the event loop whenever failsToSave() changes, for as long
    // as `context` lives.
    void observeSaving(QObject &context, std::function<void()> changed);

protected:
    SettingsStore() = default;

    // Tells the observers that failsToSave() changed.
    void savingChanged();

    virtual std::optional<SettingsValue> value(const QString &key) const = 0;
    virtual void setValue(const QString &key, SettingsValue value, SettingsSave save) = 0;

private:
    QList<std::pair<QPointer<QObject>, std::function<void()>>> m_savingObservers;

    template <typename T> std::optional<T> typed(const QString &key) const
    {
        const std::optional<SettingsValue> stored = value(key);
        if (const T *typedValue = stored ? std::get_if<T>(&*stored) : nullptr)
            return *typedValue;
        return std::nullopt;
    }

    template <typename T> void set(const QString &key, const T &v, SettingsSave save)
    {
        setValue(key, SettingsValue(std::in_place_type<T>, v), save);
    }
};

} // namespace veltrane
