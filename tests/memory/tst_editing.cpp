// "Set parameters", "Change card", "Set function(s)" and "Delete card(s)" against the in-process
// simulator at both speeds: the values built from the dialogs, the telegrams, what lands in the
// reader's memory, and what the card table and the data file hold afterwards.
#include "MemoryRig.h"
#include "memory/MemoryLayout.h"

using namespace kdr;
using namespace kdrtest;

// Registering both types lets them go into QTest data columns and into QVariant::fromValue for the
// parameter rows.
Q_DECLARE_METATYPE(sim::Model)
Q_DECLARE_METATYPE(kdr::Layout::ParameterValues)

namespace {

// Fields not taken as arguments keep their defaults, so devMode, devModeMsb and isStandalone are
// set by hand where a test needs them.
Layout::ParameterValues params(qint32 as, qint32 relay, qint32 rex, bool r, const QStringList &free = {}, const QString &master = {})
{
    Layout::ParameterValues v;
    v.asAdr = as;
    v.relayT = relay;
    v.rex = rex;
    v.rcvOpenDoor = r;
    // Copies at most four free protocols; a shorter list leaves the rest at their defaults, and
    // extra entries are ignored.
    for (int i = 0; i < 4 && i < free.size(); ++i) v.freeProt[i] = free.at(i);
    v.masterCard = master;
    return v;
}

// Compares the four free protocols first, then the scalar and text fields named below; the tests
// use it both for round trips and for "nothing changed" checks.
bool sameParams(const Layout::ParameterValues &a, const Layout::ParameterValues &b)
{
    for (int i = 0; i < 4; ++i)
        if (a.freeProt[i] != b.freeProt[i]) return false;
    return a.asAdr == b.asAdr && a.relayT == b.relayT && a.rex == b.rex && a.rcvOpenDoor == b.rcvOpenDoor &&
           a.masterCard == b.masterCard && a.devMode == b.devMode && a.devModeMsb == b.devModeMsb && a.isStandalone == b.isStandalone;
}

// Switches the selected reader between online and offline without a bus search; the edits read
// this status to choose between sending and only storing.
void setStatus(MemoryRig &rig, const QString &status) { rig.ws.readers.setValue(rig.ws.selectedReaderRow(), ReaderField::Status, Value(status)); }

QList<sim::Model> bothBuses() { return {sim::Model::KIM3110, sim::Model::KIM3121}; }
// KIM3121 is the M:BUS model; every other model, in practice KIM3110, counts as the 9600 bus.
const char *busName(sim::Model m) { return m == sim::Model::KIM3121 ? "M:BUS" : "9600"; }

} // namespace

class TestEditing : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data();
    void init();
    void parameterParts_data();
    void parameterParts();
    void parameterChecks_data();
    void parameterChecks();
    void parametersOnline_data();
    void parametersOnline();
    void parametersOffline();
    void parameterWriteRefused();
    void emptyModeFieldsWrittenAsZero();

    void cardFieldRules_data();
    void cardFieldRules();
    void offlineChange_data();
    void offlineChange();
    void autoAddNext();
    void onlineChange_data();
    void onlineChange();
    void onlineChangeRefused();
    void singleDelete_data();
    void singleDelete();
    void multiDeleteOfflineThenUpdate();
    void setFunctions();
    void editsDuringBatch();
    void slotWithoutId();
};

// Every test runs with the default pacing and in fast bus mode.
void TestEditing::initTestCase_data()
{
    // Global rows: every test in this class runs once with default pacing and once in fast bus
    // mode.
    QTest::addColumn<bool>("fast");
    QTest::newRow("default") << false;
    QTest::newRow("fast") << true;
}

void TestEditing::init()
{
    QFETCH_GLOBAL(bool, fast);
    // The MemoryRig constructor copies fastMode into ws.settings.fastBus, so a rig must be built
    // inside the test, after this has run.
    MemoryRig::fastMode = fast;
}

// ---- parameters ----

void TestEditing::parameterParts_data()
{
    QTest::addColumn<QVariant>("values");
    QTest::addColumn<QStringList>("expected"); // the fifteen parts
    auto row = [](const char *name, const Layout::ParameterValues &v, const QStringList &p) {
        QTest::newRow(name) << QVariant::fromValue(v) << p;
    };
    // AS 63 gives 003F. Relay 6 and REX 2 share one part, "0602", relay in the high byte. The R
    // contact changes only the third part.
    row("AS 63, relay 6, REX 2, R contact", params(63, 6, 2, true),
        {"003F", "0602", "0020", "0000", "0000", "0000", "0000", "0000", "0000", "0000", "0000", "0000", "0000", "0000", "0000"});
    // Each free protocol takes two parts: a 4-digit one is right-aligned as 0000 1234, and an
    // 8-digit one is split as 1234 5678. The third part changes with their lengths.
    row("free 1234 and 12345678", params(0, 0, 0, false, {"1234", "12345678"}),
        {"0000", "0000", "0004", "0000", "0000", "1234", "1234", "5678", "0000", "0000", "0000", "0000", "0000", "0000", "0000"});
    row("R contact and 8-digit free 1", params(1, 30, 3, true, {"1BCDEF01"}),
        {"0001", "1E03", "0022", "0000", "1BCD", "EF01", "0000", "0000", "0000", "0000", "0000", "0000", "0000", "0000", "0000"});
    // The master card takes the last two parts: 16777215 is 0xFFFFFF, so "00FF" and "FFFF".
    row("master 16777215", params(0, 0, 0, false, {}, "16777215"),
        {"0000", "0000", "0000", "0000", "0000", "0000", "0000", "0000", "0000", "0000", "0000", "0000", "0000", "00FF", "FFFF"});
    // 654321 is 0x09FBF1, giving "0009" and "FBF1"; all four free protocols are 8 digits long and
    // fill parts 5 to 12.
    row("master 654321, all four 32-bit", params(0, 0, 0, false, {"11112222", "33334444", "55556666", "77778888"}, "654321"),
        {"0000", "0000", "001E", "0000", "1111", "2222", "3333", "4444", "5555", "6666", "7777", "8888", "0000", "0009", "FBF1"});
    Layout::ParameterValues modes = params(0, 0, 0, false);
    modes.devMode = 1;
    modes.isStandalone = 1;
    modes.devModeMsb = 1;
    // The three mode fields together fill the fourth part, which covers bytes 6-7 of the block.
    row("reader mode, NOT check A-line, MSB", modes,
        {"0000", "0000", "0000", "9800", "0000", "0000", "0000", "0000", "0000", "0000", "0000", "0000", "0000", "0000", "0000"});
}

