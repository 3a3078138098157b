#pragma once

#include <QObject>

#include <memory>
#include <utility>

namespace veltrane {

// The object that does a window's work (a form with its checks, loads and sign-ins), owned by the
// window and gone before any of its widgets. A child object would be deleted by ~QWidget, after
// the window's own destructor has run but while its connections still live, so the work it
// cancels on the way out would call back into a half-destroyed window. This one cuts every signal
// of the work first (only its window listens to it), then destroys it: cancelled work reaches
// nobody. Make it the window's last member, so it goes before the members the window declared
// earlier. Main thread only.
template <typename Work> class ViewWork {
public:
    explicit ViewWork(std::unique_ptr<Work> work)
        : m_work(std::move(work))
    {
    }
    ViewWork(const ViewWork &) = delete;
    ViewWork &operator=(const ViewWork &) = delete;

    ~ViewWork()
    {
        QObject::disconnect(m_work.get(), nullptr, nullptr, nullptr);
        m_work.reset();
    }

    Work *get() const { return m_work.get(); }
    Work &operator*() const { return *m_work; }
    Work *operator->() const { return m_work.get(); }

private:
    std::unique_ptr<Work> m_work;
};

} // namespace veltrane
