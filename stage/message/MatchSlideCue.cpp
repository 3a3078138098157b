#include "stage/message/MatchSlideCue.h"

#include "platform/Text.h"

#include <QSet>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace veltrane {

namespace {

using Presentation = ProPresenterCuePresentationResponse::Presentation;
using Group = Presentation::Group;
using Slide = Group::Slide;

// The form in which cue texts compare: trimmed, lower-cased (Unicode default case mapping) and
// in NFC, so canonically equivalent texts become equal strings.
QString cueText(QStringView text)
{
    return trimmedWhitespaceAndNewlines(text).toLower().normalized(QString::NormalizationForm_C);
}

bool isLineBreak(QChar c)
{
    const char16_t unit = c.unicode();
    return (unit >= 0x000A && unit <= 0x000D) || unit == 0x0085 || unit == 0x2028 || unit == 0x2029;
}

// The non-empty lines of a slide's text, in cue form.
QSet<QString> cueLines(QStringView text)
{
    QSet<QString> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isLineBreak(text[i]))
            continue;
        const QString line = cueText(text.sliced(start, i - start));
        if (!line.isEmpty())
            lines.insert(line);
        start = i + 1;
    }
    return lines;
}

// The groups in the order ProPresenter counts the live slide's index: along the current
// arrangement, where a group may come several times, when the presentation lists it; otherwise
// as the groups are listed. An arrangement's group that the presentation lacks has no slides.
QList<const Group *> groupsInShowOrder(const Presentation &presentation)
{
    QList<const Group *> order;
    const auto arrangement = std::find_if(presentation.arrangements.cbegin(), presentation.arrangements.cend(),
        [&](const Presentation::Arrangement &entry) { return entry.id == presentation.currentArrangement; });
    if (arrangement == presentation.arrangements.cend()) {
        for (const Group &group : presentation.groups)
            order.append(&group);
        return order;
    }
    for (const QUuid &id : arrangement->groups) {
        const auto group = std::find_if(presentation.groups.cbegin(), presentation.groups.cend(),
            [&](const Group &entry) { return entry.id == id; });
        if (group != presentation.groups.cend())
            order.append(&*group);
    }
    return order;
}

const Slide *liveSlide(const Presentation &presentation, qint64 index)
{
    if (index < 0)
        return nullptr;
    for (const Group *group : groupsInShowOrder(presentation)) {
        if (index < group->slides.size())
            return &group->slides[index];
        index -= group->slides.size();
    }
    return nullptr;
}

} // namespace

std::optional<SlideCue> classifySlideLabel(QStringView label)
{
    const QString text = cueText(label);
    if (text == u"timer: resi"_s)
        return SlideCue::resi;
    if (text == u"timer: planning center"_s)
        return SlideCue::planningCenter;
    return std::nullopt;
}

std::optional<SlideCue> matchSlideCue(const ProPresenterCuePresentationResponse::Presentation &presentation,
    const ProPresenterSlidePosition &position, QStringView resiTitle, QStringView planningCenterTitle)
{
    // ProPresenter has moved on to another presentation since the position was read.
    if (presentation.id != position.presentationID)
        return std::nullopt;
    const Slide *slide = liveSlide(presentation, position.index);
    if (!slide || !slide->enabled)
        return std::nullopt;

    if (slide->label) {
        if (const auto cue = classifySlideLabel(*slide->label))
            return cue;
    }

    const QString label = cueText(slide->label.value_or(QString()));
    const QString resi = cueText(resiTitle);
    const QString planningCenter = cueText(planningCenterTitle);
    if (!label.isEmpty() && (label == resi || label == planningCenter)) {
        if (resi == planningCenter)
            return std::nullopt; // the same word marks both: ambiguous
        return label == resi ? SlideCue::resi : SlideCue::planningCenter;
    }

    const QSet<QString> lines = cueLines(slide->text.value_or(QString()));
    const bool hasResi = lines.contains(resi);
    const bool hasPlanningCenter = lines.contains(planningCenter);
    if (hasResi == hasPlanningCenter)
        return std::nullopt; // neither, or both (which includes identical titles)
    return hasResi ? SlideCue::resi : SlideCue::planningCenter;
}

} // namespace veltrane