void TestEditing::parameterParts()
{
    QFETCH(QVariant, values);
    QFETCH(QStringList, expected);
    const auto v = values.value<Layout::ParameterValues>();
    // parameterParts() gives fifteen 4-digit parts, and encodeParameterBlock() adds a sixteenth
    // "0000", so the block is 64 hex digits long.
    QCOMPARE(Layout::parameterParts(v), expected);
    const QString block = Layout::encodeParameterBlock(v);
    QCOMPARE(block, expected.join(QString()) + "0000");
    // What the reader would read back is what was written.
    QVERIFY(sameParams(Layout::decodeParameterBlock(block, true),
                       [&] { auto w = v; if (w.masterCard.isEmpty()) w.masterCard = "0"; return w; }()));
}

void TestEditing::parameterChecks_data()
{
    QTest::addColumn<QStringList>("free");
    QTest::addColumn<QString>("master");
    QTest::addColumn<QString>("message"); // empty: accepted
    // The messages are compared as literal texts, including their spelling. A free protocol must
    // have 4 or 8 hex digits; an empty one is accepted, so only the bad field is named.
    QTest::newRow("free 1 with 3 digits") << QStringList{"123"} << "" << "Irregular length of Free protokol 1!";
    QTest::newRow("free 2 with 5 digits") << QStringList{"1234", "12345"} << "" << "Irregular length of Free protokol 2!";
    QTest::newRow("free 4 with 9 digits") << QStringList{"", "", "", "123456789"} << "" << "Irregular length of Free protokol 4!";
    QTest::newRow("free 3 not hex") << QStringList{"", "", "12G4"} << "" << "Free protokol 3 may hold only the hex digits 0-9 and A-F!";
    // 16777215 is the largest master card accepted; one more is refused and echoed in the message.
    QTest::newRow("master 16777215") << QStringList{} << "16777215" << "";
    QTest::newRow("master 16777216") << QStringList{} << "16777216" << "Irregular value of Master card [max. 16777215]! Input: 16777216";
    QTest::newRow("master empty, free 4 and 8") << QStringList{"ABCD", "12345678"} << "" << "";
}

void TestEditing::parameterChecks()
{
    QFETCH(QStringList, free);
    QFETCH(QString, master);
    QFETCH(QString, message);
    // AS 5 and relay 2 are valid, so only the free protocol and master values decide the outcome.
    const Layout::ParameterValues v = params(5, 2, 0, false, free, master);
    QCOMPARE(Layout::checkParameterInput(v), message);
    // Accepted inputs end here; only refused ones go on to the dialog check.
    if (message.isEmpty()) return;
    // From the dialog: the message, nothing saved, nothing sent, the reader row as it was.
    MemoryRig rig(sim::Model::KIM3110);
    rig.online(123456);
    const auto rowBefore = rig.memory->readerParameters();
    // A refused send returns false, shows the same text as an Error dialog and leaves the reader
    // row's parameters unchanged.
    QVERIFY(!rig.memory->btnSendParamsClick(v));
    QCOMPARE(rig.prompter.asked.last().text, message);
    QCOMPARE(rig.prompter.asked.last().type, DlgType::Error);
    QVERIFY(sameParams(rig.memory->readerParameters(), rowBefore));
    // The short wait lets any queued bus work start before asserting that none was sent.
    QTest::qWait(50);
    QVERIFY(rig.telegrams().isEmpty());
    QCOMPARE(rig.engine->runningCommand(), BusCommand::None);
}

void TestEditing::parametersOnline_data()
{
    QTest::addColumn<sim::Model>("model");
    for (sim::Model m : bothBuses()) QTest::newRow(busName(m)) << m;
}

