#include "VeltraneMac/ui/MacLook.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QIconEngine>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolButton>
#include <QVariant>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

namespace veltrane::look {

namespace {
struct SymbolEntry {
    Symbol symbol;
    const char *name;
    // The freedesktop icon name closest to it, or none.
    const char *themeName;
};

constexpr std::array symbols {
    SymbolEntry {Symbol::checkmarkCircleFill, "checkmark.circle.fill", "emblem-ok"},
    SymbolEntry {Symbol::circle, "circle", nullptr},
    SymbolEntry {Symbol::ellipsisCircle, "ellipsis.circle", "view-more"},
    SymbolEntry {Symbol::pauseFill, "pause.fill", "media-playback-pause"},
    SymbolEntry {Symbol::playFill, "play.fill", "media-playback-start"},
    SymbolEntry {Symbol::arrowCounterclockwise, "arrow.counterclockwise", "view-refresh"},
    SymbolEntry {Symbol::arrowUpLeftAndArrowDownRight, "arrow.up.left.and.arrow.down.right", "view-fullscreen"},
    SymbolEntry {Symbol::dotRadiowavesLeftAndRight, "dot.radiowaves.left.and.right", "network-wireless"},
    SymbolEntry {Symbol::plus, "plus", "list-add"},
    SymbolEntry {Symbol::timer, "timer", nullptr},
    SymbolEntry {Symbol::checkmarkShield, "checkmark.shield", nullptr},
};

const SymbolEntry &entry(Symbol symbol)
{
    return symbols.at(static_cast<size_t>(symbol));
}

// Points added to the application font's size, and the weight.
struct StyleEntry {
    qreal pointsAdded;
    QFont::Weight weight;
};

StyleEntry style(TextStyle textStyle)
{
    switch (textStyle) {
    case TextStyle::largeTitle:
        return {13, QFont::Bold};
    case TextStyle::headline:
        return {2, QFont::DemiBold};
    case TextStyle::body:
        return {0, QFont::Normal};
    case TextStyle::callout:
        return {-0.5, QFont::Normal};
    case TextStyle::caption:
        return {-1.5, QFont::Normal};
    }
    return {0, QFont::Normal};
}
} // namespace

QString symbolName(Symbol symbol)
{
    return QString::fromLatin1(entry(symbol).name);
}

namespace {
QIcon makeIcon(Symbol symbol)
{
    const SymbolEntry &found = entry(symbol);
    const QIcon bundled(QStringLiteral(":/symbols/%1.svg").arg(QLatin1String(found.name)));
    return found.themeName ? QIcon::fromTheme(QString::fromLatin1(found.themeName), bundled) : bundled;
}

// The icons made so far, one per symbol, shared by every view. It lives as long as the
// application object, so no icon outlives the GUI it was made for.
class IconCache : public QObject {
public:
    using QObject::QObject;
    std::array<std::optional<QIcon>, symbols.size()> icons;
};
} // namespace

QIcon icon(Symbol symbol)
{
    static QPointer<IconCache> cache;
    if (!cache && QCoreApplication::instance())
        cache = new IconCache(QCoreApplication::instance());
    if (!cache)
        return makeIcon(symbol);
    std::optional<QIcon> &held = cache->icons.at(static_cast<size_t>(symbol));
    if (!held)
        held = makeIcon(symbol);
    return *held;
}

void setSymbol(QAbstractButton &button, Symbol symbol)
{
    button.setIcon(icon(symbol));
    button.setProperty("symbol", symbolName(symbol));
}

void setSymbol(QLabel &label, Symbol symbol)
{
    const int size = QFontMetrics(label.font()).height();
    label.setPixmap(icon(symbol).pixmap(size, size));
    label.setProperty("symbol", symbolName(symbol));
}

QFont font(TextStyle textStyle)
{
    const StyleEntry chosen = style(textStyle);
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() + chosen.pointsAdded);
    font.setWeight(chosen.weight);
    return font;
}

void setTextStyle(QWidget &widget, TextStyle textStyle, bool secondary)
{
    widget.setFont(font(textStyle));
    if (secondary)
        widget.setForegroundRole(QPalette::PlaceholderText);
}

