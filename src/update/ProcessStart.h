#pragma once
// A freshly downloaded program is saved as "_KDR02.x64"; its first start copies it over the
// installed program, starts that copy and ends.
#include "store/UpdateConfig.h"

#include <QString>

namespace kdr {

// The old program ends right after it started its successor; this is how long the successor
// waits for it.
inline constexpr int kHandOverWaitMs = 5000;

// True when `programPath` names a hand-over copy (its file name begins with "_").
bool isHandOverCopy(const QString &programPath);
// Copies the running file over kProgramFileName in its folder. While that file runs ("Text file
// busy") it waits up to `waitMs` for it to end, then fails changing nothing; so it does when the
// target cannot be written. Returns the installed path or empty.
QString installHandOverCopy(const QString &programPath, int waitMs = kHandOverWaitMs);
// The whole hand-over: install, then start the installed program detached. Returns true when
// the process should end without a window (always, for a hand-over copy).
bool runHandOver(const QString &programPath, int waitMs = kHandOverWaitMs);

} // namespace kdr