// Written, read back equal, stored in the data file, ChangeParam cleared.
void TestEditing::parametersOnline()
{
    QFETCH(sim::Model, model);
    MemoryRig rig(model);
    sim::Reader &r = rig.online(123456);
    // ChangeParam is set first, so clearing it after a good write is visible.
    rig.ws.readers.setValue(rig.ws.selectedReaderRow(), ReaderField::ChangeParam, Value(true));
    Layout::ParameterValues v = params(63, 6, 2, true, {"1234", "12345678", "", "ABCD"}, "16777215");
    v.devMode = 1;
    v.isStandalone = 1;
    v.devModeMsb = 1;
    // paramsPending must end with false after a verified write; the offline test expects one
    // emission of true instead.
    QSignalSpy pending(rig.memory.get(), &CardMemory::paramsPending);
    QVERIFY(rig.memory->btnSendParamsClick(v));
    QVERIFY(rig.waitEnd());
    const QString block = Layout::encodeParameterBlock(v);
    if (rig.mbus()) {
        // 123456, the reader's serial, is 0x01E240, which appears in this prefix and in the 9600
        // telegram "8101E240". M:BUS writes the whole block in a single telegram.
        const QStringList writes = rig.telegramsStartingWith("FFFFFF01E240080000");
        QCOMPARE(writes.size(), 1);
        QCOMPARE(writes.first().mid(18, 2), QStringLiteral("25")); // length byte 37
        QCOMPARE(writes.first().mid(26, 4), QStringLiteral("0000"));
        QVERIFY(rig.ws.log.contains("> Response to WriteParams OK!"));
        QVERIFY(rig.ws.log.contains("> Write verify OK"));
        // On M:BUS the simulated reader holds the full 32-byte block, as the encoder gave it.
        QCOMPARE(r.parameterBlock().toHex().toUpper(), block.toLatin1());
        // The reset is logged after the write has ended, so it is awaited separately for up to
        // 2000 ms.
        QVERIFY(QTest::qWaitFor([&] { return rig.ws.log.contains("> Reset device complete"); }, 2000));
    } else {
        // Page 0x0810 without subpage, then five rounds of three parts from 0x8200.
        QCOMPARE(rig.telegrams().mid(0, 5), (QStringList{"580B", "8101E240", "8200003F", "82020602", "82040024"}));
        QCOMPARE(rig.telegramsStartingWith("82").size(), 15);
        // Fifteen writes two bytes apart run from 0x8200 to 0x8200 + 14 × 2 = 0x821C; the last one
        // carries the master card's low part, FFFF.
        QCOMPARE(rig.telegramsStartingWith("82").last(), QStringLiteral("821CFFFF"));
        // The 9600 sequence ends with 5100, the same telegram that ends it even when the write is
        // refused.
        QCOMPARE(rig.telegrams().last(), QStringLiteral("5100"));
        // The parts go out as the first three, then four groups of three: the mode part with free
        // 1, free 2 with the high part of free 3, the rest of free 3 with free 4, and the master.
        QVERIFY(rig.logHasInOrder({"> Preparing to write parameters...", "> Data to write(params): 003F|0602|0024",
                                   "> Location to write params: 8200", "> Data to write(prot): 9800|0000|1234",
                                   "> Data to write(prot): 1234|5678|0000", "> Data to write(prot): 0000|0000|ABCD",
                                   "> Data to write(master): 0000|00FF|FFFF", "> Reset device"}));
        // Fifteen parts of two bytes are 30 bytes; the block's trailing "0000" is not written over
        // 9600, so only those 30 bytes are compared.
        QCOMPARE(r.parameterBlock().left(30).toHex().toUpper(), block.left(60).toLatin1());
    }
    QVERIFY(!rig.ws.readers.storedValue(rig.ws.selectedReaderRow(), ReaderField::ChangeParam).toBool());
    QCOMPARE(pending.last().at(0).toBool(), false);
    // Row 0 of the data file carries the reader's parameters; a verified write leaves
    // IsParamChanged cleared there.
    auto disk = rig.onDisk();
    QCOMPARE(disk->storedValue(0, CardField::ASAdr).toInt(), 63);
    QCOMPARE(disk->storedValue(0, CardField::FreeProt2).toText(), QStringLiteral("12345678"));
    QCOMPARE(disk->storedValue(0, CardField::MasterCard).toText(), QStringLiteral("16777215"));
    QVERIFY(!disk->storedValue(0, CardField::IsParamChanged).toBool());

    // Read back: the same values.
    rig.ws.readers.setValue(rig.ws.selectedReaderRow(), ReaderField::ASAdr, Value(0));
    rig.memory->btnGetParamsClick();
    QVERIFY(rig.waitEnd());
    QVERIFY(sameParams(rig.memory->readerParameters(), v));
}

void TestEditing::parametersOffline()
{
    MemoryRig rig(sim::Model::KIM3110);
    // Only a data file is added: no search runs, and the reader stays off the bus.
    rig.addReaderFile(123456);
    setStatus(rig, kStatusOffline);
    QSignalSpy pending(rig.memory.get(), &CardMemory::paramsPending);
    const Layout::ParameterValues v = params(12, 4, 1, false, {"", "BEEF"}, "4711");
    // Offline, the send still returns true but only stores the values: no command, no telegram,
    // ChangeParam and IsParamChanged set, and paramsPending emitted once with true.
    QVERIFY(rig.memory->btnSendParamsClick(v));
    QCOMPARE(rig.engine->runningCommand(), BusCommand::None);
    QVERIFY(rig.telegrams().isEmpty());
    QVERIFY(rig.ws.readers.storedValue(rig.ws.selectedReaderRow(), ReaderField::ChangeParam).toBool());
    QCOMPARE(pending.size(), 1);
    QVERIFY(pending.first().at(0).toBool());
    auto disk = rig.onDisk();
    QCOMPARE(disk->storedValue(0, CardField::ASAdr).toInt(), 12);
    QCOMPARE(disk->storedValue(0, CardField::RelayT).toInt(), 4);
    QCOMPARE(disk->storedValue(0, CardField::FreeProt2).toText(), QStringLiteral("BEEF"));
    QCOMPARE(disk->storedValue(0, CardField::MasterCard).toText(), QStringLiteral("4711"));
    QVERIFY(disk->storedValue(0, CardField::IsParamChanged).toBool());
    QVERIFY(rig.ws.log.lines().filter("> AS address").isEmpty()); // stored without the log lines
}

// Refused until the retries are used up: the reset still goes out, nothing is stored, and the
// reader row returns to what the data file holds.
void TestEditing::parameterWriteRefused()
{
    for (sim::Model m : bothBuses()) {
        MemoryRig rig(m);
        rig.online(123456);
        const auto before = rig.memory->readerParameters();
        rig.ws.readers.setValue(rig.ws.selectedReaderRow(), ReaderField::ChangeParam, Value(true));
        QString err;
        // Each bus gets its own fault spec, so the write on each is refused until the retries are
        // used up.
        QVERIFY(rig.bus.setFault(rig.mbus() ? "nak.write=4" : "nak.write=4,after=4", &err));
        QVERIFY(rig.memory->btnSendParamsClick(params(9, 9, 1, true)));
        QVERIFY(!rig.waitEnd());
        // Even after the refusal, each bus ends with its closing telegram.
        QCOMPARE(rig.telegrams().last(), rig.mbus() ? QStringLiteral("FFFFFF01E240020000010000") : QStringLiteral("5100"));
        QVERIFY(sameParams(rig.memory->readerParameters(), before));
        QVERIFY(rig.ws.readers.storedValue(rig.ws.selectedReaderRow(), ReaderField::ChangeParam).toBool());
        QCOMPARE(rig.onDisk()->storedValue(0, CardField::ASAdr).toInt(), before.asAdr);
        // Exactly one error line, not one per retry.
        QCOMPARE(rig.ws.log.lines().filter("> ERROR: Writing parameters failed").size(), 1);
    }
}

