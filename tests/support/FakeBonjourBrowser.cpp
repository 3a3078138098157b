/*
 * Simulates Bonjour in memory, so a test decides when services appear and resolutions finish.
 * Browsers register handlers in a State shared with the network object, and publish() and answer()
 * call those handlers directly, before they return. Destroying the returned operation ends its
 * browse or resolution.
 */
#include "tests/support/FakeBonjourBrowser.h"

namespace veltrane::testing {

struct FakeBonjourNetwork::State {
    struct Browse {
        QString type;
        BonjourBrowser::ResultsHandler handler;
    };
    struct Resolution {
        BonjourService service;
        Duration limit;
        BonjourBrowser::ResolutionHandler handler;
        // Turns false once answered or once its operation is destroyed; the entry itself stays, so
        // resolutionsAsked() and limitsAsked() still report it.
        bool running = true;
    };
    // One counter serves both maps, so an id is in at most one of them, and map order is the order
    // of the calls.
    int nextID = 1;
    std::map<int, Browse> browses;
    std::map<int, Resolution> resolutions;
};

namespace {

class FakeOperation final : public BonjourOperation {
public:
    FakeOperation(std::weak_ptr<FakeBonjourNetwork::State> state, int id)
        : m_state(std::move(state))
        , m_id(id)
    {
    }
    ~FakeOperation() override
    {
        // Holds the state weakly, so an operation that outlives the network and its browsers does
        // nothing here. Since ids are unique across the maps, trying both ends just the right
        // entry.
        if (const auto state = m_state.lock()) {
            state->browses.erase(m_id);
            if (const auto found = state->resolutions.find(m_id); found != state->resolutions.end())
                found->second.running = false;
        }
    }

private:
    std::weak_ptr<FakeBonjourNetwork::State> m_state;
    int m_id;
};

class FakeBrowser final : public BonjourBrowser {
public:
    explicit FakeBrowser(std::shared_ptr<FakeBonjourNetwork::State> state)
        : m_state(std::move(state))
    {
    }

    // The second argument is ignored: publish() matches on the type alone.
    std::unique_ptr<BonjourOperation> browse(const QString &type, const QString &, ResultsHandler handler) override
    {
        const int id = m_state->nextID++;
        m_state->browses[id] = {type, std::move(handler)};
        return std::make_unique<FakeOperation>(m_state, id);
    }

    std::unique_ptr<BonjourOperation> resolve(
        const BonjourService &service, Duration limit, ResolutionHandler handler) override
    {
        const int id = m_state->nextID++;
        m_state->resolutions[id] = {service, limit, std::move(handler), true};
        return std::make_unique<FakeOperation>(m_state, id);
    }

private:
    std::shared_ptr<FakeBonjourNetwork::State> m_state;
};

} // namespace

FakeBonjourNetwork::FakeBonjourNetwork()
    : m_state(std::make_shared<State>())
{
}

BonjourBrowserFactory FakeBonjourNetwork::factory() const
{
    // Captures the state rather than the network object, so the factory and its browsers remain
    // usable after that object is gone.
    return [state = m_state]() -> std::unique_ptr<BonjourBrowser> { return std::make_unique<FakeBrowser>(state); };
}

namespace {
// A browse for "_http._tcp" reports its services as "_http._tcp.".
QStringView withoutTrailingDot(QStringView type)
{
    return type.endsWith(u'.') ? type.chopped(1) : type;
}
} // namespace

// Ids are gathered first because a handler may add or erase browses, which would upset a loop over
// the map. A browse started by a handler gets nothing from this call, and one stopped by an
// earlier handler is skipped.
void FakeBonjourNetwork::publish(const QString &type, const QList<BonjourService> &results)
{
    QList<int> ids;
    for (const auto &[id, browse] : m_state->browses)
        if (withoutTrailingDot(browse.type) == withoutTrailingDot(type))
            ids.append(id);
    for (const int id : ids) {
        // Copies: a handler may stop browses, this one included.
        const auto found = m_state->browses.find(id);
        if (found == m_state->browses.end())
            continue;
        const auto handler = found->second.handler;
        handler(results);
    }
}

// Finishes the oldest running resolution of an equal service, so two equal ones take two calls.
// Returns false when none is running.
bool FakeBonjourNetwork::answer(const BonjourService &service, std::optional<BonjourResolution> resolution)
{
    for (auto &[id, each] : m_state->resolutions)
        if (each.running && each.service == service) {
            // Cleared before the handler runs, so a nested answer() cannot finish the same
            // resolution twice.
            each.running = false;
            const auto handler = each.handler;
            handler(std::move(resolution));
            return true;
        }
    return false;
}

namespace {
// One field of every entry of `entries` that `keep` accepts, in the order they were made.
template <typename Entries, typename Field, typename Keep = bool (*)(const typename Entries::mapped_type &)>
auto fieldOf(
    const Entries &entries, Field field, Keep keep = [](const typename Entries::mapped_type &) { return true; })
{
    // The member access yields a const reference type; decay turns it into the plain value type a
    // QList can hold.
    QList<std::decay_t<decltype(entries.begin()->second.*field)>> values;
    for (const auto &[id, entry] : entries)
        if (keep(entry))
            values.append(entry.*field);
    return values;
}
} // namespace

QList<BonjourService> FakeBonjourNetwork::resolutionsAsked() const
{
    return fieldOf(m_state->resolutions, &State::Resolution::service);
}

QList<BonjourService> FakeBonjourNetwork::resolutionsRunning() const
{
    return fieldOf(m_state->resolutions, &State::Resolution::service,
        [](const State::Resolution &resolution) { return resolution.running; });
}

// Lists only browses still active, since stopped ones are erased, with each type spelled as it was
// passed in.
QStringList FakeBonjourNetwork::typesBrowsed() const
{
    return fieldOf(m_state->browses, &State::Browse::type);
}

QList<Duration> FakeBonjourNetwork::limitsAsked() const
{
    // Ended resolutions count too, so each index matches the one in resolutionsAsked().
    return fieldOf(m_state->resolutions, &State::Resolution::limit);
}

} // namespace veltrane::testing
