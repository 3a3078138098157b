#pragma once

#include "platform/Date.h"

#include <QString>

// Dates written for people, in the user's locale (QLocale::system()) and local time zone: the one
// place that decides how a time and a date look in status texts.
namespace veltrane {

// The locale's short time without a date ("9:05 AM" in en_US).
QString localShortTime(Date date);

// The locale's abbreviated date (month abbreviated, no weekday: "Mar 10, 2024" in en_US), a
// comma and a space, then localShortTime.
QString localAbbreviatedDateTime(Date date);

} // namespace veltrane
