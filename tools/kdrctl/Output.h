#pragma once
// Where kdrctl's text goes: results on stdout, log lines on stdout (stderr with --json), errors on
// stderr, and the one self-updating progress line on stderr when stderr is a terminal. Every line
// printed takes the progress line away first, so the two never mix on a terminal.
#include <QByteArray>
#include <QString>

namespace kdrctl::output {

void setMode(bool json, bool quiet);
bool json();
bool quiet();
void summaryLine(const QString &line);
void writeDocument(const QByteArray &json);
void flushAll();

// The progress line: shown only when stderr is a terminal and neither --quiet nor --json hides
// the log; redrawn at most a few times a second.
// prefix: what the numbers are part of, e.g. "reader 2 of 30".
void progress(int done, int total, qint64 elapsedMs, const QString &prefix = QString());
void endProgress();

} // namespace kdrctl::output
