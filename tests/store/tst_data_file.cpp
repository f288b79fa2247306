// Parsing and writing "SIRANO.DAT": the exact bytes, round trips, and every kind of damaged file.
#include "store/Codec.h"
#include "store/DataFile.h"
#include "store/StoreJson.h"
#include "support/Entries.h"
#include "support/StoreFiles.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <vector>

using namespace sirano;
using namespace sirano::test;

// Lets StoreContents be a QTest data column, as roundTrip_data uses it.
Q_DECLARE_METATYPE(sirano::StoreContents)

namespace {

// SIRANO_FIXTURES is a string macro pasted in front of "/store/", so the path is fixed when the
// test is built.
const QString kStoreFixtures = QStringLiteral(SIRANO_FIXTURES "/store/");

// An unreadable fixture ends the whole run through qFatal, rather than failing one test on empty
// bytes.
QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return f.readAll();
}

// Reads a fixture's JSON twin into the contents its data file must parse to.
StoreContents fromJsonFile(const QString& path) {
    return storeFromJson(QJsonDocument::fromJson(readAll(path)).object());
}

// The log-in flag and minutes are narrowed to int16_t and not checked here, so rows can hand
// values such as 1000 to the writer to see it refuse them.
StoreContents contents(const QString& password, int login, int minutes,
                       const std::vector<SiteEntry>& entries) {
    StoreContents c;
    c.settings.masterPassword = password;
    c.settings.autoLoginAtStart = static_cast<int16_t>(login);
    c.settings.autoLogoutMinutes = static_cast<int16_t>(minutes);
    for (const SiteEntry& e : entries)
        c.siteTable.append(e);
    return c;
}

// Compares the settings, then the count, then each entry; a failing entry's index goes into the
// message.
void compareContents(const StoreContents& actual, const StoreContents& expected) {
    QCOMPARE(actual.settings, expected.settings);
    QCOMPARE(actual.siteTable.siteCount(), expected.siteTable.siteCount());
    for (int i = 0; i < expected.siteTable.siteCount(); ++i)
        QVERIFY2(actual.siteTable.at(i) == expected.siteTable.at(i),
                 qPrintable(QString::number(i)));
}

// The header of a file, decoded: the settings as the file holds them.
QString decodedHeader(const QByteArray& bytes) {
    // The header is the file's first quoted text; it is decoded with a fresh generator, since
    // decoding starts from the stored text's own seed digit.
    const qsizetype start = bytes.indexOf('"') + 1;
    Generator g;
    return decodeText(g, QString::fromLatin1(bytes.mid(start, bytes.indexOf('"', start) - start)));
}

// A fresh generator each time, so the same contents always give the same bytes.
QByteArray serialize(const StoreContents& c) {
    Generator g;
    return serializeDataFile(c.siteTable, c.settings, g);
}

// The English left in a text meant to be Japanese: words of two or more ASCII letters, once the
// parts that may stay as they are (a value from the file, the system's error) are taken out.
QStringList englishWords(QString text, const QStringList& asGiven) {
    // The given parts are removed first, so letters inside a value from the file or a system
    // message do not count as English.
    for (const QString& part : asGiven)
        text.remove(part);
    // Built once as a static; single letters such as a field number's neighbour do not count as
    // words.
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}"));
    QStringList words;
    for (auto it = word.globalMatch(text); it.hasNext();)
        words << it.next().captured();
    return words;
}

// Parsed from a buffer of exactly the file's size, without the terminating zero of a QByteArray,
// so that a reading past the end shows (under the address sanitizer).
StoreContents parse(const QByteArray& bytes) {
    // fromRawData keeps no copy, so the vector holding the bytes must live until the parse
    // returns, as it does within this call.
    const std::vector<char> exact(bytes.begin(), bytes.end());
    Generator g;
    return parseDataFile(QByteArray::fromRawData(exact.data(), bytes.size()), g,
                         QStringLiteral("test.dat"));
}

}  // namespace

class DataFileTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void bytesOfTheBaseFormat_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("mixed entries") << "mixed";
        QTest::newRow("empty table") << "empty-table";
    }
    // Checked both ways: parsing the fixture must give its JSON twin, and writing the twin must
    // give the fixture byte for byte.
    void bytesOfTheBaseFormat() {
        // The fixtures were written by an independent implementation from a fresh generator.
        QFETCH(QString, name);
        const QByteArray bytes = readAll(kStoreFixtures + name + QStringLiteral(".dat"));
        const StoreContents expected =
            fromJsonFile(kStoreFixtures + name + QStringLiteral(".json"));
        compareContents(parse(bytes), expected);
        QCOMPARE(serialize(expected), bytes);
    }

    void emptyTableIsTheHeaderLine() {
        // With no password the header stores "Blank Passphrase!", then the log-in flag 0 as one
        // digit and the minutes 5 as three, 005.
        const QByteArray bytes = serialize(contents(QString(), 0, 5, {}));
        // A single CRLF means the header is the only line.
        QCOMPARE(bytes.count("\r\n"), 1);
        QVERIFY(bytes.endsWith("\"\r\n"));
        QCOMPARE(decodedHeader(bytes), QStringLiteral("Blank Passphrase!0005"));
        QCOMPARE(parse(bytes).siteTable.siteCount(), 0);
    }

    // passwordBack is the password as read back: the marker itself comes back as no password, and
    // the rows ending in or made of digits check that the log-in digit and three minute digits
    // after it are told apart from the password's own digits.
    void roundTrip_data() {
        QTest::addColumn<StoreContents>("stored");
        QTest::addColumn<QString>("passwordBack");
        const SiteEntry plain = entry(
            QStringLiteral("Log in, please"), QStringLiteral("https://a.example/?x=1,2"), QString(),
            {field(0, 1, QStringLiteral("text"), QStringLiteral("user"), QStringLiteral("bob"))});
        QTest::newRow("no password") << contents(QString(), 0, 0, {plain}) << "";
        QTest::newRow("password and settings")
            << contents(QStringLiteral("secret"), 1, 5, {plain}) << "secret";
        QTest::newRow("password is the marker")
            << contents(QStringLiteral("Blank Passphrase!"), 0, 10, {}) << "";
        QTest::newRow("password ending in digits")
            << contents(QStringLiteral("pass1234"), 9, 999, {}) << "pass1234";
        QTest::newRow("password of digits") << contents(QStringLiteral("0000"), 0, 0, {}) << "0000";
        QTest::newRow("password with emoji and quote")
            << contents(QStringLiteral("p\"w\U0001F511"), 1, 0, {}) << "p\"w\U0001F511";
        QTest::newRow("japanese")
            << contents(QStringLiteral("暗証"), 0, 30,
                        {entry(QStringLiteral("ログイン｜銀行"), QStringLiteral("https://例え.jp/"),
                               QStringLiteral("ログイン"),
                               {field(2, 3, QStringLiteral("Password"), QStringLiteral("暗証番号"),
                                      QStringLiteral("ﾊﾟｽﾜｰﾄﾞ～"))})})
            << "暗証";
        // An entry with no fields, fields at position 0 and at the int16_t top, and empty texts
        // all round.
        QTest::newRow("field count 0 and empty values")
            << contents(QStringLiteral("x"), 0, 1,
                        {entry(QString(), QString(), QString(), {}),
                         entry(QStringLiteral("t"), QStringLiteral("u"), QStringLiteral("k"),
                               {field(0, 0, QString(), QString(), QString()),
                                field(-1, 32767, QStringLiteral("checkbox"), QStringLiteral("c"),
                                      QStringLiteral("True"))})})
            << "x";
        QTest::newRow("quotes and line ends")
            << contents(
                   QString(), 0, 0,
                   {entry(QStringLiteral("Say \"hi\""), QStringLiteral("\"\""),
                          QStringLiteral("a\r\nb\nc\rd"),
                          {field(0, 0, QStringLiteral("te\"xt"), QStringLiteral("line\r\nend,"),
                                 QStringLiteral("v\"al\r\nue"))})})
            << "";
        // Texts outside CP932, in the password and in the plain texts, make the file UTF-8 and
        // must still read back.
        QTest::newRow("outside cp932")
            << contents(QStringLiteral("€"), 0, 0,
                        {entry(QStringLiteral("Café \U0001F600"),
                               QStringLiteral("https://x.example/〜user"), QString(),
                               {field(0, 0, QStringLiteral("text"), QStringLiteral("naïve"),
                                      QStringLiteral("¥100"))})})
            << "€";
        // kFieldColumns fields, the count the row's name gives as 101.
        std::vector<SiteField> many;
        for (int j = 0; j < kFieldColumns; ++j)
            many.push_back(field(j / 10, j, QStringLiteral("text"), QStringLiteral("f%1").arg(j),
                                 QStringLiteral("value %1").arg(j)));
        QTest::newRow("101 fields")
            << contents(QStringLiteral("p"), 0, 0,
                        {entry(QStringLiteral("m"), QStringLiteral("u"), QString(), many)})
            << "p";
    }
    void roundTrip() {
        QFETCH(StoreContents, stored);
        QFETCH(QString, passwordBack);
        // Only the password may differ in what comes back.
        StoreContents expected = stored;
        expected.settings.masterPassword = passwordBack;
        compareContents(parse(serialize(stored)), expected);
    }

    // Each row holds a title and the whole entry line the file must end with: the title, field
    // count 0, address "u", an empty keyword and the index 0.
    void encodingOfTheFile_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QByteArray>("expectedLine");
        QTest::newRow("cp932") << "日本 \\ ～"
                               << QByteArray(
                                      "\"\x93\xfa\x96\x7b \x5c \x81\x60\",0,\"u\",\"\",0\r\n");
        // A quote inside a text is doubled.
        QTest::newRow("doubled quote") << "a\"b" << QByteArray("\"a\"\"b\",0,\"u\",\"\",0\r\n");
        // Line ends inside quotes are written as they are.
        QTest::newRow("raw line end") << "a\r\nb" << QByteArray("\"a\r\nb\",0,\"u\",\"\",0\r\n");
        QTest::newRow("utf-8 for e acute") << "é" << QByteArray("\"\xc3\xa9\",0,\"u\",\"\",0\r\n");
        QTest::newRow("utf-8 for wave dash")
            << "〜" << QByteArray("\"\xe3\x80\x9c\",0,\"u\",\"\",0\r\n");
    }
    void encodingOfTheFile() {
        QFETCH(QString, title);
        QFETCH(QByteArray, expectedLine);
        const QByteArray bytes = serialize(
            contents(QString(), 0, 0, {entry(title, QStringLiteral("u"), QString(), {})}));
        // Rows whose names start with "utf-8" expect the UTF-8 byte order mark at the start of the
        // file, the others none.
        const bool utf8 = QByteArray(QTest::currentDataTag()).startsWith("utf-8");
        QCOMPARE(bytes.startsWith("\xEF\xBB\xBF"), utf8);
        QVERIFY2(bytes.endsWith(expectedLine), bytes.constData());
        // The title must read back from either encoding.
        QCOMPARE(parse(bytes).siteTable.at(0).title, title);
    }

    // The file is CP932 only when every plain text of every entry fits; a text that does not,
    // however late, makes the whole file UTF-8.
    void encodingDecidedByEveryText_data() {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("utf8");
        // The text that may not fit sits in the second entry, after a whole first entry that fits.
        QTest::newRow("latin-1 name") << ""
                                      << "text"
                                      << "naïve" << true;
        QTest::newRow("japanese type and name") << ""
                                                << "テキスト"
                                                << "名前" << false;
        QTest::newRow("wave dash keyword") << "〜"
                                           << "text"
                                           << "n" << true;
        // A quote fits CP932; it is doubled in the file, not a reason for UTF-8.
        QTest::newRow("quote in a name") << ""
                                         << "text"
                                         << "a\"b" << false;
        QTest::newRow("emoji name") << ""
                                    << "text"
                                    << "\U0001F600" << true;
    }
    void encodingDecidedByEveryText() {
        QFETCH(QString, keyword);
        QFETCH(QString, type);
        QFETCH(QString, name);
        QFETCH(bool, utf8);
        const StoreContents stored = contents(
            QStringLiteral("pw"), 0, 0,
            {entry(QStringLiteral("first"), QStringLiteral("u"), QString(),
                   {field(0, 0, QStringLiteral("text"), QStringLiteral("user"),
                          QStringLiteral("v"))}),
             entry(
                 QStringLiteral("second"), QStringLiteral("u"), keyword,
                 {field(0, 0, QStringLiteral("text"), QStringLiteral("user"), QStringLiteral("v")),
                  field(0, 1, type, name, QStringLiteral("w"))})});
        const QByteArray bytes = serialize(stored);
        QCOMPARE(bytes.startsWith("\xEF\xBB\xBF"), utf8);
        StoreContents expected = stored;
        compareContents(parse(bytes), expected);
    }

    void readingTolerance_data() {
        // Spellings an independent writer or a hand edit may use; all mean the same entry.
        QTest::addColumn<QByteArray>("entryLine");
        // The trailing index 77 is not checked against the entry's place.
        QTest::newRow("wrong trailing index")
            << QByteArray("\"t\",1,\"u\",\"\",0,2,\"text\",\"n\",\"%V\",77\r\n");
        QTest::newRow("empty keyword without quotes")
            << QByteArray("\"t\",1,\"u\",,0,2,\"text\",\"n\",\"%V\",0\r\n");
        QTest::newRow("no final line end")
            << QByteArray("\"t\",1,\"u\",\"\",0,2,\"text\",\"n\",\"%V\",0");
        QTest::newRow("bare line feeds")
            << QByteArray("\"t\",1,\"u\",\"\",0,2,\"text\",\"n\",\"%V\",0\n");
        // A line end where a comma would stand separates values as well.
        QTest::newRow("values across lines")
            << QByteArray("\"t\",1,\"u\",\"\"\r\n0,2,\"text\",\"n\",\"%V\"\r\n0\r\n");
        QTest::newRow("blanks around numbers")
            << QByteArray("\"t\", 1 ,\"u\",\"\", 0,2 ,\"text\",\"n\",\"%V\",0\r\n");
        QTest::newRow("quoted number")
            << QByteArray("\"t\",\"1\",\"u\",\"\",0,2,\"text\",\"n\",\"%V\",0\r\n");
        QTest::newRow("numbers with zeros and signs")
            << QByteArray("\"t\",1,\"u\",\"\",-0,0000002,\"text\",\"n\",\"%V\",0\r\n");
    }
    void readingTolerance() {
        QFETCH(QByteArray, entryLine);
        Generator g;
        // The value is encoded before the header from one generator; decoding starts from each
        // stored text's own seed digit, so that order does not matter.
        const QByteArray value = encodeText(g, QStringLiteral("v")).toLatin1();
        const QByteArray header =
            '"' + encodeText(g, QStringLiteral("Blank Passphrase!0005")).toLatin1() + "\"\r\n";
        // replace changes entryLine in place; it is this test's own copy.
        const StoreContents c = parse(header + entryLine.replace("%V", value));
        QCOMPARE(c.siteTable.siteCount(), 1);
        QVERIFY(c.siteTable.at(0) == entry(QStringLiteral("t"), QStringLiteral("u"), QString(),
                                           {field(0, 2, QStringLiteral("text"), QStringLiteral("n"),
                                                  QStringLiteral("v"))}));
        // The header's "0005" gives minutes 5.
        QCOMPARE(c.settings.autoLogoutMinutes, int16_t{5});
    }

    // A position spelled otherwise in the third field of a line whose first two are as the
    // writer writes them: read as a value on its own, and a fault reported at its place.
    void positionAfterPlainFields_data() {
        QTest::addColumn<QByteArray>("spelled");
        QTest::addColumn<int>("read");   // the form position read, when it loads
        QTest::addColumn<int>("error");  // else the error number; its place is value 15 of line 2
        // The two ends of the int16_t range must both read.
        QTest::newRow("least") << QByteArray("-32768") << -32768 << 0;
        QTest::newRow("most") << QByteArray("32767") << 32767 << 0;
        QTest::newRow("leading zeros") << QByteArray("0000000000007") << 7 << 0;
        QTest::newRow("minus alone") << QByteArray("-") << 0 << err::kTypeMismatch;
        QTest::newRow("letters") << QByteArray("7x") << 0 << err::kTypeMismatch;
        QTest::newRow("one too many") << QByteArray("32768") << 0 << err::kOverflow;
        QTest::newRow("one too few") << QByteArray("-32769") << 0 << err::kOverflow;
        // 4294967297 is 2^32 + 1, which would read as 1 if cut to 32 bits.
        QTest::newRow("past 32 bits") << QByteArray("4294967297") << 0 << err::kOverflow;
    }
    void positionAfterPlainFields() {
        QFETCH(QByteArray, spelled);
        QFETCH(int, read);
        QFETCH(int, error);
        QList<SiteField> fields;
        for (int j = 0; j < 3; ++j)
            fields << field(0, j, QStringLiteral("text"), QStringLiteral("n%1").arg(j),
                            QStringLiteral("v%1").arg(j));
        const StoreContents c = contents(
            QString(), 1, 0, {entry(QStringLiteral("t"), QStringLiteral("u"), QString(), fields)});
        QByteArray bytes = serialize(c);
        // The third field's form position 0, with its element 2, type and name, occurs only once,
        // so it is the one replaced.
        const QByteArray third = ",0,2,\"text\",\"n2\"";
        QCOMPARE(bytes.count(third), 1);
        // The leading comma is put back because the search text began with it.
        bytes.replace(third, ',' + spelled + ",2,\"text\",\"n2\"");
        try {
            // A load that succeeds must be a row whose error is 0, and the value after the
            // position must still read as v2.
            const StoreContents back = parse(bytes);
            QCOMPARE(error, 0);
            QCOMPARE(back.siteTable.at(0).formIndex(2), read);
            QCOMPARE(back.siteTable.at(0).fieldValue(2), QStringLiteral("v2"));
        } catch (const LoadError& e) {
            QCOMPARE(e.number(), error);
            QCOMPARE(e.line(), 2);
            QCOMPARE(e.position(), 15);
        }
    }

    // The header holds one log-in digit and three minute digits ("pw1005" for password pw, flag 1,
    // 5 minutes), so 1000 minutes, a flag of 10 or any negative value cannot be written.
    void settingsThatDoNotFitAreNotWritten_data() {
        QTest::addColumn<int>("login");
        QTest::addColumn<int>("minutes");
        QTest::newRow("minutes 1000") << 0 << 1000;
        QTest::newRow("negative minutes") << 0 << -1;
        QTest::newRow("log-in flag 10") << 10 << 0;
        QTest::newRow("negative log-in flag") << -1 << 0;
    }
    void settingsThatDoNotFitAreNotWritten() {
        QFETCH(int, login);
        QFETCH(int, minutes);
        const StoreContents c = contents(QString(), login, minutes, {});
        try {
            serialize(c);
            // The write must throw; reaching QFAIL means it did not.
            QFAIL("no error");
        } catch (const SiranoError& e) {
            QCOMPARE(e.number(), err::kSubscriptOutOfRange);
        }
    }

    // Each row holds a damaged fixture, the error number, the line and value place it is reported
    // at (values counted from 1, 0 for an empty file), and words its English reason must contain.
    void damagedFiles_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("number");
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("reason");
        QTest::newRow("0 bytes") << "zero-bytes.dat" << err::kInputPastEnd << 1 << 0
                                 << "the file is empty";
        QTest::newRow("cut inside the header")
            << "header-only-cut.dat" << err::kInputPastEnd << 1 << 1 << "never closed";
        // Value 8 is the first field's name: title, count, address, keyword, form position,
        // element and type come before it.
        QTest::newRow("cut inside an entry")
            << "cut-inside-entry.dat" << err::kInputPastEnd << 2 << 8
            << "the file ends where the name of field 0 of entry 0 should follow";
        QTest::newRow("extra empty line")
            << "extra-empty-line.dat" << err::kInputPastEnd << 4 << 1
            << "the file ends where the field count of entry 1 should follow";
        QTest::newRow("field count not a number")
            << "field-count-not-a-number.dat" << err::kTypeMismatch << 2 << 2
            << "the field count of entry 0 \"x\" is not a whole number";
        QTest::newRow("form position not a number")
            << "form-index-not-a-number.dat" << err::kTypeMismatch << 2 << 5
            << "the form position of field 0 of entry 0 \"1a\" is not a whole number";
        QTest::newRow("number too large")
            << "number-overflow.dat" << err::kOverflow << 2 << 5 << "outside -32768 to 32767";
        QTest::newRow("102 fields")
            << "too-many-fields.dat" << err::kSubscriptOutOfRange << 2 << 2
            << "the field count of entry 0 is 102; an entry holds 0 to 101 fields";
        QTest::newRow("negative field count")
            << "negative-field-count.dat" << err::kSubscriptOutOfRange << 2 << 2 << "is -1";
        QTest::newRow("header too short") << "short-header.dat" << err::kInvalidArgument << 1 << 1
                                          << "the header decodes to 3 characters";
        QTest::newRow("empty header")
            << "empty-header.dat" << err::kInvalidArgument << 1 << 1 << "the header is empty";
        // Value 9 is the first field's stored value.
        QTest::newRow("empty stored value")
            << "empty-stored-value.dat" << err::kInvalidArgument << 2 << 9
            << "the stored value of field 0 of entry 0 is empty";
        QTest::newRow("unclosed quote")
            << "unclosed-quote.dat" << err::kInputPastEnd << 3 << 1 << "never closed";
        QTest::newRow("text after a quote")
            << "text-after-quote.dat" << err::kBadFileFormat << 2 << 1 << "followed by \"tle\"";
        QTest::newRow("minutes out of range") << "minutes-out-of-range.dat" << err::kBadFileFormat
                                              << 1 << 1 << "minutes in the header, \"-12\"";
    }
    void damagedFiles() {
        QFETCH(QString, file);
        QFETCH(int, number);
        QFETCH(int, line);
        QFETCH(int, position);
        QFETCH(QString, reason);
        const QString path = kStoreFixtures + QStringLiteral("bad/") + file;
        // The file's bytes are kept to show the failed load leaves the file unchanged.
        const QByteArray before = readAll(path);

        // The store is filled beforehand; a failed load must leave its password, its entry count
        // and its entry as they were.
        TestStore state;
        state.settings.masterPassword = QStringLiteral("kept");
        state.siteTable.append(entry(QStringLiteral("kept"), QString(), QString(), {}));
        try {
            loadStore(state, path);
            QFAIL("the damaged file loaded");
        } catch (const LoadError& e) {
            QCOMPARE(e.number(), number);
            QCOMPARE(e.file(), path);
            QCOMPARE(e.line(), line);
            QCOMPARE(e.position(), position);
            QVERIFY2(e.reasonText(Language::English).contains(reason),
                     qPrintable(e.reasonText(Language::English)));
            // The message names the file and the line as well as the reason.
            QVERIFY2(e.message().contains(path), qPrintable(e.message()));
            QVERIFY2(e.message().contains(QStringLiteral("line %1").arg(line)),
                     qPrintable(e.message()));
            // The tray program shows the same reason in Japanese, the file's value as it is.
            const QString japanese = e.reasonText(Language::Japanese);
            QVERIFY2(englishWords(japanese, {e.reason().text}).isEmpty(), qPrintable(japanese));
        }
        QCOMPARE(state.settings.masterPassword, QStringLiteral("kept"));
        QCOMPARE(state.siteTable.siteCount(), int16_t{1});
        QCOMPARE(state.siteTable.at(0).title, QStringLiteral("kept"));
        QCOMPARE(readAll(path), before);
    }

    void cutAndCorruptedFilesFailCleanly() {
        // Every cut and many single-byte changes of a good file: a load or a LoadError, nothing
        // else.
        const QByteArray good = readAll(kStoreFixtures + QStringLiteral("mixed.dat"));
        // What loads is a store like any other: written again, it reads back the same.
        const auto loadsOrRefuses = [](const QByteArray& bytes) {
            StoreContents loaded;
            try {
                loaded = parse(bytes);
            } catch (const LoadError&) {
                return;
            }
            // Written again and read back, loaded contents must come out the same.
            compareContents(parse(serialize(loaded)), loaded);
        };
        int refusedCuts = 0;
        // Every cut from 0 bytes to one short of the whole file.
        for (qsizetype n = 0; n < good.size(); ++n) {
            try {
                const StoreContents c = parse(good.left(n));
                // Only a cut at the end of an entry's last value loads.
                QVERIFY2(good.left(n).endsWith("\r\n") || good.at(n) == '\r' || good.at(n) == '\n',
                         qPrintable(QString::number(n)));
                QVERIFY(c.siteTable.siteCount() <= 3);
            } catch (const LoadError&) {
                ++refusedCuts;
            }
        }
        // More than nine in ten cuts must be refused.
        QVERIFY(refusedCuts > good.size() * 9 / 10);
        for (qsizetype i = 0; i < good.size(); ++i) {
            // Each byte in turn is set to a quote, a comma, a line end, a letter, a digit, a
            // minus, a CP932 lead byte and 0xFD.
            for (const char b : {'"', ',', '\r', '\n', 'x', '0', '-', '\x81', '\xFD'}) {
                QByteArray bad = good;
                bad[i] = b;
                loadsOrRefuses(bad);
                // A failed QCOMPARE inside the lambda returns only from the lambda, so the failure
                // is checked here to stop and name the byte and its new value.
                if (QTest::currentTestFailed())
                    QFAIL(qPrintable(QStringLiteral("byte %1 set to %2").arg(i).arg(int(b))));
            }
        }
    }

    // Every reason reads in both languages, the Japanese one without English beyond the value or
    // the system's error it carries (and the name of the variable HOME).
    void everyReasonInBothLanguages() {
        // A fixed system error text, carried through the reason so its passage into both languages
        // can be checked.
        const QString systemError = QStringLiteral("No space left on device");
        // Every kind from 0 to LockNotWritable is tried, the loop taking that kind as the last.
        for (int k = 0; k <= int(Reason::Kind::LockNotWritable); ++k) {
            // Each reason gets a value name (form position of field 2 of entry 3), the system
            // error, 7 and 101, so any kind that uses them shows them.
            const Reason r{Reason::Kind(k), ValueName{ValueName::Kind::FormPosition, 3, 2},
                           systemError, 7, 101};
            const QString english = reasonText(r, Language::English);
            const QString japanese = reasonText(r, Language::Japanese);
            QVERIFY2(!english.isEmpty() && !japanese.isEmpty(), qPrintable(QString::number(k)));
            // English reasons start lower case and end without a full stop, so they can sit inside
            // a longer message.
            QVERIFY2(english.at(0).isLower() && !english.endsWith(u'.'), qPrintable(english));
            QVERIFY2(englishWords(japanese, {systemError, QStringLiteral("HOME")}).isEmpty(),
                     qPrintable(japanese));
            // What the English says of its arguments, the Japanese says too.
            for (const QString& part : {systemError, QStringLiteral("101"), QStringLiteral("7")}) {
                if (english.contains(part))
                    QVERIFY2(japanese.contains(part), qPrintable(english + " / " + japanese));
            }
        }
        // ValueName with 4 and 1 reads as field 1 of entry 4, as the expected texts show.
        const Reason named{Reason::Kind::EndsEarly, ValueName{ValueName::Kind::Name, 4, 1}};
        QCOMPARE(
            reasonText(named, Language::English),
            QStringLiteral("the file ends where the name of field 1 of entry 4 should follow"));
        QCOMPARE(
            reasonText(named, Language::Japanese),
            QStringLiteral("エントリ 4 の項目 1 の名前があるはずの所でファイルが終わっています"));
    }

    // A header that decodes to too few characters counts them in correct English.
    void headerCharacterCount_data() {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("reason");
        QTest::newRow("one") << "1"
                             << "the header decodes to 1 character, too few";
        QTest::newRow("two") << "12"
                             << "the header decodes to 2 characters, too few";
    }
    void headerCharacterCount() {
        QFETCH(QString, header);
        QFETCH(QString, reason);
        Generator g;
        // A header built by hand: a quote, the stored text, a quote and CRLF, with no entries
        // after it.
        const QByteArray bytes = '"' + encodeText(g, header).toLatin1() + "\"\r\n";
        try {
            parse(bytes);
            QFAIL("loaded");
        } catch (const LoadError& e) {
            QCOMPARE(e.number(), err::kInvalidArgument);
            // The message must say "1 character" in the singular and "2 characters" in the plural.
            QVERIFY2(e.message().contains(reason), qPrintable(e.message()));
        }
    }

    void entryLimit() {
        // 1001 entries load; a 1002nd is refused at its line.
        StoreContents c = contents(QString(), 0, 0, {});
        // kTableSlots entries, 1001 as the count check shows.
        for (int i = 0; i < kTableSlots; ++i)
            c.siteTable.append(entry(QStringLiteral("t%1").arg(i), QString(), QString(), {}));
        QByteArray bytes = serialize(c);
        QCOMPARE(parse(bytes).siteTable.siteCount(), int16_t{1001});
        // The 1002nd entry's line: a title, 0 fields, an empty address and keyword, and the index
        // 1001.
        bytes += "\"one too many\",0,\"\",\"\",1001\r\n";
        try {
            parse(bytes);
            QFAIL("a 1002nd entry loaded");
        } catch (const LoadError& e) {
            QCOMPARE(e.number(), err::kSubscriptOutOfRange);
            QCOMPARE(e.line(), 1003);
        }
    }

    // A large file is read in two halves side by side; it must read exactly as in one: the same
    // table, the generator left by the file's last stored value, and a fault reported at its own
    // line, wherever the halves meet.
    void largeFileReadsAsInOne_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("errorLine");  // 0: loads
        // Each row changes the file in one way; errorLine is where the load must fail, 0 when it
        // loads.
        QTest::newRow("one entry a line") << "" << 0;
        QTest::newRow("an entry over two lines where the halves meet") << "break middle line" << 0;
        QTest::newRow("line ends inside every title") << "line end in titles" << 0;
        QTest::newRow("no stored value after the middle") << "no fields from 300" << 0;
        QTest::newRow("fault in the last entry") << "fault in last entry" << 1002;
        QTest::newRow("1002 entries") << "one too many" << 1003;
    }
    void largeFileReadsAsInOne() {
        QFETCH(QString, change);
        QFETCH(int, errorLine);
        StoreContents c = contents(QStringLiteral("pw"), 1, 5, {});
        for (int i = 0; i < kTableSlots; ++i) {
            // Past entry 300 without fields, long addresses keep the middle of the file there.
            const bool noFields = change == u"no fields from 300" && i >= 300;
            // With "line end in titles" each title holds a CRLF, so each entry spans two lines.
            SiteEntry e =
                entry(change == u"line end in titles" ? QStringLiteral("Site\r\n%1").arg(i)
                                                      : QStringLiteral("Site %1").arg(i),
                      QStringLiteral("https://s%1.example/")
                          .arg(i)
                          .leftJustified(noFields ? 1000 : 0, u'a'),
                      QString(), {});
            // Values of several lengths: the generator's state after a value tells its length.
            for (int j = 0; j < (noFields ? 0 : 30); ++j)
                e.appendField(
                    0, static_cast<int16_t>(j), u"text", QStringLiteral("field%1").arg(j),
                    QStringLiteral("v%1-%2-").arg(i).arg(j).leftJustified(10 + (i + j) % 13, u'x'));
            c.siteTable.append(std::move(e));
        }
        QByteArray bytes = serialize(c);
        // Above 1 MiB, so the file is large enough to be split.
        QVERIFY(bytes.size() > 1 << 20);

        // The generator as the last stored value leaves it.
        const QList<QByteArray> lines = bytes.split('\n');
        // Entry 1000 is the last with fields, or entry 299 when entries from 300 on have none.
        const int lastWithFields = change == u"no fields from 300" ? 299 : 1000;
        const QByteArray& line =
            lines[change == u"line end in titles" ? 2 * lastWithFields + 2 : lastWithFields + 1];
        // The last field's stored value is the line's last quoted text, since only the unquoted
        // index follows it.
        const qsizetype end = line.lastIndexOf('"');
        const qsizetype start = line.lastIndexOf('"', end - 1) + 1;
        Generator last;
        // Decoding that value alone leaves last where the loader's generator must end after the
        // whole file.
        decodeTextBytes(last, QByteArrayView(line).sliced(start, end - start));

        // The middle of the bytes, roughly where the halves meet.
        const qsizetype middle = bytes.size() / 2;
        if (change == u"break middle line") {
            // The line end after the middle then falls inside an entry.
            const qsizetype at = bytes.indexOf("\",", middle) + 1;
            QVERIFY(at < bytes.indexOf('\n', middle));
            // The comma after a quoted value becomes CRLF, a separator the reader also takes, so
            // the file still loads.
            bytes.replace(at, 1, "\r\n");
        } else if (change == u"fault in last entry") {
            // Searching back from size - 2 skips the final LF and finds the one ending the line
            // before, so the last line starts just after it.
            const qsizetype lastLine = bytes.lastIndexOf('\n', bytes.size() - 2) + 1;
            const qsizetype form = bytes.indexOf("\"\",0,", lastLine) + 3;
            bytes.replace(form, 1, "x");
        } else if (change == u"one too many") {
            bytes += "\"one too many\",0,\"\",\"\",1001\r\n";
        }

        Generator gen;
        try {
            // A fresh generator: after the load it must be where the last stored value leaves it.
            const StoreContents loaded = parseDataFile(bytes, gen, QStringLiteral("test.dat"));
            QCOMPARE(errorLine, 0);
            compareContents(loaded, c);
            QCOMPARE(gen.state(), last.state());
        } catch (const LoadError& e) {
            QVERIFY2(errorLine != 0, qPrintable(e.message()));
            QCOMPARE(e.line(), errorLine);
        }
    }

    // A large table is written in two halves side by side; its bytes must be those of writing it
    // in order, every stored value scrambled from the generator as the one before left it. Among
    // the values: ones of several lengths, non-ASCII ones and ones past the keystream cache, in
    // both halves. Once in CP932, once in UTF-8 (a title code page 932 lacks).
    void largeTableWritesAsInOne_data() {
        QTest::addColumn<bool>("utf8");
        QTest::newRow("CP932") << false;
        QTest::newRow("UTF-8") << true;
    }
    void largeTableWritesAsInOne() {
        QFETCH(bool, utf8);
        // Password pw, log-in flag 1 and 5 minutes, which the header stores as "pw1005".
        StoreContents c = contents(QStringLiteral("pw"), 1, 5, {});
        for (int i = 0; i < kTableSlots; ++i) {
            SiteEntry e = entry(QStringLiteral("Site %1").arg(i),
                                QStringLiteral("https://s%1.example/").arg(i), QString(), {});
            // Entry 700's title holds é and an emoji that CP932 lacks, which makes the whole file
            // UTF-8.
            if (utf8 && i == 700)
                e.title = QStringLiteral("Site é 😀");
            for (int j = 0; j < 30; ++j) {
                // Values of 10 to 22 characters, set by (i + j) % 13.
                QString value =
                    QStringLiteral("v%1-%2-").arg(i).arg(j).leftJustified(10 + (i + j) % 13, u'x');
                // Every 97th value gets 値¥é, characters beyond ASCII for the code text.
                if ((i + j) % 97 == 0)
                    value += QStringLiteral("値¥é");
                // i * 30 + j runs from 0 to 30029, so values 0, 4001 and so on up to 28007 are
                // stretched to 600 characters: eight of them, spread over the table.
                if ((i * 30 + j) % 4001 == 0)
                    value = value.leftJustified(600, u'y');
                e.appendField(0, static_cast<int16_t>(j), u"text", QStringLiteral("field%1").arg(j),
                              value);
            }
            c.siteTable.append(std::move(e));
        }

        Generator gen;
        // A chosen start state rather than a fresh generator's, so writing must go on from
        // whatever state it is given.
        gen.setState(0x2468AC);
        // in encodes the same values one after another in file order, as the writer must.
        Generator in = gen;
        const auto text = [utf8](const QString& t) {
            // Latin-1 is enough in the CP932 case because every plain text there is ASCII; entry
            // 700's title only changes in the UTF-8 case.
            QByteArray quoted = utf8 ? t.toUtf8() : t.toLatin1();
            return '"' + quoted + '"';
        };
        const auto stored = [&in](const QString& t) {
            return '"' + encodeText(in, t).toLatin1() + '"';
        };
        QByteArray expected = utf8 ? QByteArray("\xEF\xBB\xBF") : QByteArray();
        // The header's stored text comes first and takes the first state.
        expected += stored(QStringLiteral("pw1005")) + "\r\n";
        for (int i = 0; i < kTableSlots; ++i) {
            const SiteEntry& e = c.siteTable.at(i);
            // Title, field count, address and keyword, each text quoted.
            expected += text(e.title) + ',' + QByteArray::number(e.fieldCount()) + ',' +
                        text(e.url) + ',' + text(e.urlKeyword);
            for (int j = 0; j < e.fieldCount(); ++j)
                expected += ',' + QByteArray::number(e.formIndex(j)) + ',' +
                            QByteArray::number(e.elementIndex(j)) + ',' + text(e.fieldType(j)) +
                            ',' + text(e.fieldName(j)) + ',' + stored(e.fieldValue(j));
            // The entry's index and CRLF end each line.
            expected += ',' + QByteArray::number(i) + "\r\n";
        }
        QVERIFY(expected.size() > 1 << 20);
        QCOMPARE(serializeDataFile(c.siteTable, c.settings, gen), expected);
        // The writer's generator must end where in ends after the last value.
        QCOMPARE(gen.state(), in.state());
    }

    // A missing file and a folder in its place give different error numbers.
    void fileThatCannotBeOpened_data() {
        QTest::addColumn<QString>("relativePath");
        QTest::addColumn<int>("number");
        QTest::newRow("missing") << "nothing.dat" << err::kFileNotFound;
        QTest::newRow("a folder") << "folder" << err::kPathFileAccess;
    }
    void fileThatCannotBeOpened() {
        QFETCH(QString, relativePath);
        QFETCH(int, number);
        QTemporaryDir dir;
        // Made before the load, so the folder row finds a folder where it expects a file.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        TestStore state;
        try {
            loadStore(state, dir.filePath(relativePath));
            QFAIL("loaded");
        } catch (const LoadError& e) {
            QCOMPARE(e.number(), number);
            // The message names the path that could not be opened.
            QVERIFY(e.message().contains(dir.filePath(relativePath)));
        }
    }
};

QTEST_GUILESS_MAIN(DataFileTest)
#include "tst_data_file.moc"
