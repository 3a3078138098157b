/*
 * Watches a field through an event filter that the field itself owns, so callers have nothing to
 * keep or remove.
 */
#include "stage/ui/EditingEnds.h"

#include <QEvent>
#include <QWidget>

namespace veltrane {

namespace {

class EditingEndFilter final : public QObject {
public:
    EditingEndFilter(QWidget &field, std::function<void()> ended)
        : QObject(&field)
        , m_ended(std::move(ended))
    {
        // One closing may bring both events, and so two calls.
        field.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A hidden window's children get a hide event of their own.
        if (event->type() == QEvent::FocusOut || event->type() == QEvent::Hide)
            m_ended();
        // The base returns false, so the field still gets the event.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_ended;
};

} // namespace

void whenEditingEnds(QWidget &field, std::function<void()> ended)
{
    new EditingEndFilter(field, std::move(ended));
}

} // namespace veltrane
