#pragma once
// Finding a card in every data file of a folder: by card number, or by part of the person's name
// (case-insensitive). Files whose bytes cannot hold the card number are passed over without being
// parsed, so a site of a thousand 4000-slot readers is searched in a blink.
#include <QList>
#include <QString>

#include <optional>

namespace kdr {

struct CardHit {
    QString file;      // data file name in the folder
    qint32 serial = 0; // reader serial from the reader values record
    int slot = 0;
    qint32 card = 0;   // 0: the slot has no saved card (a person match)
    QString person;
    QString function;
    bool marked = false;
};

struct CardQuery {
    std::optional<qint32> card;
    QString person; // part of the name; used when card is not set
};

namespace CardFinder {
// The data files of a folder, by name.
QStringList dataFiles(const QString &folder);
// Every slot of every data file matching the query, by file then slot. Unreadable files are
// listed in *unreadable.
QList<CardHit> find(const QString &folder, const CardQuery &q, QStringList *unreadable = nullptr);
} // namespace CardFinder

} // namespace kdr