// A reader row never read has empty device-mode fields: they are written as 0.
void TestEditing::emptyModeFieldsWrittenAsZero()
{
    MemoryRig rig(sim::Model::KIM3121);
    // Version 0x205 is passed here in place of the default 0x20C.
    sim::Reader &r = rig.online(123456, kSlots2000, 0x205);
    const int row = rig.ws.selectedReaderRow();
    for (int f : {ReaderField::DevMode, ReaderField::DevMode_MSB, ReaderField::IsStandalone, ReaderField::ASAdr})
        rig.ws.readers.setValue(row, f, Value::null());
    // Byte 6 is the high byte of the mode part. Setting it to 0x98 in the simulated reader means
    // only a written zero can make the final check pass.
    r.write(6, QByteArray(1, char(0x98)));
    const auto v = rig.memory->readerParameters();
    // Null mode fields and a null AS address come back from readerParameters() as 0.
    QCOMPARE(v.devMode + v.devModeMsb + v.isStandalone + v.asAdr, 0);
    QVERIFY(rig.memory->btnSendParamsClick(v));
    QVERIFY(rig.waitEnd());
    QCOMPARE(r.parameterBlock().at(6), char(0));
}

// ---- change card ----

void TestEditing::cardFieldRules_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    // Valid card numbers run from 1 to 16777214. 16777215 is 0xFFFFFF, the card number a deleted
    // slot gets in multiDeleteOfflineThenUpdate, so it is refused too.
    QTest::newRow("16777214") << "16777214" << true;
    QTest::newRow("1") << "1" << true;
    QTest::newRow("16777215") << "16777215" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("0") << "0" << false;
    QTest::newRow("pasted negative") << "-5" << false;
    QTest::newRow("pasted out of range") << "99999999" << false;
    QTest::newRow("nine digits") << "100000000" << false;
}

void TestEditing::cardFieldRules()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(CardForm::validCardNumber(text).has_value(), valid);
    if (valid) QCOMPARE(*CardForm::validCardNumber(text), text.toInt());

    // Keys, paste and the "0" rule.
    QVERIFY(CardForm::acceptsKey("", '7'));
    // An empty field refuses a leading '0' but takes it after a digit; a minus sign and letters
    // are refused as keys.
    QVERIFY(!CardForm::acceptsKey("", '0'));
    QVERIFY(CardForm::acceptsKey("1", '0'));
    QVERIFY(!CardForm::acceptsKey("1", '-'));
    QVERIFY(!CardForm::acceptsKey("1", 'a'));
    // Pasting only strips leading zeros and keeps the sign and letters, so "-42" and "4a" are
    // refused later by validCardNumber().
    QCOMPARE(CardForm::pasteText("0042"), QStringLiteral("42"));
    QCOMPARE(CardForm::pasteText("-0042"), QStringLiteral("-42"));
    QCOMPARE(CardForm::pasteText("4a"), QStringLiteral("4a"));
    CardForm f;
    // A typed "0" leaves the field empty but still counts as a change.
    f.editCardText("0");
    QVERIFY(f.cardText.isEmpty());
    QVERIFY(f.changed);
    f.setAutoAddNext(true);
    f.setFixFunctions(true);
    QVERIFY(f.fixFunctions);
    // Fixed functions need auto-add: switching auto-add off also clears fixFunctions.
    f.setAutoAddNext(false);
    QVERIFY(!f.fixFunctions);

    // An invalid number is refused with the message and never reaches the table or the reader.
    for (sim::Model m : bothBuses()) {
        MemoryRig rig(m);
        rig.online(123456);
        rig.setSaved(3, 333, "40");
        // Row 2 is slot 3, whose saved card is 333.
        rig.ws.cards.setCurrent(2);
        CardForm form;
        QVERIFY(rig.memory->fillCardForm(form));
        form.editCardText(text);
        const auto result = rig.memory->changeCardOk(form);
        if (valid) {
            QCOMPARE(result, CardMemory::FormResult::Close);
            QVERIFY(rig.waitEnd());
            QCOMPARE(rig.bus.reader(123456)->cardNumber(3), quint32(text.toInt()));
        } else {
            QCOMPARE(result, CardMemory::FormResult::Stay);
            QCOMPARE(rig.prompter.asked.last().text, QStringLiteral("You must enter valid card number!"));
            QTest::qWait(50);
            QVERIFY(rig.telegrams().isEmpty());
            QCOMPARE(rig.ws.cards.storedValue(2, CardField::CardNoSaved).toInt(), 333);
        }
    }
}

void TestEditing::offlineChange_data()
{
    // A typed card number replaces 333 in slot 3; an empty one leaves it as it is.
    QTest::addColumn<QString>("card");     // typed card text, empty: unchanged
    QTest::addColumn<QString>("person");
    QTest::addColumn<int>("function");     // -1: unchanged
    QTest::addColumn<bool>("stored");
    QTest::addColumn<bool>("marked");
    QTest::addColumn<QString>("message");
    // A new holder alone is stored without marking the slot, because the reader does not hold that
    // name.
    QTest::newRow("person only") << "" << "Ann" << -1 << true << false << "";
    QTest::newRow("function") << "" << "" << 5 << true << true << "";
    QTest::newRow("new number") << "777" << "" << -1 << true << true << "";
    // 222 belongs to slot 2, so the form stays open and neither table nor file changes.
    QTest::newRow("another slot's number") << "222" << "" << -1 << false << false << "Card number already exists!";
    // Retyping the slot's own number counts as a change and marks the slot.
    QTest::newRow("its own number retyped") << "333" << "" << -1 << true << true << "";
}

