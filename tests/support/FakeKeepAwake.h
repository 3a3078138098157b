#pragma once

#include "platform/KeepAwake.h"

#include <QStringList>

namespace veltrane::testing {

// Records every begin (with its reason) and end, and holds like the real one.
class FakeKeepAwake final : public KeepAwake {
public:
    void begin(const QString &reason) override
    {
        if (m_held)
            return;
        m_held = true;
        begins.append(reason);
    }
    void end() override
    {
        if (!m_held)
            return;
        m_held = false;
        ++ends;
    }
    bool isHeld() const override { return m_held; }

    QStringList begins;
    int ends = 0;

private:
    bool m_held = false;
};

} // namespace veltrane::testing
