/*
 * Turns the program's state into on/off flags for the command buttons and decides whether the
 * window may close. commandStates walks every row of kCommandRules and asks commandEnabled about
 * that row's rule, which gives a map from button name to enabled. decideClose refuses to close
 * while files load or download.
 */
#include "ui/CommandRules.h"

namespace kdr {

bool commandEnabled(CommandRule rule, const CommandInputs &in)
{
    switch (rule) {
    case CommandRule::Always: return true;
    case CommandRule::Online: return in.online;
    case CommandRule::OnlineHlxBus: return in.online && in.bus9600;
    case CommandRule::HasCards: return in.cardRecords > 0;
    case CommandRule::HasCardsAndBackups: return in.cardRecords > 0 && in.backupsInInactiveFolder;
    }
    // Reached only for a value outside the listed rules, which then counts as disabled.
    return false;
}

QHash<QString, bool> commandStates(const CommandInputs &in)
{
    QHash<QString, bool> out;
    for (const CommandRuleRow &row : kCommandRules) out.insert(QString::fromLatin1(row.button), commandEnabled(row.rule, in));
    return out;
}

CloseDecision decideClose(bool loadingFiles, qint64 loaderThreadId, bool downloadingFiles, qint64 downloadThreadId)
{
    // The loader is checked first, so when both run the log line names the loader's thread, e.g.
    // "> Operation running! [th42]".
    if (loadingFiles) return {false, QStringLiteral("> Operation running! [th%1]").arg(loaderThreadId)};
    if (downloadingFiles) return {false, QStringLiteral("> Operation running! [th%1]").arg(downloadThreadId)};
    return {true, QString()};
}

} // namespace kdr