void TestEditing::offlineChange()
{
    QFETCH(QString, card);
    QFETCH(QString, person);
    QFETCH(int, function);
    QFETCH(bool, stored);
    QFETCH(bool, marked);
    QFETCH(QString, message);
    MemoryRig rig(sim::Model::KIM3110);
    rig.addReaderFile(123456);
    setStatus(rig, kStatusOffline);
    rig.setSaved(2, 222, "40");
    rig.setSaved(3, 333, "40");
    // The data file holds 222 and 333 before the edit, so the disk checks below show what the edit
    // stored.
    rig.ws.saveCards();
    rig.ws.cards.setCurrent(2);
    CardForm f;
    QVERIFY(rig.memory->fillCardForm(f));
    QVERIFY(!f.online);
    // Row 2 has ID 3, which the caption shows.
    QCOMPARE(f.caption(), QStringLiteral("Change card ID: 3"));
    QCOMPARE(f.cardText, QStringLiteral("333"));
    if (!card.isEmpty()) f.editCardText(card);
    if (!person.isEmpty()) f.userText = person;
    if (function >= 0) f.setFunction(function);
    const auto result = rig.memory->changeCardOk(f);
    QCOMPARE(result, stored ? CardMemory::FormResult::Close : CardMemory::FormResult::Stay);
    if (!message.isEmpty()) QCOMPARE(rig.prompter.asked.last().text, message);
    auto disk = rig.onDisk();
    QCOMPARE(disk->storedValue(2, CardField::CardNoSaved).toText(), stored && !card.isEmpty() ? card : QStringLiteral("333"));
    QCOMPARE(disk->storedValue(2, CardField::CardHolder).toText(), person);
    // setFunction(5) on a slot holding 40 stores 45, so the 40 part is kept; autoAddNext clears it
    // with setR(false) to get 05.
    QCOMPARE(disk->storedValue(2, CardField::FuncKDR).toText(), function >= 0 && stored ? QStringLiteral("45") : QStringLiteral("40"));
    QCOMPARE(disk->storedValue(2, CardField::IsCardChanged).toBool(), marked);
    QVERIFY(rig.telegrams().isEmpty());
}

// 1001 and Enter: stored in the current slot, the form moves on with an empty card field; with
// the function fixed the next slot takes it and counts as changed when it differs from its own.
void TestEditing::autoAddNext()
{
    MemoryRig rig(sim::Model::KIM3110);
    rig.addReaderFile(123456);
    setStatus(rig, kStatusOffline);
    rig.setSaved(11, 0, "05");
    rig.setSaved(12, 1212, "05");
    rig.setSaved(13, 0, "40");
    // Row 9 is slot 10, whose saved card is empty.
    rig.ws.cards.setCurrent(9);
    CardForm f;
    QVERIFY(rig.memory->fillCardForm(f));
    f.setAutoAddNext(true);
    f.editCardText("1001");
    // With auto-add, Enter stores 1001 in slot 10, marks it, moves the table and the form to row
    // 10, and empties the card field.
    QCOMPARE(rig.memory->changeCardEnter(f), CardMemory::FormResult::Refilled);
    QCOMPARE(rig.ws.cards.storedValue(9, CardField::CardNoSaved).toInt(), 1001);
    QVERIFY(rig.marked(10));
    QCOMPARE(rig.ws.cards.current(), 10);
    QCOMPARE(f.record, 10);
    QVERIFY(f.cardText.isEmpty());
    // The list of existing numbers is refreshed after each store, which makes the second 1001 a
    // duplicate.
    QVERIFY(f.existing.contains("1001"));

    // The same number again is a duplicate now.
    f.editCardText("1001");
    QCOMPARE(rig.memory->changeCardEnter(f), CardMemory::FormResult::Stay);
    QCOMPARE(rig.prompter.asked.last().text, QStringLiteral("Card number already exists!"));

    // Fixed function 05 (no R contact): slot 12 has 05 already, slot 13 has 40.
    f.setFixFunctions(true);
    f.setR(false);
    f.setFunction(5);
    f.editCardText("1002");
    // 1002 goes into row 10 (slot 11) with the fixed 05. The form then loads row 11, whose saved
    // 1212 and 05 already match, so it counts as unchanged.
    QCOMPARE(rig.memory->changeCardOk(f), CardMemory::FormResult::Refilled);
    QCOMPARE(rig.ws.cards.storedValue(10, CardField::CardNoSaved).toInt(), 1002);
    QCOMPARE(rig.ws.cards.storedValue(10, CardField::FuncKDR).toText(), QStringLiteral("05"));
    QCOMPARE(f.record, 11);
    QCOMPARE(f.cardText, QStringLiteral("1212"));
    QVERIFY(!f.changed);
    QCOMPARE(f.functionCode(), QStringLiteral("05"));
    f.userText = "Bob";
    // Only the holder differs, so slot 12 is stored but not marked. The form moves to row 12,
    // whose 40 differs from the fixed 05.
    QCOMPARE(rig.memory->changeCardOk(f), CardMemory::FormResult::Refilled);
    QVERIFY(!rig.marked(12)); // neither number nor function changed
    QCOMPARE(rig.ws.cards.storedValue(11, CardField::CardHolder).toText(), QStringLiteral("Bob"));
    QCOMPARE(f.record, 12);
    QVERIFY(f.changed); // the fixed 05 differs from slot 13's 40
    f.editCardText("1003");
    QCOMPARE(rig.memory->changeCardOk(f), CardMemory::FormResult::Refilled);
    QCOMPARE(rig.ws.cards.storedValue(12, CardField::FuncKDR).toText(), QStringLiteral("05"));
    QVERIFY(rig.marked(13));
    // Offline, each store is written to the data file at once.
    QCOMPARE(rig.onDisk()->storedValue(12, CardField::CardNoSaved).toInt(), 1003);
}

