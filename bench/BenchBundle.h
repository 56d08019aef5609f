#pragma once
// The client's bundle as the program ships it: the resource folder (settings,
// string tables, pictures) copied into a benchmark's fixture bundle, which the
// benchmark then points at its service. Our side of a benchmark runs at the
// settings users run (the debug log on, the shipped part sizes and pools),
// and a text look-up finds its table as it does in the program. For
// benchmarks linked with vlmtestsupport.
#include <TestHome.h>

#include <QString>

#include <cstdio>

namespace vlmbench {

// Copies the shipped resources into the bundle (its settings replaced whole,
// so call it before anything else writes to the bundle); false, with a line
// on stderr, when the copy fails.
inline bool useShippedBundle(vlmtest::FixtureBundle& bundle) {
    if (vlmtest::runCommand(
            QStringLiteral("cp -r '%1/.' '%2'").arg(QStringLiteral(VLM_SOURCE_RESOURCES_DIR), bundle.path())) == 0)
        return true;
    std::fprintf(stderr, "cannot copy the shipped resources into the bundle\n");
    return false;
}

}  // namespace vlmbench
