#pragma once

#include <QLabel>
#include <QString>

namespace veltrane {

// A URL in one line, cut in the middle when the row is too narrow; the full text is its tool tip.
class MiddleElidedLabel : public QLabel {
public:
    explicit MiddleElidedLabel(QString text);

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QString m_text;
};

} // namespace veltrane