void TestEditing::onlineChange_data()
{
    QTest::addColumn<sim::Model>("model");
    QTest::addColumn<bool>("wasMarked");
    for (sim::Model m : bothBuses()) {
        QTest::addRow("%s", busName(m)) << m << false;
        QTest::addRow("%s marked card", busName(m)) << m << true;
    }
}

void TestEditing::onlineChange()
{
    QFETCH(sim::Model, model);
    QFETCH(bool, wasMarked);
    MemoryRig rig(model);
    sim::Reader &r = rig.online(123456);
    // The simulated reader starts with the same card 555 and function 40 as the table, so only the
    // form's edits differ.
    r.setCard(5, 555, 0x40);
    rig.setSaved(5, 555, "40", wasMarked);
    rig.setSaved(7, 777, "40");
    // Row 4 is slot 5.
    rig.ws.cards.setCurrent(4);

    // Unchanged and not marked: the person is stored, nothing is sent.
    CardForm f;
    QVERIFY(rig.memory->fillCardForm(f));
    QVERIFY(f.online);
    f.userText = "Eve";
    if (!wasMarked) {
        // A holder-only change on an unmarked card closes the form without a bus command and still
        // reaches the data file.
        QCOMPARE(rig.memory->changeCardOk(f), CardMemory::FormResult::Close);
        QTest::qWait(50);
        QVERIFY(rig.telegrams().isEmpty());
        QCOMPARE(rig.onDisk()->storedValue(4, CardField::CardHolder).toText(), QStringLiteral("Eve"));
        // Another slot's number is refused.
        f.editCardText("777");
        QCOMPARE(rig.memory->changeCardOk(f), CardMemory::FormResult::Stay);
        QCOMPARE(rig.prompter.asked.last().text, QStringLiteral("Card number already exists!"));
    }
    f.editCardText("654321");
    f.setFunction(5);
    f.setR(false);
    QCOMPARE(rig.memory->changeCardOk(f), CardMemory::FormResult::Close);
    QVERIFY(rig.waitEnd());
    QCOMPARE(r.cardNumber(5), quint32(654321));
    QCOMPARE(r.function(5), quint8(0x05));
    if (rig.mbus()) {
        const QString t = rig.telegramsStartingWith("FFFFFF01E240080000").first();
        // Address 0x0120 is 288 = 256 + 4 × 8, where slot 5's record starts. It is followed by 05
        // and 09FBF1, which is 654321.
        QCOMPARE(t.mid(26, 4) + " " + t.mid(30, 16), QStringLiteral("0120 05FFFF09FBF1FFFF"));
    } else {
        // Over 9600 the record starts at 0x8200 + 4 × 8 = 0x8220; the first word carries function
        // 05.
        QVERIFY(rig.telegrams().contains("822005FF"));
        QVERIFY(rig.ws.log.contains("> Received CardID(5): 654321"));
        QVERIFY(rig.ws.log.contains("> Write verify OK"));
    }
    auto disk = rig.onDisk();
    QCOMPARE(disk->storedValue(4, CardField::CardNoSaved).toInt(), 654321);
    QCOMPARE(disk->storedValue(4, CardField::FuncKDR).toText(), QStringLiteral("05"));
    QCOMPARE(disk->storedValue(4, CardField::CardHolder).toText(), QStringLiteral("Eve"));
    // A marked card is unmarked by the 9600 read-back; over M:BUS it stays marked.
    QCOMPARE(disk->storedValue(4, CardField::IsCardChanged).toBool(), wasMarked && rig.mbus());
}

// The reader refuses the data: the table keeps the old card and the log says so.
void TestEditing::onlineChangeRefused()
{
    for (sim::Model m : bothBuses()) {
        MemoryRig rig(m);
        sim::Reader &r = rig.online(123456);
        rig.setSaved(5, 555, "40");
        rig.ws.saveCards();
        r.setCard(5, 555, 0x40);
        rig.ws.cards.setCurrent(4);
        QString err;
        // Every write of the new card number is refused, so the command ends without success.
        QVERIFY(rig.bus.setFault("nak.write=4", &err));
        CardForm f;
        rig.memory->fillCardForm(f);
        f.editCardText("999");
        // The form closes anyway; the failure shows only in the log, the unchanged table and the
        // reader.
        QCOMPARE(rig.memory->changeCardOk(f), CardMemory::FormResult::Close);
        QVERIFY(!rig.waitEnd());
        QCOMPARE(rig.ws.cards.storedValue(4, CardField::CardNoSaved).toInt(), 555);
        QCOMPARE(rig.onDisk()->storedValue(4, CardField::CardNoSaved).toInt(), 555);
        QVERIFY(!rig.marked(5));
        QVERIFY(rig.ws.log.contains("> ERROR: Writing card ID 5 failed; the card table is unchanged."));
        QCOMPARE(r.cardNumber(5), quint32(555));
    }
}

// ---- delete ----

void TestEditing::singleDelete_data()
{
    QTest::addColumn<sim::Model>("model");
    QTest::addColumn<QString>("status");
    for (sim::Model m : bothBuses()) QTest::addRow("%s online", busName(m)) << m << kStatusOnline;
    // An offline delete sends nothing, so the 9600 bus alone covers it.
    QTest::newRow("offline") << sim::Model::KIM3110 << kStatusOffline;
}

