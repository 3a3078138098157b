#pragma once

#include <QtPlugin>

class QUrl;
class QWidget;

namespace veltrane {

class Clock;

// What the live preview's module offers (stage/ui/preview): the one part of the program that
// uses QtWebEngine, so that only a designer that shows a preview brings Chromium into the process.
class OverlayPreviewFactory {
public:
    virtual ~OverlayPreviewFactory() = default;

    // A new preview of `url` without a parent, the caller's to delete; `clock` must outlive it.
    virtual QWidget *makePreview(Clock &clock, const QUrl &url) = 0;
};

} // namespace veltrane

#define VeltraneOverlayPreviewFactory_iid "org.norbek.veltrane.OverlayPreviewFactory/1"
Q_DECLARE_INTERFACE(veltrane::OverlayPreviewFactory, VeltraneOverlayPreviewFactory_iid)
