#pragma once

class QLabel;

namespace veltrane {

class VeltraneMacModel;

// The main window's notice, shown while the settings cannot be written: nothing the user changes
// then would last. It follows the model in place for as long as it lives.
QLabel *makeSettingsUnsavedNotice(VeltraneMacModel &model);

} // namespace veltrane
