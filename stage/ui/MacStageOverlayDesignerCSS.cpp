// The custom CSS section: its hint, the editor and the button that clears it.
#include "stage/ui/MacStageOverlayDesigner.h"

#include "stage/StageOverlayDesignerModel.h"
#include "stage/ui/EditingEnds.h"
#include "stage/ui/OverlayDesignerLabels.h"

#include <QBoxLayout>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace veltrane {

using namespace overlayDesignerLabels;
using Names = MacStageOverlayDesigner::Names;

QWidget *MacStageOverlayDesigner::customCSSSection()
{
    auto *const section = new QWidget();
    section->setObjectName(Names::customCSSSection);
    auto *const layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    QLabel *const hint = makeNote(cssHintText, Names::cssHint, TextStyle::caption);
    hint->setContentsMargins(0, 6, 0, 0);
    layout->addWidget(hint);

    m_css = new QPlainTextEdit();
    m_css->setObjectName(Names::css);
    m_css->setAccessibleName(QStringLiteral("Overlay CSS"));
    m_css->setMinimumHeight(100);
    m_css->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // One save per keystroke, written with the keys that follow and at once when the editor loses
    // the keyboard or goes out of sight; refresh() writes the model's text back only when it
    // differs.
    connect(m_css, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_css->toPlainText();
        if (text != m_model.stageOverlayStyle().customCSS)
            edit([&text](StageOverlayStyle &style) { style.customCSS = text; }, SettingsSave::coalesced);
    });
    whenEditingEnds(*m_css, [&model = m_model] { model.saveEdits(); });
    layout->addWidget(m_css);

    m_clearCSS = new QPushButton(QStringLiteral("Clear CSS"));
    m_clearCSS->setObjectName(Names::clearCSS);
    connect(m_clearCSS, &QPushButton::clicked, this,
        [this] { edit([](StageOverlayStyle &style) { style.customCSS.clear(); }); });
    layout->addWidget(m_clearCSS, 0, Qt::AlignLeft);
    return section;
}

} // namespace veltrane
