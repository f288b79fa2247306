// The generator's fixed vectors, the CP932 table and the stored-text codec.
#include "store/Codec.h"
#include "store/Cp932.h"
#include "store/Error.h"
#include "store/Generator.h"
#include "support/Errors.h"

#include <QRegularExpression>
#include <QTest>
#include <algorithm>
#include <functional>
#include <random>
#include <string>

using namespace sirano;
using sirano::test::errorNumber;

namespace {

// Undoes the scrambling of a stored text by hand: the code text, first character's digits first.
QString codeTextOf(const QString& stored) {
    const int k = stored[0].digitValue();
    Generator g;
    g.reset(-1.0f);
    g.reseed(k);
    QString reversed;
    for (qsizetype j = 1; j < stored.size(); ++j) {
        const int d = QStringLiteral("0123456789ABCDEF").indexOf(stored[j]);
        const int r = static_cast<int>(static_cast<double>(g.draw()) * 16.0);
        reversed.append(QStringLiteral("0123456789ABCDEF")[(d + 16 - r) % 16]);
    }
    std::reverse(reversed.begin(), reversed.end());
    return reversed;
}

// A generator whose next encoding uses seed digit k.
Generator generatorWithSeedDigit(int k) {
    Generator g;
    for (;;) {
        Generator probe = g;
        if (static_cast<int>(static_cast<double>(probe.draw()) * 10.0) == k)
            return g;
        g.draw();
    }
}

}  // namespace

class CodecTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A fresh generator's first five draws are compared exactly, then reset(-1.0f)'s returned
    // value and the state it leaves, then two streams printed after reseeds; together they pin the
    // generator to fixed numbers.
    void generatorVectors() {
        Generator g;
        for (double expected : {0.7055475115776062, 0.5334240198135376, 0.5795186161994934,
                                0.2895624637603760, 0.3019480109214780})
            QCOMPARE(static_cast<double>(g.draw()), expected);

        // reset hands back a value of its own, compared like a draw, and leaves a state compared
        // as a number.
        QCOMPARE(static_cast<double>(g.reset(-1.0f)), 0.2240070104598999);
        QCOMPARE(g.state(), 0x395886u);

        // Prints n draws with seven significant digits, so the fixed strings below hold each draw
        // as a float shows it.
        const auto printed = [](Generator& gen, int n) {
            QStringList out;
            for (int i = 0; i < n; ++i)
                out << QString::number(static_cast<double>(gen.draw()), 'g', 7);
            return out.join(u' ');
        };
        // A reset with another argument and a reseed with 10 give a stream of their own, checked
        // apart from the reseed with 1 below.
        g.reset(-10.0f);
        g.reseed(10);
        QCOMPARE(printed(g, 3), QStringLiteral("0.2077829 0.4407803 0.6152623"));
        g.reset(-1.0f);
        g.reseed(1);
        QCOMPARE(printed(g, 5),
                 QStringLiteral("0.3335753 0.06816387 0.5938293 0.7660395 0.1892894"));
    }

    // The seed digit drawn in whole numbers is the draw times ten, rounded down, from every state.
    void digitDrawIsTheDrawTimesTen() {
        // Runs through all 16,777,216 values below 1 << 24; for each, drawDigit on one copy must
        // give the float draw of the other times ten, cut to a whole number, so the whole-number
        // path can stand in for a draw.
        for (uint32_t state = 0; state < (1u << 24); ++state) {
            Generator whole;
            whole.setState(state);
            Generator real = whole;
            const int expected = static_cast<int>(static_cast<double>(real.draw()) * 10.0);
            if (whole.drawDigit() != expected)
                QFAIL(qPrintable(QString::number(state, 16)));
            // Both ways must also move the state alike, or every later draw after a seed digit
            // would differ.
            QCOMPARE(whole.state(), real.state());
        }
    }

    // Each row holds a seed digit, the state reset(-1) and reseed(k) must leave, and the first
    // twelve keystream values (draws times 16, cut to whole numbers) that follow from it.
    void keystreams_data() {
        QTest::addColumn<int>("k");
        QTest::addColumn<uint>("state");
        QTest::addColumn<QString>("keystream");
        QTest::newRow("0") << 0 << 0x000086u << "5 5 1 8 2 15 4 11 4 7 1 5";
        QTest::newRow("1") << 1 << 0x3FF086u << "5 1 9 12 3 8 5 6 1 13 13 13";
        QTest::newRow("2") << 2 << 0x400086u << "9 9 5 12 6 3 8 15 8 11 5 9";
        QTest::newRow("3") << 3 << 0x400886u << "11 13 11 4 15 0 2 12 3 3 1 15";
        QTest::newRow("4") << 4 << 0x401086u << "13 1 1 12 9 14 12 9 15 10 13 5";
        QTest::newRow("5") << 5 << 0x401486u << "14 11 12 0 13 13 9 7 5 6 3 8";
        QTest::newRow("6") << 6 << 0x401886u << "15 5 7 5 2 11 5 6 10 1 9 11";
        QTest::newRow("7") << 7 << 0x401C86u << "0 15 2 9 7 10 2 4 0 13 15 14";
        QTest::newRow("8") << 8 << 0x402086u << "1 9 13 13 12 9 15 3 6 9 5 1";
        QTest::newRow("9") << 9 << 0x402286u << "9 6 2 7 14 0 14 10 9 7 8 2";
    }
    void keystreams() {
        QFETCH(int, k);
        QFETCH(uint, state);
        QFETCH(QString, keystream);
        Generator g;
        g.draw();  // the state before the reset must not matter
        g.reset(-1.0f);
        g.reseed(k);
        // The state is compared before any draw, so a wrong reseed shows apart from a wrong draw.
        QCOMPARE(g.state(), state);
        QStringList drawn;
        for (int i = 0; i < 12; ++i)
            drawn << QString::number(static_cast<int>(static_cast<double>(g.draw()) * 16.0));
        QCOMPARE(drawn.join(u' '), keystream);
    }

    // The generator is placed so the encoding draws seed digit 0; "A" has code "41", kept reversed
    // as "14", and adding keystream 5, 5 of row "0" gives the stored digits 6 and 9.
    void workedExample() {
        Generator g = generatorWithSeedDigit(0);
        QCOMPARE(encodeText(g, QStringLiteral("A")), QStringLiteral("069"));
        // Left after the reset, the re-seed with 0 and one draw per code digit.
        Generator expected;
        // The expected state is built the slow way: a reset, the reseed with 0, and two draws for
        // the two code digits of "41".
        expected.reset(-1.0f);
        expected.reseed(0);
        expected.draw();
        expected.draw();
        // The encoder thus leaves the generator where those steps would, though it came to the
        // encoding from another state.
        QCOMPARE(g.state(), expected.state());
        // decodeText reads the seed digit from the stored text itself, so decoding with the moved
        // generator still gives "A".
        QCOMPARE(decodeText(g, QStringLiteral("069")), QStringLiteral("A"));
    }

    void cp932Table() {
        // glibc's CP932: these map one way, and 0x5C is the backslash.
        QCOMPARE(cp932::encodeChar(U'\u301C'), QByteArray("\x81\x60"));
        QCOMPARE(cp932::encodeChar(U'\u2016'), QByteArray("\x81\x61"));
        QCOMPARE(cp932::encodeChar(U'\u2212'), QByteArray("\x81\x7C"));
        // The yen and the backslash share byte 0x5C, which decodes only to the backslash.
        QCOMPARE(cp932::encodeChar(U'\u00A5'), QByteArray("\x5C"));
        QCOMPARE(cp932::encodeChar(U'\\'), QByteArray("\x5C"));
        QCOMPARE(cp932::encodeChar(U'\u65E5'), QByteArray("\x93\xFA"));
        // Half-width katakana takes one byte, and U+65E5 above takes two.
        QCOMPARE(cp932::encodeChar(U'\uFF71'), QByteArray("\xB1"));
        // A character with no CP932 bytes gives nullopt rather than a replacement byte.
        QCOMPARE(cp932::encodeChar(U'\u00E9'), std::nullopt);
        QCOMPARE(cp932::encodeChar(U'\U0001F600'), std::nullopt);
        QCOMPARE(cp932::decode("\x5C\x7E"), QStringLiteral("\\~"));
        QCOMPARE(cp932::decode("\x81\x60\x81\x61\x81\x7C"), QStringLiteral("\uFF5E\u2225\uFF0D"));
        QCOMPARE(cp932::decode("\xB1\xDF"), QStringLiteral("\uFF71\uFF9F"));
        QCOMPARE(cp932::decode("\xF0\x40"), QStringLiteral("\uE000"));  // user-defined area
        // Unassigned bytes, a lead byte at the end, a lead byte before a non-trail byte.
        QCOMPARE(cp932::decode("\x80"
                               "a\xA0\xFD"),
                 QStringLiteral("\uFFFDa\uFFFD\uFFFD"));
        // A lead byte cut off at the end becomes one U+FFFD.
        QCOMPARE(cp932::decode("a\x81"), QStringLiteral("a\uFFFD"));
        // The space after a lead byte is not taken as its trail byte: only the lead byte is
        // replaced and the space and b stay.
        QCOMPARE(cp932::decode("\x81 b"), QStringLiteral("\uFFFD b"));

        // exactCode gives a code only where encoding and decoding give the same character, so
        // U+FF5E has 0x8160 while U+301C, which comes back as U+FF5E, has none, and neither has
        // the yen.
        QCOMPARE(cp932::exactCode(U'\\'), uint16_t{0x5C});
        QCOMPARE(cp932::exactCode(U'\uFF5E'), uint16_t{0x8160});
        QCOMPARE(cp932::exactCode(U'\u301C'), std::nullopt);
        QCOMPARE(cp932::exactCode(U'\u00A5'), std::nullopt);
        // fits holds to exact codes: the full-width tilde, half-width katakana and backslash pass,
        // while the wave dash fails though encodeChar accepts it.
        QVERIFY(cp932::fits(QStringLiteral("ログイン｜銀行 Log-in ｱｲｳ \\ ～")));
        QVERIFY(!cp932::fits(QStringLiteral("caf\u00E9")));
        QVERIFY(!cp932::fits(QStringLiteral("wave \u301C")));
        // encode gives the bytes of the whole text, or nullopt when any one character has none.
        QCOMPARE(cp932::encode(QStringLiteral("A日")), QByteArray("A\x93\xFA"));
        QCOMPARE(cp932::encode(QStringLiteral("\u20AC")), std::nullopt);
    }

    // Code texts: two hex digits per CP932 byte where a character has an exact code, otherwise
    // "FD" and six hex digits of the code point, as FD0000E9 for é or FD01F600 for U+1F600; the
    // wave dash and yen take that form because they lack exact codes.
    void codeText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("codeText");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("ascii") << "Ab1"
                               << "416231";
        QTest::newRow("double-byte") << "日本"
                                     << "93FA967B";
        QTest::newRow("backslash") << "\\"
                                   << "5C";
        QTest::newRow("full-width tilde") << "\uFF5E"
                                          << "8160";
        // Codes below 0x10 still take two digits each: 0x01 is "01" and the tab "09".
        QTest::newRow("code below 0x10") << "\x01\t"
                                         << "0109";
        QTest::newRow("half-width katakana") << "\uFF71"
                                             << "B1";
        QTest::newRow("e acute") << "\u00E9"
                                 << "FD0000E9";
        QTest::newRow("euro") << "\u20AC"
                              << "FD0020AC";
        QTest::newRow("emoji") << "\U0001F600"
                               << "FD01F600";
        QTest::newRow("wave dash") << "\u301C"
                                   << "FD00301C";
        QTest::newRow("yen") << "\u00A5"
                             << "FD0000A5";
    }
    void codeText() {
        QFETCH(QString, text);
        QFETCH(QString, codeText);
        // A fresh generator draws whatever seed digit comes; codeTextOf reads it back from the
        // stored text, so the rows need none.
        Generator g;
        const QString stored = encodeText(g, text);
        QCOMPARE(codeTextOf(stored), codeText);
    }

    // Texts for every form a code text takes: plain and full ASCII, double-byte, one-byte
    // katakana, escaped characters outside CP932, one-way ones, the user-defined area, NUL and an
    // unpaired surrogate.
    void roundTrip_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("printable ascii") << " !\"#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}~";
        QTest::newRow("japanese") << "ログイン用パスワード｜銀行";
        QTest::newRow("mixed") << "user名123ユーザー";
        QTest::newRow("codes below 0x10") << QStringLiteral("a\x01\x0F\tb\r\nc") + QChar(0);
        QTest::newRow("del") << "\x7F";
        QTest::newRow("half-width katakana") << "ｱｲｳｴｵﾞﾟ｡";
        QTest::newRow("outside cp932") << "café € \U0001F600 Ωμ";
        QTest::newRow("one-way cp932") << "〜‖−¥\\～∥－";
        QTest::newRow("user-defined area") << "\uE000\uE757";
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + u'x';
    }
    void roundTrip() {
        QFETCH(QString, text);
        // Each of the ten seed digits in turn, since each has its own keystream.
        for (int k = 0; k < 10; ++k) {
            Generator g = generatorWithSeedDigit(k);
            const QString stored = encodeText(g, text);
            // The stored text must start with the seed digit that was placed, followed only by
            // upper-case hexadecimal digits.
            QCOMPARE(stored[0], QChar(u'0' + k));
            QVERIFY(
                QRegularExpression(QStringLiteral("^[0-9][0-9A-F]*$")).match(stored).hasMatch());
            g.draw();  // decoding must not depend on the generator's state
            QCOMPARE(decodeText(g, stored), text);
        }
    }

    // 750 copies of U+65E5, whose code is 93FA, make 3000 code digits.
    void longTextLeavesTheGeneratorWhereDrawsWould() {
        // 3000 code digits: past any shortcut for the start of the keystreams.
        const QString text = QString(750, QChar(u'\u65E5'));
        Generator g = generatorWithSeedDigit(6);
        const QString stored = encodeText(g, text);
        QCOMPARE(codeTextOf(stored), QStringLiteral("93FA").repeated(750));
        // The expected state is reached by 3000 single draws after the reset and the reseed with
        // 6, one per code digit.
        Generator expected;
        expected.reset(-1.0f);
        expected.reseed(6);
        for (int i = 0; i < 3000; ++i)
            expected.draw();
        QCOMPARE(g.state(), expected.state());
        // Decoding ends at the same state, because it reseeds from the stored digit 6 and draws
        // once per code digit, just as the encoding did.
        QCOMPARE(decodeText(g, stored), text);
        QCOMPARE(g.state(), expected.state());
    }

    // The data file's writer encodes Latin-1 texts from where they are kept; its stored text, and
    // the generator after it, are those of the same text encoded as any other.
    void latin1TextsEncodeAsAnyOther() {
        // Lengths 511, 512 and 513 sit on either side of 512, and the last text holds bytes above
        // 0x7F, read as Latin-1 characters.
        const QByteArray texts[] = {"",
                                    "a",
                                    "pass\"word,\r\n\x01\x0F\x10\x7F",
                                    QByteArray(511, 'x'),
                                    QByteArray(512, 'y'),
                                    QByteArray(513, 'z'),
                                    "caf\xE9 \xA5\xB1\xD7"};
        // Both ways start from one state and run through all texts in turn, so a wrong number of
        // draws for one text also shows in every later comparison.
        Generator general = generatorWithSeedDigit(2);
        Generator latin1 = general;
        for (const QByteArray& text : texts) {
            const QLatin1StringView view(text);
            const QString expected = encodeText(general, QString(view));
            // maxEncodedLength sizes the buffer; encodeTextTo returns how much of it it filled.
            std::string out(static_cast<size_t>(maxEncodedLength(view)), '\0');
            const qsizetype length = encodeTextTo(latin1, view, out.data());
            QCOMPARE(QString::fromLatin1(out.data(), length), expected);
            QCOMPARE(latin1.state(), general.state());
            // The stored text reads back as the Latin-1 text widened to a QString.
            QCOMPARE(decodeText(general, expected), QString(view));
        }
    }

    // The load's shortcut for ASCII texts reads what the general decoding reads, and leaves the
    // generator where it does; it declines every other stored text (which the general decoding
    // then reads).
    void asciiDecodingAsAnyOther() {
        Generator g = generatorWithSeedDigit(7);
        struct Case {
            QByteArray stored;
            bool ascii;
        };
        std::vector<Case> cases;
        // ASCII texts of up to 512 characters are meant for the shortcut, the empty one included.
        for (const QString& text :
             {QString(), QStringLiteral("a"), QStringLiteral("\\~\x01\x7F\"x"), QString(512, u'q')})
            cases.push_back({encodeText(g, text).toLatin1(), true});
        // A 513-character ASCII text, and every text with a character beyond ASCII, is marked to
        // be declined.
        for (const QString& text :
             {QString(513, u'q'), QStringLiteral("café"), QStringLiteral("日本"),
              QStringLiteral("ｱ"), QStringLiteral("x😀")})
            cases.push_back({encodeText(g, text).toLatin1(), false});
        // Not written by the codec: an odd digit, digits that are no hexadecimal, no seed digit.
        for (const char* stored : {"3ABC", "5zz", "x1234", "9"})
            cases.push_back({stored, QByteArray(stored) != "3ABC"});
        for (const Case& c : cases) {
            // Both decodings start from copies of the same generator, so their end states can be
            // compared.
            Generator general = g;
            Generator shortcut = g;
            const QString expected = decodeTextBytes(general, c.stored);
            QByteArray out;
            const bool took = decodeAsciiTextBytes(shortcut, c.stored, out);
            const bool asciiResult = std::all_of(expected.begin(), expected.end(),
                                                 [](QChar ch) { return ch.unicode() < 0x80; });
            // The shortcut must take a stored text exactly when it is marked and the general
            // decoding gives only characters below 0x80.
            QCOMPARE(took, c.ascii && asciiResult);
            if (took) {
                QCOMPARE(QString::fromLatin1(out), expected);
                // When it takes one, it must leave the generator where the general decoding left
                // its own.
                QCOMPARE(shortcut.state(), general.state());
            }
        }
    }

    // The two ASCII ways work on sixteen characters at a time where they can: at every length
    // around those blocks, with any ASCII character, and with one character beyond ASCII at every
    // place of a text, they write and read what the general way does.
    void asciiWaysAtEveryLengthAndPlace() {
        // A fixed seed makes the random texts the same on every run, so a failure can be repeated.
        std::mt19937 random(24);
        const auto asciiText = [&](qsizetype n) {
            QByteArray t(n, '\0');
            for (char& c : t)
                c = static_cast<char>(random() % 128);
            return t;
        };
        std::vector<QByteArray> texts;
        // Lengths just below, at and above multiples of 16, plus 511 and 512.
        for (const qsizetype n :
             {0, 1, 15, 16, 17, 20, 31, 32, 33, 47, 48, 49, 63, 64, 65, 511, 512})
            texts.push_back(asciiText(n));
        // Forty-character texts with one byte above 0x7F at each place in turn, alternating 0xE9
        // and 0xA5.
        for (qsizetype at = 0; at < 40; ++at) {
            QByteArray t = asciiText(40);
            t[at] = static_cast<char>(at % 2 ? 0xE9 : 0xA5);  // é; ¥, written escaped
            texts.push_back(t);
        }
        Generator general;
        Generator latin1 = general;
        for (const QByteArray& text : texts) {
            const QLatin1StringView view(text);
            // before keeps the state from ahead of the encoding, so the shortcut decoding starts
            // where the encoder started and must end where it ended.
            Generator before = general;
            const QString expected = encodeText(general, QString(view));
            std::string out(static_cast<size_t>(maxEncodedLength(view)), '\0');
            const qsizetype length = encodeTextTo(latin1, view, out.data());
            QCOMPARE(QString::fromLatin1(out.data(), length), expected);
            QCOMPARE(latin1.state(), general.state());

            QByteArray decoded;
            const bool ascii = std::all_of(text.begin(), text.end(),
                                           [](char c) { return static_cast<uint8_t>(c) < 0x80; });
            // The shortcut takes the stored text only when the original had no byte above 0x7F.
            QCOMPARE(decodeAsciiTextBytes(before, expected.toLatin1(), decoded), ascii);
            if (ascii) {
                QCOMPARE(decoded, text);
                QCOMPARE(before.state(), general.state());
            }
        }
        // Digits in lower case, and other characters in place of low digits (which read as 0
        // and keep the character ASCII): the shortcut reads what the general way reads.
        const QByteArray junk = "/:@`GgZ \x80\xFF";  // the neighbours of the digits too
        for (const qsizetype n : {1, 16, 17, 33, 48, 512}) {
            Generator g;
            const QByteArray text = asciiText(n);
            Generator encoder = g;
            // Encoded from a copy, so g still holds the starting state for both decodings that
            // follow.
            QByteArray stored = encodeText(encoder, QString::fromLatin1(text)).toLatin1();
            for (qsizetype j = 1; j < stored.size(); ++j) {
                // Odd places hold the low digit of each code byte, because the code text is stored
                // reversed ("41" as "14"); about a quarter of them get a junk character, and other
                // letters may turn lower case.
                if (j % 2 == 1 && random() % 4 == 0)
                    stored[j] = junk[static_cast<qsizetype>(random() % junk.size())];
                else if (stored[j] >= 'A' && random() % 2 == 0)
                    stored[j] = static_cast<char>(stored[j] + ('a' - 'A'));
            }
            Generator shortcut = g;
            const QString expected = decodeTextBytes(g, stored);
            QByteArray out;
            // The shortcut must take every such text and read it just as the general decoding
            // does.
            QVERIFY(decodeAsciiTextBytes(shortcut, stored, out));
            QCOMPARE(QString::fromLatin1(out), expected);
            QCOMPARE(shortcut.state(), g.state());
        }
    }

    void storedLength() {
        // m printable ASCII characters and n double-byte ones: 1 + 2m + 4n.
        Generator g;
        // "abc日本" gives 1 + 6 + 8 = 15 characters.
        QCOMPARE(encodeText(g, QStringLiteral("abc日本")).size(), 1 + 2 * 3 + 4 * 2);
        // An empty text keeps only its seed digit.
        QCOMPARE(encodeText(g, QString()).size(), 1);
    }

    // The stored text depends only on the seed digit and the text: fifty other encodings in
    // between do not change the second one.
    void sameSeedSameText() {
        const QString text = QStringLiteral("password");
        Generator a = generatorWithSeedDigit(3);
        const QString first = encodeText(a, text);
        for (int i = 0; i < 50; ++i)
            encodeText(a, QStringLiteral("other"));
        Generator b = generatorWithSeedDigit(3);
        QCOMPARE(encodeText(b, text), first);
        Generator c = generatorWithSeedDigit(4);
        // The first characters differ by construction, so only the code digits after them are
        // compared.
        QVERIFY(encodeText(c, text).mid(1) != first.mid(1));
    }

    void oddStoredTexts_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("text");
        QTest::newRow("seed digit alone") << "7"
                                          << "";
        // The non-digit seed counts as 0, so "X69" reads as "069" does.
        QTest::newRow("non-digit seed counts as 0") << "X69"
                                                    << "A";
        // Unscrambled as codeTextOf does, digits 5, 6, 5 less keystream 5, 5, 1 give 0, 1, 4,
        // reversed "410"; without its odd last digit that is "41", the code of "A".
        QTest::newRow("odd length drops the last code digit") << "0565"
                                                              << "A";
        // Each Z counts as 0, and 0 less keystream 5 is 11 modulo 16, so the code is "BB", a
        // one-byte half-width katakana.
        QTest::newRow("non-hex digits count as 0") << "0ZZ"
                                                   << "\uFF7B";  // code "BB"
        // 8, E, 2, C less keystream 5, 5, 1, 8 give 3, 9, 1, 4, reversed "4193": 0x41 is "A" and
        // 0x93 a lead byte with nothing after it.
        QTest::newRow("lead byte cut short") << "08E2C"
                                             << "A\uFFFD";
    }
    void oddStoredTexts() {
        QFETCH(QString, stored);
        QFETCH(QString, text);
        // Any generator does, since decoding starts from the stored text's own seed digit.
        Generator g;
        QCOMPARE(decodeText(g, stored), text);
    }

    void garbageDecodesWithoutFailing() {
        // Every two-digit start, cut at every length: decoding never fails, never makes up more
        // characters than the digits hold (every character takes at least two), and gives the
        // same text however the generator was left.
        Generator g;
        for (int k = 0; k < 10; ++k) {
            for (int v = 0; v < 256; v += 7) {
                // The seed digit, v in two upper-case hex digits and twelve F's; every prefix,
                // from the seed digit alone to the whole text, is decoded.
                QString stored = QString::number(k) +
                                 QStringLiteral("%1").arg(v, 2, 16, QChar(u'0')).toUpper() +
                                 QStringLiteral("FFFFFFFFFFFF");
                for (qsizetype n = 1; n <= stored.size(); ++n) {
                    const QString text = decodeText(g, stored.left(n));
                    // Each character takes at least two code digits, so n stored characters, one
                    // of them the seed digit, give at most (n - 1) / 2.
                    QVERIFY2(text.size() <= (n - 1) / 2, qPrintable(stored.left(n)));
                    // Encoding "stir" moves the generator, so the second decoding starts from
                    // another state.
                    encodeText(g, QStringLiteral("stir"));
                    QCOMPARE(decodeText(g, stored.left(n)), text);
                }
            }
        }
    }

    // An empty stored text has no seed digit at all and must fail rather than decode to an empty
    // string.
    void emptyStoredTextFails() {
        Generator g;
        // errorNumber runs the call and gives the number of the error it threw.
        QCOMPARE(errorNumber([&] { decodeText(g, QString()); }), err::kInvalidArgument);
    }
};

QTEST_GUILESS_MAIN(CodecTest)
#include "tst_codec.moc"
