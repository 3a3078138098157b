#pragma once

#include <QLabel>
#include <QString>

namespace veltrane {

// One line of a name from anywhere: whole when it fits, else cut at the end with "…", so a long
// name never widens its window. text() stays the whole name, which the accessible name always
// carries and the tooltip while the line is cut. Plain text; set it with setName().
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    void setName(const QString &name);
    // Whether the line shows less than the whole name.
    bool isElided() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QRect textArea() const;
    QString shownText() const;
    void updateToolTip();
};

} // namespace veltrane
