/*
 * Defines each object name once, so the code that names a control and the code that looks it up
 * can share a constant and cannot drift apart by a typing slip. The constants are inline, so every
 * source file that includes this header refers to the same string objects. The values differ from
 * one another, which a lookup by name relies on, because `findChild()` returns a single match. A
 * new name has to keep to that.
 */
#pragma once

#include <QString>

// The object names of the detail pane's, the stage output panel's and the timer editors'
// controls, by which tests and tools find them.
namespace veltrane::detailPaneNames {

// The detail pane.
inline const QString pane = QStringLiteral("detailPane");
// The value is not always the constant's own name: this one is "detailTitle". Anything that looks
// a control up by its text needs the value, not the identifier.
inline const QString title = QStringLiteral("detailTitle");
inline const QString timerOptions = QStringLiteral("timerOptions");
inline const QString editTimer = QStringLiteral("editTimer");
inline const QString removeTimer = QStringLiteral("removeTimer");
inline const QString sourceOptions = QStringLiteral("sourceOptions");
inline const QString fullScreen = QStringLiteral("fullScreen");
// The three error names are separate, so a lookup can tell which of the errors it has found.
inline const QString stageSwitchError = QStringLiteral("stageSwitchError");
inline const QString continuityError = QStringLiteral("continuityError");
inline const QString managementError = QStringLiteral("managementError");
inline const QString caption = QStringLiteral("stageCaption");

// The preview card.
inline const QString previewCard = QStringLiteral("previewCard");
inline const QString previewName = QStringLiteral("previewName");
// Written with hyphens, unlike its neighbours; a lookup has to match it exactly, as object names
// are compared as whole strings.
inline const QString previewClock = QStringLiteral("stage-countdown-preview");
inline const QString previewDetail = QStringLiteral("previewDetail");
inline const QString builtInControls = QStringLiteral("builtInControls");
inline const QString startPause = QStringLiteral("startPause");
inline const QString reset = QStringLiteral("reset");
// The card's timer of its next redraw; it runs only while the card is on screen.
inline const QString previewRedrawTimer = QStringLiteral("previewRedrawTimer");

// The stage output panel.
inline const QString outputPanel = QStringLiteral("stageOutputPanel");
inline const QString outputPicker = QStringLiteral("outputPicker");
inline const QString outputStageMessage = QStringLiteral("outputStageMessage");
inline const QString outputHTML = QStringLiteral("outputHTML");
inline const QString stageMessageExplanation = QStringLiteral("stageMessageExplanation");
inline const QString overlayDesigner = QStringLiteral("overlayDesigner");
inline const QString portRow = QStringLiteral("portRow");
inline const QString portField = QStringLiteral("portField");
inline const QString followSlideCues = QStringLiteral("followSlideCues");
inline const QString cueBlock = QStringLiteral("cueBlock");
inline const QString resiCueSource = QStringLiteral("resiCueSource");
inline const QString resiCueTitle = QStringLiteral("resiCueTitle");
inline const QString planningCenterCueSource = QStringLiteral("planningCenterCueSource");
inline const QString planningCenterCueTitle = QStringLiteral("planningCenterCueTitle");
inline const QString slideCueStatus = QStringLiteral("slideCueStatus");
inline const QString contentRow = QStringLiteral("contentRow");
inline const QString stageMessageFormat = QStringLiteral("stageMessageFormat");
inline const QString formatNote = QStringLiteral("formatNote");
inline const QString sendToStage = QStringLiteral("sendToStage");
inline const QString stopSending = QStringLiteral("stopSending");
inline const QString statusIcon = QStringLiteral("stageStatusIcon");
// The second hyphenated value. It does not follow from `statusIcon` above, whose value is
// "stageStatusIcon".
inline const QString status = QStringLiteral("stage-output-status");
inline const QString switchingNote = QStringLiteral("switchingNote");

// The timer editors.
inline const QString localTimerEditor = QStringLiteral("localTimerEditor");
inline const QString countdownEditor = QStringLiteral("countdownEditor");
inline const QString editorTitle = QStringLiteral("editorTitle");
// There are two editor names but one set of field names, so a field's name does not tell which
// editor it belongs to. Where that matters, find the editor first and search inside it.
inline const QString editorName = QStringLiteral("editorName");
inline const QString editorMinutes = QStringLiteral("editorMinutes");
inline const QString editorSeconds = QStringLiteral("editorSeconds");
inline const QString editorMinutesLabel = QStringLiteral("editorMinutesLabel");
inline const QString editorSecondsLabel = QStringLiteral("editorSecondsLabel");
inline const QString editorFailure = QStringLiteral("editorFailure");
// Not the names that `addSheetButtons()` in FormStyle.cpp gives its buttons: those are
// "cancelButton" and "saveButton".
inline const QString editorCancel = QStringLiteral("editorCancel");
inline const QString editorSave = QStringLiteral("editorSave");

} // namespace veltrane::detailPaneNames