void setOrange(QWidget &widget)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, QColor(255, 149, 0));
    palette.setColor(QPalette::Text, QColor(255, 149, 0));
    widget.setPalette(palette);
}

QPalette darkPalette()
{
    const QColor window(30, 30, 30);
    const QColor base(40, 40, 40);
    const QColor text(235, 235, 235);
    // Derives the shades (light, mid, dark, shadow) and the disabled group from the two.
    QPalette palette(QColor(55, 55, 55), window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Highlight, QColor(0, 102, 204));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(80, 160, 255));
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(120, 120, 120));
    return palette;
}

namespace {
// An icon read from its files the first time it is drawn or measured. The menu bar asks for its
// overflow button's icon as it is made, before the first window shows, and reading that picture
// loads every image format plugin; the button shows only when the menu bar overflows.
class IconOnFirstUse : public QIconEngine {
public:
    explicit IconOnFirstUse(std::function<QIcon()> make)
        : m_make(std::move(make))
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    bool isNull() override { return icon().isNull(); }
    QIconEngine *clone() const override { return new IconOnFirstUse(*this); }

private:
    const QIcon &icon()
    {
        if (!m_icon)
            m_icon = m_make();
        return *m_icon;
    }

    std::function<QIcon()> m_make;
    std::optional<QIcon> m_icon;
};

const char *const noMenuArrow = "veltraneNoMenuArrow";

// Fusion with a focus ring that shows on the dark palette: its own is a faint, mostly transparent
// tint of the highlight, which the dark window swallows (check boxes, radio buttons, items).
class FocusRingStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    QIcon standardIcon(StandardPixmap icon, const QStyleOption *option, const QWidget *widget) const override
    {
        if (icon != SP_ToolBarHorizontalExtensionButton && icon != SP_ToolBarVerticalExtensionButton)
            return QProxyStyle::standardIcon(icon, option, widget);
        // Only the kind of icon is kept: the option and the widget may be gone when it is drawn.
        return QIcon(new IconOnFirstUse([style = QPointer<const FocusRingStyle>(this), icon] {
            return style ? style->QProxyStyle::standardIcon(icon) : QIcon();
        }));
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
        const QWidget *widget) const override
    {
        const auto *const button = qstyleoption_cast<const QStyleOptionToolButton *>(option);
        if (control == CC_ToolButton && button && widget && widget->property(noMenuArrow).toBool()) {
            QStyleOptionToolButton plain(*button);
            plain.features &= ~QStyleOptionToolButton::HasMenu;
            QProxyStyle::drawComplexControl(control, &plain, painter, widget);
            return;
        }
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }

    void drawPrimitive(
        PrimitiveElement element, const QStyleOption *option, QPainter *painter, const QWidget *widget) const override
    {
        if (element != PE_FrameFocusRect) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        // As Fusion: only after the keyboard moved the focus.
        if (!(option->state & State_KeyboardFocusChange))
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(focusRing, 1.5));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.75, 0.75, -0.75, -0.75), 3, 3);
        painter->restore();
    }

private:
    const QColor focusRing {120, 180, 255};
};
} // namespace

void useDarkAppearance()
{
    if (QStyle *const fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(new FocusRingStyle(fusion));
    QApplication::setPalette(darkPalette());
    // A desktop's own file or colour dialog would draw in its own colours.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
}

// A property the window's style reads, where a style sheet would give each button a style of its
// own to build and parse: many lists make one per item.
void hideMenuArrow(QToolButton &button)
{
    button.setProperty(noMenuArrow, true);
}

void setProminent(QPushButton &button)
{
    // A style sheet reads no palette, so the colours are fixed; the border keeps its width when
    // focused, so the text does not move.
    button.setStyleSheet(QStringLiteral(
        "QPushButton { background-color: rgb(0, 102, 204); color: white; border: 2px solid rgb(0, 102, 204);"
        " border-radius: 6px; padding: 3px 12px; }"
        "QPushButton:focus { border-color: white; }"
        "QPushButton:disabled { background-color: rgba(0, 102, 204, 90); border-color: transparent;"
        " color: rgba(255, 255, 255, 140); }"));
}

} // namespace veltrane::look