void TestEditing::singleDelete()
{
    QFETCH(sim::Model, model);
    QFETCH(QString, status);
    MemoryRig rig(model);
    // The offline row also comes online first, so the reader exists, and is then set offline.
    sim::Reader &r = rig.online(123456);
    const bool online = status == kStatusOnline;
    setStatus(rig, status);
    r.setCard(5, 555, 0x41);
    // Slot 5 starts at 256 + 8 × 4. Writing 12 34 into its bytes 6-7 shows which bytes a delete
    // overwrites.
    r.write(256 + 8 * 4 + 6, QByteArray("\x12\x34", 2)); // bytes 6-7 of slot 5
    rig.setSaved(5, 555, "41");
    rig.ws.cards.setValue(4, CardField::CardHolder, Value(QStringLiteral("Zoe")));
    rig.ws.cards.setValue(4, CardField::CardNoRead, Value(qint32(555)));
    rig.ws.cards.setCurrent(4);

    // Cancel leaves the slot untouched; only the second call, answered with Ok, deletes.
    rig.prompter.queueButton(Btn::Cancel);
    rig.memory->btnDelCardClick({4});
    QCOMPARE(rig.prompter.asked.last().text, QStringLiteral("Do you want to delete card number: 555?"));
    QCOMPARE(rig.prompter.asked.last().type, DlgType::Warning);
    QCOMPARE(rig.ws.cards.storedValue(4, CardField::CardNoSaved).toInt(), 555);

    rig.prompter.queueButton(Btn::Ok);
    rig.memory->btnDelCardClick({4});
    if (online) QVERIFY(rig.waitEnd());
    auto disk = rig.onDisk();
    for (int f : {CardField::CardNoSaved, CardField::CardNoRead, CardField::CardHolder, CardField::FuncKDR})
        QVERIFY(disk->storedValue(4, f).isNull());
    // An online delete is written at once, so the slot stays unmarked; offline it is marked for
    // the next update.
    QCOMPARE(disk->storedValue(4, CardField::IsCardChanged).toBool(), !online);
    if (!online) {
        QVERIFY(rig.telegrams().isEmpty());
        return;
    }
    if (rig.mbus()) {
        const QString t = rig.telegramsStartingWith("FFFFFF01E240080000").first();
        QCOMPARE(t.mid(26, 4) + " " + t.mid(30, 16), QStringLiteral("0120 FFFFFFFFFFFFFFFF"));
        QCOMPARE(r.slotRecord(5), QByteArray(8, char(0xFF)));
    } else {
        // Over 9600 a delete writes three words, the first six bytes of the record; M:BUS
        // overwrites all eight.
        QCOMPARE(rig.telegramsStartingWith("82"), (QStringList{"8220FFFF", "8222FFFF", "8224FFFF"}));
        QCOMPARE(r.slotRecord(5), QByteArray("\xFF\xFF\xFF\xFF\xFF\xFF\x12\x34", 8)); // bytes 6-7 untouched
        QVERIFY(rig.ws.log.lines().filter("Verifying").isEmpty()); // no read-back after a delete
    }
}

// An offline multi-card delete leaves the cleared slots marked and delete mode on. The next
// batch writes function FF into those slots only: a card marked for another reason keeps its own.
void TestEditing::multiDeleteOfflineThenUpdate()
{
    MemoryRig rig(sim::Model::KIM3110);
    sim::Reader &r = rig.online(123456);
    setStatus(rig, kStatusOffline);
    for (int s : {2, 3, 4}) {
        rig.setSaved(s, 100 + s, "41");
        r.setCard(s, 100 + s, 0x41);
    }
    rig.setSaved(6, 606, "05", true); // changed, marked
    rig.ws.cards.setCurrent(5);
    rig.prompter.queueButton(Btn::Ok);
    // Rows 1 and 3 are slots 2 and 4; slot 3 (row 2) is not selected and keeps its card.
    rig.memory->btnDelCardClick({1, 3});
    QCOMPARE(rig.prompter.asked.last().text, QStringLiteral("Do you want to delete ALL selected cards?"));
    // Delete mode stays on until the next batch, which clears it after writing function FF into
    // the deleted slots.
    QVERIFY(rig.memory->DeleteMode);
    QCOMPARE(rig.ws.cards.current(), 5);
    auto disk = rig.onDisk();
    for (int s : {2, 4}) {
        QVERIFY(disk->storedValue(s - 1, CardField::CardNoSaved).isNull());
        QVERIFY(disk->storedValue(s - 1, CardField::IsCardChanged).toBool());
    }
    QCOMPARE(disk->storedValue(2, CardField::CardNoSaved).toInt(), 103);
    QVERIFY(!disk->storedValue(2, CardField::IsCardChanged).toBool());
    QVERIFY(rig.telegrams().isEmpty());

    // The simulated reader still holds all cards, so the batch has to overwrite slots 2 and 4.
    setStatus(rig, kStatusOnline);
    rig.memory->btnUpdateCardsClick();
    QVERIFY(rig.waitEnd(60000));
    QCOMPARE(r.cardNumber(2), quint32(0xFFFFFF));
    QCOMPARE(r.function(2), quint8(0xFF));
    QCOMPARE(r.cardNumber(4), quint32(0xFFFFFF));
    QCOMPARE(r.function(4), quint8(0xFF));
    QCOMPARE(r.cardNumber(3), quint32(103));
    // Slot 6 was marked with its own function 05 and is written with it, not with FF.
    QCOMPARE(r.cardNumber(6), quint32(606));
    QCOMPARE(r.function(6), quint8(0x05));
    QVERIFY(!rig.memory->DeleteMode);
    QVERIFY(!rig.marked(2) && !rig.marked(4) && !rig.marked(6));
}

