#pragma once

#include <QStringList>

namespace veltrane::testing {

// Texts to feed the endpoint rules when checking that an accepted endpoint validates to itself:
// every text of the address table, then seeded random texts built from the pieces the rules
// judge (schemes, private and public hosts, bracketed IPv6 literals with zones, ports, paths,
// and stray ".", "[", "]", "%", "@", "/" and spaces). The same list on every run.
QStringList endpointRoundTripInputs();

} // namespace veltrane::testing