void TestEditing::setFunctions()
{
    for (const QString &status : {kStatusOffline, kStatusOnline}) {
        MemoryRig rig(sim::Model::KIM3121);
        sim::Reader &r = rig.online(123456);
        setStatus(rig, status);
        rig.setSaved(2, 22, "40");
        // Slot 3 has no card, so the function change skips it: it keeps 40 and stays unmarked.
        rig.setSaved(3, 0, "40"); // no card: skipped
        rig.setSaved(4, 44, "40");

        // One row: the message, and the change-card dialog opens instead.
        bool asked = false;
        auto ask = [&]() -> std::optional<QString> { asked = true; return QStringLiteral("0A"); };
        // A single row is refused before ask is called: the call returns false, and the
        // Information text points to the change-card dialog.
        QVERIFY(!rig.memory->btnChangeFunctionClick({1}, ask));
        QCOMPARE(rig.prompter.asked.last().text, QStringLiteral("You must select more than one record!\r\nStandard dialog for one card will now open."));
        QCOMPARE(rig.prompter.asked.last().type, DlgType::Information);
        QVERIFY(!asked);
        // Not OK: nothing changes.
        QVERIFY(rig.memory->btnChangeFunctionClick({1, 2, 3}, [] { return std::optional<QString>(); }));
        QVERIFY(!rig.marked(2));

        QVERIFY(rig.memory->btnChangeFunctionClick({1, 2, 3}, ask));
        QVERIFY(asked);
        if (status == kStatusOnline) {
            QVERIFY(rig.waitEnd());
            QCOMPARE(r.function(2), quint8(0x0A));
            QCOMPARE(r.function(4), quint8(0x0A));
            QCOMPARE(r.cardNumber(4), quint32(44));
        }
        auto disk = rig.onDisk();
        QCOMPARE(disk->storedValue(1, CardField::FuncKDR).toText(), QStringLiteral("0A"));
        QCOMPARE(disk->storedValue(3, CardField::FuncKDR).toText(), QStringLiteral("0A"));
        QCOMPARE(disk->storedValue(2, CardField::FuncKDR).toText(), QStringLiteral("40"));
        QVERIFY(!disk->storedValue(2, CardField::IsCardChanged).toBool());
        // Offline the new function is stored and marked; online it is written at once and the slot
        // stays unmarked.
        QCOMPARE(disk->storedValue(1, CardField::IsCardChanged).toBool(), status == kStatusOffline);
    }
}

// A multi-card delete or "Set function(s)" while a batch runs is refused: the batch would unmark
// a card it has just written and lose the new mark. The batch ends normally.
void TestEditing::editsDuringBatch()
{
    MemoryRig rig(sim::Model::KIM3110);
    // The constructor has already copied fastMode, so this overrides it for both global rows, and
    // the batch is still running when the edits below arrive.
    rig.ws.settings.fastBus = false; // the batch must still run when the edits come
    sim::Reader &r = rig.online(123456);
    for (int s : {1, 2, 3}) rig.setSaved(s, 10 + s, "40", true);
    rig.setSaved(20, 40, "40");
    rig.setSaved(21, 41, "40");
    rig.memory->btnUpdateCardsClick();
    // The first card write location in the log shows that the batch is under way.
    QVERIFY(QTest::qWaitFor([&] { return rig.ws.log.contains("> Location to write card ID: 8200"); }, 5000));
    const qsizetype asked = rig.prompter.asked.size();
    rig.memory->btnDelCardClick({19, 20});
    // The function change is refused but still returns true; it is the log that counts the two
    // refusals.
    QVERIFY(rig.memory->btnChangeFunctionClick({0, 1}, [] { return std::optional<QString>("05"); }));
    QCOMPARE(rig.prompter.asked.size(), asked); // refused before any question
    QCOMPARE(rig.logCount("ERROR: Bus operation is still in progress!"), 2);
    QVERIFY(rig.waitEnd(60000));
    QCOMPARE(rig.logCount(">> Cards updating finished!"), 1);
    for (int s : {1, 2, 3}) {
        QCOMPARE(r.cardNumber(s), quint32(10 + s));
        QVERIFY(!rig.marked(s));
        // Slots 1-3 keep function 40, so the refused 05 never reached the table.
        QCOMPARE(rig.ws.cards.storedValue(s - 1, CardField::FuncKDR).toText(), QStringLiteral("40"));
    }
    // Row 19 (slot 20) keeps its card 40, so the refused delete cleared nothing.
    QCOMPARE(rig.ws.cards.storedValue(19, CardField::CardNoSaved).toInt(), 40);
    QVERIFY(!rig.marked(20) && !rig.marked(21));
    QVERIFY(!rig.memory->DeleteMode);
}

// A record without an ID (a foreign data file) cannot be addressed: nothing is sent or stored.
void TestEditing::slotWithoutId()
{
    for (sim::Model m : bothBuses())
        for (bool del : {false, true}) {
            MemoryRig rig(m);
            rig.online(123456);
            rig.setSaved(5, 555, "40");
            // With the ID null, no memory location can be computed for slot 5.
            rig.ws.cards.setValue(4, CardField::ID, Value::null());
            rig.ws.cards.setCurrent(4);
            if (del) {
                rig.prompter.queueButton(Btn::Ok);
                rig.memory->btnDelCardClick({4});
            } else {
                CardForm f;
                rig.memory->fillCardForm(f);
                f.editCardText("999");
                // The form closes as usual; the failure shows only in the log line and the
                // untouched table.
                QCOMPARE(rig.memory->changeCardOk(f), CardMemory::FormResult::Close);
            }
            QCOMPARE(rig.engine->runningCommand(), BusCommand::None);
            QVERIFY(rig.ws.log.contains("> ERROR calculating location!"));
            // Exactly one failure line for the single edit, whether it was a change or a delete.
            QCOMPARE(rig.ws.log.lines().filter("failed; the card table is unchanged.").size(), 1);
            QTest::qWait(50);
            QVERIFY(rig.telegrams().isEmpty());
            QCOMPARE(rig.ws.cards.storedValue(4, CardField::CardNoSaved).toInt(), 555);
            QVERIFY(!rig.marked(5));
        }
}

QTEST_GUILESS_MAIN(TestEditing)
#include "tst_editing.moc"
