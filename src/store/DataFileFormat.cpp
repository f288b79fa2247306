#include "DataFileFormat.h"

#include "Codec.h"
#include "Cp932.h"
#include "MasterPassword.h"
#include "NumericValue.h"
#include "ThreadHeap.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <future>
#include <optional>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sirano {
namespace {

// Where the first quote or line end at or after from is; end when there is none. Sixteen bytes
// at a time where the processor can: nearly every byte of the file is inside quotes.
const char* nextQuoteOrLineEnd(const char* from, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    for (; end - from >= 16; from += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i hit = _mm_or_si128(
            _mm_cmpeq_epi8(b, quote), _mm_or_si128(_mm_cmpeq_epi8(b, lf), _mm_cmpeq_epi8(b, cr)));
        if (const int mask = _mm_movemask_epi8(hit))
            return from + __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    while (from < end && *from != '"' && *from != '\n' && *from != '\r')
        ++from;
    return from;
}

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr qsizetype kUtf8BomLength = 3;

// A value as a reason shows it: cut short when long, line ends visible.
QString shown(const QString& value) {
    constexpr qsizetype kMax = 40;
    QString v = value.size() > kMax ? value.left(kMax) + QStringLiteral("...") : value;
    v.replace(QLatin1Char('\r'), QStringLiteral("\\r"))
        .replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return v;
}

using What = ValueName;
using WhatKind = ValueName::Kind;
using Why = Reason::Kind;

// A value as read: a view into the file's bytes, or its own copy when doubled quotes were undone.
struct Value {
    QByteArrayView bytes;
    QByteArray unquoted;
    int line = 0;
    int position = 0;
};

// A field as nearly every one is written: views of its three texts in the file's bytes.
struct PlainField {
    int16_t formIndex = 0;
    int16_t elementIndex = 0;
    QByteArrayView type;
    QByteArrayView name;
    QByteArrayView stored;
};

// Takes values one after another; a line end is only a delimiter, but is counted for messages.
// Works on the bytes: in CP932 and UTF-8 alike, no byte of a multi-byte character is a quote, a
// comma or a line end, so only the texts themselves need converting.
class Reader {
public:
    Reader(QByteArrayView bytes, bool utf8, const QString& fileName)
        : data_(bytes.data()), size_(bytes.size()), utf8_(utf8), file_(fileName) {}

    bool atEnd() const { return pos_ >= size_; }

    // what names the expected value, for the message when the file ends before it.
    Value next(const What& what) {
        if (atEnd())
            throw LoadError(err::kInputPastEnd, file_, line_, valueInLine_ + 1,
                            Reason{Why::EndsEarly, what});
        Value v;
        v.line = line_;
        v.position = ++valueInLine_;
        skipBlanks();
        if (pos_ < size_ && data_[pos_] == '"')
            readQuoted(v);
        else
            readBare(v);
        endValue(v);
        return v;
    }

    // A field as the writer writes it: two whole numbers, then three texts in quotes with no quote
    // or line end inside, the stored value not empty, every value followed by a comma, and
    // nothing else around them. False, having taken nothing, for any other field: its values are
    // then taken one by one, which reads what it reads and reports what it must.
    bool plainField(PlainField& f) {
        const char* p = data_ + pos_;
        const char* const end = data_ + size_;
        if (!plainNumber(p, end, f.formIndex) || !plainNumber(p, end, f.elementIndex))
            return false;
        for (QByteArrayView* text : {&f.type, &f.name, &f.stored}) {
            if (p == end || *p != '"')
                return false;
            const char* const close = nextQuoteOrLineEnd(p + 1, end);
            if (end - close < 2 || close[0] != '"' || close[1] != ',')
                return false;
            *text = QByteArrayView(p + 1, close - (p + 1));
            p = close + 2;
        }
        if (f.stored.isEmpty())
            return false;
        pos_ = p - data_;
        valueInLine_ += 5;
        return true;
    }

    QString text(const Value& v) const { return text(v.bytes); }
    QString text(QByteArrayView bytes) const {
        return utf8_ ? QString::fromUtf8(bytes) : cp932::decode(bytes);
    }

    // The text of b as a view: of the bytes themselves when they are plain ASCII (nearly every
    // type and name), which CP932 and UTF-8 both keep unchanged; else of scratch, which it is
    // decoded into.
    QAnyStringView textView(QByteArrayView b, QString& scratch) const {
        if (std::all_of(b.begin(), b.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; }))
            return QLatin1StringView(b.data(), b.size());
        scratch = text(b);
        return scratch;
    }

    int16_t number(const Value& v, const What& what) const {
        const QByteArrayView t = v.bytes;
        if (t.isEmpty())
            return 0;
        const bool negative = t[0] == '-';
        qsizetype i = negative ? 1 : 0;
        if (i == t.size())
            throw notNumber(v, what);
        int64_t n = 0;
        for (; i < t.size(); ++i) {
            if (t[i] < '0' || t[i] > '9')
                throw notNumber(v, what);
            if (n <= 0x10000)
                n = n * 10 + (t[i] - '0');
        }
        if (negative)
            n = -n;
        if (n < INT16_MIN || n > INT16_MAX)
            throw LoadError(err::kOverflow, file_, v.line, v.position,
                            Reason{Why::NumberOutOfRange, what, shown(text(v))});
        return static_cast<int16_t>(n);
    }

    const QString& file() const { return file_; }
    int line() const { return line_; }

private:
    // One to five digits, perhaps after a minus, within 16 bits, then a comma: p moves past it.
    static bool plainNumber(const char*& p, const char* end, int16_t& n) {
        const char* q = p;
        const bool negative = q < end && *q == '-';
        if (negative)
            ++q;
        const char* const digits = q;
        int v = 0;
        for (; q < end && q - digits < 5 && *q >= '0' && *q <= '9'; ++q)
            v = v * 10 + (*q - '0');
        if (q == digits || q == end || *q != ',' || v > INT16_MAX + int{negative})
            return false;
        n = static_cast<int16_t>(negative ? -v : v);
        p = q + 1;
        return true;
    }

    LoadError notNumber(const Value& v, const What& what) const {
        return LoadError(err::kTypeMismatch, file_, v.line, v.position,
                         Reason{Why::NotWholeNumber, what, shown(text(v))});
    }

    void skipBlanks() {
        while (pos_ < size_ && (data_[pos_] == ' ' || data_[pos_] == '\t'))
            ++pos_;
    }

    void readQuoted(Value& v) {
        ++pos_;
        bool copied = false;
        for (;;) {
            // Up to the next quote; line ends inside are text, counted for messages.
            const qsizetype start = pos_;
            const char* const end = data_ + size_;
            const char* p = nextQuoteOrLineEnd(data_ + pos_, end);
            while (p < end && *p != '"') {
                const char c = *p++;
                if (c == '\n' || (c == '\r' && (p == end || *p != '\n'))) {
                    ++line_;
                    valueInLine_ = 0;
                }
                p = nextQuoteOrLineEnd(p, end);
            }
            pos_ = p - data_;
            const QByteArrayView run(data_ + start, pos_ - start);
            if (pos_ == size_)
                throw LoadError(err::kInputPastEnd, file_, v.line, v.position,
                                Reason{Why::UnclosedText});
            ++pos_;
            const bool doubled = pos_ < size_ && data_[pos_] == '"';
            if (!doubled && !copied) {
                v.bytes = run;
                break;
            }
            v.unquoted.append(run);
            copied = true;
            if (!doubled)
                break;
            v.unquoted.append('"');
            ++pos_;
        }
        if (copied)
            v.bytes = v.unquoted;
        skipBlanks();
    }

    void readBare(Value& v) {
        const qsizetype start = pos_;
        while (pos_ < size_ && data_[pos_] != ',' && data_[pos_] != '\r' && data_[pos_] != '\n')
            ++pos_;
        qsizetype end = pos_;
        while (end > start && (data_[end - 1] == ' ' || data_[end - 1] == '\t'))
            --end;
        v.bytes = QByteArrayView(data_ + start, end - start);
    }

    void endValue(const Value& v) {
        if (atEnd())
            return;
        const char c = data_[pos_];
        if (c == ',') {
            ++pos_;
        } else if (c == '\r' || c == '\n') {
            ++pos_;
            if (c == '\r' && pos_ < size_ && data_[pos_] == '\n')
                ++pos_;
            ++line_;
            valueInLine_ = 0;
        } else {
            throw LoadError(err::kBadFileFormat, file_, v.line, v.position,
                            Reason{Why::TextFollowedBy,
                                   {},
                                   shown(text(QByteArrayView(
                                       data_ + pos_, std::min<qsizetype>(10, size_ - pos_))))});
        }
    }

    const char* data_;
    qsizetype size_;
    bool utf8_;
    const QString& file_;
    qsizetype pos_ = 0;
    int line_ = 1;
    int valueInLine_ = 0;
};

Settings settingsFromHeader(const QString& h, const Value& header, const Reader& reader) {
    const qsizetype length = h.size();
    if (length < 4)
        throw LoadError(err::kInvalidArgument, reader.file(), header.line, header.position,
                        Reason{Why::HeaderTooShort, {}, {}, length});
    Settings s;
    s.autoLoginAtStart = static_cast<int16_t>(std::nearbyint(numericValue(h.mid(length - 4, 1))));
    const double minutes = std::nearbyint(numericValue(h.right(3)));
    if (!(minutes >= 0 && minutes <= 999))
        throw LoadError(err::kBadFileFormat, reader.file(), header.line, header.position,
                        Reason{Why::HeaderMinutes, {}, shown(h.right(3))});
    s.autoLogoutMinutes = static_cast<int16_t>(minutes);
    s.masterPassword = h.left(length - 4);
    if (s.masterPassword == kBlankPassphrase)
        s.masterPassword.clear();
    return s;
}

// Writes the file's bytes: plain texts in CP932 (when every one fits) or UTF-8 behind a byte-order
// mark. Into room made ahead of each value rather than a byte at a time: a full table is
// megabytes.
class Writer {
public:
    enum class Part { Start, Rest };  // the file's start has the byte-order mark of UTF-8
    Writer(bool cp932, qsizetype sizeHint, Part part = Part::Start)
        : cp932_(cp932), table_(cp932::table()) {
        out_ = HugePageBytes(static_cast<std::size_t>(std::max<qsizetype>(sizeHint, 64)));
        at_ = out_.data();
        end_ = at_ + out_.capacity();
        if (!cp932_ && part == Part::Start)
            put(kUtf8Bom, kUtf8BomLength);
    }

    // A text in double quotes, a quote inside doubled. In CP932, a character that does not read
    // back unchanged marks the writer as failed: the file is then written in UTF-8 instead.
    template <typename View>
    void text(View t) {
        if (!cp932_)
            return utf8Text(t);
        if (char* p = cp932Text(room(maxTextLength(t)), t))
            at_ = p;
    }

    // A field's positions, type, name and stored value, each after a comma, in room made once: a
    // full table has 101101 of them.
    template <typename Plain, typename Stored>
    void field(int16_t form, int16_t element, Plain type, Plain name, Generator& gen,
               Stored value) {
        if (!cp932_) {
            for (const int n : {form, element}) {
                comma();
                number(n);
            }
            comma();
            utf8Text(type);
            comma();
            utf8Text(name);
            comma();
            stored(gen, value);
            return;
        }
        char* p = room(2 * (1 + kNumberRoom) + 2 + maxTextLength(type) + maxTextLength(name) + 3 +
                       maxEncodedLength(value));
        *p++ = ',';
        p = std::to_chars(p, p + kNumberRoom, form).ptr;
        *p++ = ',';
        p = std::to_chars(p, p + kNumberRoom, element).ptr;
        *p++ = ',';
        if (!(p = cp932Text(p, type)))
            return;
        *p++ = ',';
        if (!(p = cp932Text(p, name)))
            return;
        *p++ = ',';
        *p++ = '"';
        p += encodeTextTo(gen, value, p);
        *p++ = '"';
        at_ = p;
    }
    bool fits() const { return fits_; }

    template <typename View>
    void stored(Generator& gen, View plain) {
        char* p = room(maxEncodedLength(plain) + 2);
        *p++ = '"';
        p += encodeTextTo(gen, plain, p);
        *p++ = '"';
        at_ = p;
    }

    void number(int n) {
        char* p = room(kNumberRoom);
        at_ = std::to_chars(p, p + kNumberRoom, n).ptr;
    }

    void comma() {
        *room(1) = ',';
        ++at_;
    }
    void lineEnd() { put("\r\n", 2); }

    HugePageBytes take() {
        out_.setSize(static_cast<std::size_t>(at_ - out_.data()));
        at_ = end_ = nullptr;
        return std::move(out_);
    }

private:
    static constexpr qsizetype kNumberRoom = 16;

    // Two bytes a character at most, four with a quote doubled, and the quotes.
    template <typename View>
    static qsizetype maxTextLength(View t) {
        return 4 * t.size() + 2;
    }

    // t in CP932 and quotes at p, which has room for maxTextLength(t); the end, or nullptr when a
    // character does not fit (the writer has failed).
    template <typename View>
    char* cp932Text(char* p, View t) {
        *p++ = '"';
        if constexpr (std::is_same_v<View, QLatin1StringView>) {
            // Nearly always ASCII without a quote (a type, a name): copied as it is, without a
            // branch a character.
            const auto* const c = reinterpret_cast<const uint8_t*>(t.data());
            const qsizetype n = t.size();
            uint8_t marks = 0;  // the high bit: a byte above ASCII, or a quote
            for (qsizetype i = 0; i < n; ++i) {
                p[i] = static_cast<char>(c[i]);
                marks |= c[i] | static_cast<uint8_t>((c[i] == '"') << 7);
            }
            if ((marks & 0x80) == 0) {
                p += n;
                *p++ = '"';
                return p;
            }
        }
        for (const auto c : t) {
            const char16_t u = unit(c);
            if (u < 0x80) {
                *p++ = static_cast<char>(u);
                if (u == u'"')
                    *p++ = '"';
                continue;
            }
            if (!table_.exact(u)) {
                fits_ = false;
                return nullptr;
            }
            const uint16_t code = table_.encode[u];
            if (code >= 0x100)
                *p++ = static_cast<char>(code >> 8);
            // Its byte is never part of a double-byte character.
            *p++ = static_cast<char>(code & 0xFF);
        }
        *p++ = '"';
        return p;
    }

    template <typename View>
    void utf8Text(View t) {
        const QByteArray utf8 = toUtf8(t);
        char* p = room(2 * utf8.size() + 2);
        *p++ = '"';
        for (const char c : utf8) {
            *p++ = c;
            if (c == '"')
                *p++ = '"';
        }
        *p++ = '"';
        at_ = p;
    }

    void put(const char* bytes, qsizetype n) {
        std::memcpy(room(n), bytes, static_cast<size_t>(n));
        at_ += n;
    }

    // Where n more bytes go.
    char* room(qsizetype n) {
        if (end_ - at_ < n) {
            const auto used = static_cast<std::size_t>(at_ - out_.data());
            HugePageBytes more(std::max(2 * out_.capacity(), used + static_cast<std::size_t>(n)));
            std::memcpy(more.data(), out_.data(), used);
            out_ = std::move(more);
            at_ = out_.data() + used;
            end_ = out_.data() + out_.capacity();
        }
        return at_;
    }

    static QByteArray toUtf8(QStringView t) { return t.toUtf8(); }
    static QByteArray toUtf8(QLatin1StringView t) { return QString(t).toUtf8(); }
    static char16_t unit(QChar c) { return c.unicode(); }
    static char16_t unit(char c) { return static_cast<uint8_t>(c); }

    bool cp932_;
    bool fits_ = true;
    const cp932::Table& table_;
    HugePageBytes out_;
    char* at_ = nullptr;
    char* end_ = nullptr;
};

qsizetype estimatedSize(const SiteTable& table, int from, int to) {
    qsizetype n = 64;
    for (int i = from; i < to; ++i) {
        const SiteEntry& e = table.at(i);
        n += 20 + 3 * (e.title.size() + e.url.size() + e.urlKeyword.size());
        n += 24 * e.fieldCount() + 4 * e.fieldTextLength();
    }
    return n;
}

// The lines of entries [from, to); false when a plain text does not fit CP932.
bool writeEntries(Writer& out, const SiteTable& table, int from, int to, Generator& gen) {
    QString scratch;  // the value of a field of an entry with non-Latin-1 texts; its room reused
    for (int i = from; i < to; ++i) {
        const SiteEntry& e = table.at(i);
        out.text(QStringView(e.title));
        out.comma();
        out.number(e.fieldCount());
        out.comma();
        out.text(QStringView(e.url));
        out.comma();
        out.text(QStringView(e.urlKeyword));
        e.forEachField(scratch,
                       [&](int16_t form, int16_t element, auto type, auto name, auto value) {
                           out.field(form, element, type, name, gen, value);
                       });
        out.comma();
        out.number(i);
        out.lineEnd();
        if (!out.fits())
            return false;
    }
    return true;
}

// From this size a file is read, and a table written, in two halves side by side.
constexpr qsizetype kHalvesFrom = 1 << 20;

// The header and the lines of the table; nothing when a plain text does not fit CP932. A large
// table in two halves side by side: the second starts from the generator as the stored texts
// before it leave it, which is worked out without writing them.
std::optional<DataFileBytes> serializeTable(const SiteTable& table, const QString& header,
                                            Generator& gen, bool cp932) {
    const int count = table.siteCount();
    const qsizetype size = estimatedSize(table, 0, count);
    const int middle = size >= kHalvesFrom ? count / 2 : count;
    struct Half {
        HugePageBytes bytes;
        bool fits = true;
        uint32_t generatorState = 0;
    };
    std::future<Half> second;
    if (middle < count) {
        second = std::async(std::launch::async, [&, start = gen] {
            Generator g = start;
            skipEncoding(g, QStringView(header));
            QString scratch;
            for (int i = 0; i < middle; ++i)
                table.at(i).forEachField(scratch, [&](int16_t, int16_t, auto, auto, auto value) {
                    skipEncoding(g, value);
                });
            Writer out(cp932, estimatedSize(table, middle, count), Writer::Part::Rest);
            Half half;
            half.fits = writeEntries(out, table, middle, count, g);
            half.bytes = out.take();
            half.generatorState = g.state();
            return half;
        });
    }
    Writer out(cp932, size);
    out.stored(gen, QStringView(header));
    out.lineEnd();
    const bool fits = writeEntries(out, table, 0, middle, gen);
    DataFileBytes bytes;
    bytes.first = out.take();
    if (second.valid()) {
        Half rest = second.get();
        if (!rest.fits)
            return std::nullopt;
        bytes.rest = std::move(rest.bytes);
        gen.setState(rest.generatorState);
    }
    if (!fits)
        return std::nullopt;
    return bytes;
}

// The entries from where reader stands to its end, appended to table; returns whether a stored
// value was decoded (which leaves gen as it leaves it).
bool parseEntries(Reader& reader, Generator& gen, SiteTable& table) {
    const QString& fileName = reader.file();
    QString type;  // reused for every field: a full table has 101101 of them
    QString name;
    QString value;
    QByteArray asciiValue;
    Value typeValue;  // of a field read value by value, which may hold its own unquoted copies
    Value nameValue;
    Value storedValue;
    bool decoded = false;
    qsizetype lastTextLength = 0;  // the entry before's, as the room to make for the next
    while (!reader.atEnd()) {
        const int i = table.siteCount();
        if (i >= kTableSlots)
            throw LoadError(err::kSubscriptOutOfRange, fileName, reader.line(), 0,
                            Reason{Why::TooManyEntries, {}, {}, kTableSlots});
        const auto entryWhat = [i](WhatKind name) { return What{name, i}; };
        const auto fieldWhat = [i](WhatKind name, int j) { return What{name, i, j}; };
        SiteEntry e;
        e.title = reader.text(reader.next(entryWhat(WhatKind::Title)));
        const Value countValue = reader.next(entryWhat(WhatKind::FieldCount));
        const int16_t fieldCount = reader.number(countValue, entryWhat(WhatKind::FieldCount));
        if (fieldCount < 0 || fieldCount > kFieldColumns)
            throw LoadError(err::kSubscriptOutOfRange, fileName, countValue.line,
                            countValue.position,
                            Reason{Why::FieldCountOutOfRange,
                                   entryWhat(WhatKind::FieldCount),
                                   {},
                                   fieldCount,
                                   kFieldColumns});
        e.url = reader.text(reader.next(entryWhat(WhatKind::Address)));
        e.urlKeyword = reader.text(reader.next(entryWhat(WhatKind::AddressKeyword)));
        e.reserve(fieldCount, lastTextLength + lastTextLength / 8);
        for (int j = 0; j < fieldCount; ++j) {
            PlainField f;
            if (!reader.plainField(f)) {
                Value v = reader.next(fieldWhat(WhatKind::FormPosition, j));
                f.formIndex = reader.number(v, fieldWhat(WhatKind::FormPosition, j));
                v = reader.next(fieldWhat(WhatKind::ElementPosition, j));
                f.elementIndex = reader.number(v, fieldWhat(WhatKind::ElementPosition, j));
                typeValue = reader.next(fieldWhat(WhatKind::Type, j));
                nameValue = reader.next(fieldWhat(WhatKind::Name, j));
                storedValue = reader.next(fieldWhat(WhatKind::StoredValue, j));
                if (storedValue.bytes.isEmpty())
                    throw LoadError(
                        err::kInvalidArgument, fileName, storedValue.line, storedValue.position,
                        Reason{Why::EmptyStoredValue, fieldWhat(WhatKind::StoredValue, j)});
                f.type = typeValue.bytes;
                f.name = nameValue.bytes;
                f.stored = storedValue.bytes;
            }
            QAnyStringView plain;
            decoded = true;
            if (decodeAsciiTextBytes(gen, f.stored, asciiValue)) {
                plain = QLatin1StringView(asciiValue);
            } else {
                decodeTextBytes(gen, f.stored, value);
                plain = value;
            }
            e.appendField(f.formIndex, f.elementIndex, reader.textView(f.type, type),
                          reader.textView(f.name, name), plain);
        }
        reader.next(entryWhat(WhatKind::ClosingIndex));
        lastTextLength = e.fieldTextLength();
        table.append(std::move(e));
    }
    return decoded;
}

StoreContents parseInOne(QByteArrayView body, bool utf8, Generator& gen, const QString& fileName) {
    Reader reader(body, utf8, fileName);
    if (reader.atEnd())
        throw LoadError(err::kInputPastEnd, fileName, 1, 0, Reason{Why::EmptyFile});
    const Value header = reader.next(What{WhatKind::Header});
    if (header.bytes.isEmpty())
        throw LoadError(err::kInvalidArgument, fileName, header.line, header.position,
                        Reason{Why::EmptyHeader});
    const QString h = decodeTextBytes(gen, header.bytes);
    StoreContents contents;
    parseEntries(reader, gen, contents.siteTable);
    contents.settings = settingsFromHeader(h, header, reader);
    return contents;
}

// About the memory a table read from fileBytes of a data file takes: its stored values shrink to
// half, its plain texts stay.
std::size_t tableRoomFor(qsizetype fileBytes) {
    return static_cast<std::size_t>(fileBytes) / 4 * 3;
}

// How many quotes [from, end) holds.
qsizetype quotesIn(const char* from, const char* end) {
    qsizetype n = 0;
#if defined(__SSE2__)
    // Counted per byte lane (a match is -1), summed before a lane can overflow.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i zero = _mm_setzero_si128();
    while (end - from >= 16) {
        __m128i lanes = zero;
        for (int i = 0; i < 255 && end - from >= 16; ++i, from += 16) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(b, quote));
        }
        const __m128i sums = _mm_sad_epu8(lanes, zero);
        n += _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
    }
#endif
    return n + std::count(from, end, '"');
}

// Where the first line after the middle of body starts, a line end inside quotes not counted;
// 0 when there is none.
qsizetype lineStartAfterMiddle(QByteArrayView body) {
    const char* const begin = body.data();
    const char* const end = begin + body.size();
    const char* p = begin + body.size() / 2;
    bool quoted = quotesIn(begin, p) % 2 != 0;  // a doubled quote counts twice
    for (; p < end; ++p) {
        if (*p == '"')
            quoted = !quoted;
        else if (*p == '\n' && !quoted)
            return p + 1 - begin;
    }
    return 0;
}

// A large file in two halves side by side, split at a line end: the first half must then end
// exactly with an entry there, which makes the second half's start an entry's start, as a reading
// in one would find it. Nothing when a half does not read so (an entry spread over lines, or any
// fault, which a reading in one then reports with its place). Both halves are read on threads of
// their own, whose heaps take the tables in huge pages (growThreadHeap); the calling thread's heap
// would take them a page fault per 4 KiB.
std::optional<StoreContents> parseInHalves(QByteArrayView body, bool utf8, Generator& gen,
                                           const QString& fileName) {
    const qsizetype split = lineStartAfterMiddle(body);
    if (split <= 0 || split >= body.size())
        return std::nullopt;
    struct Half {
        SiteTable table;
        bool decoded = false;
        uint32_t generatorState = 0;
    };
    auto second = std::async(std::launch::async, [&]() -> std::optional<Half> {
        try {
            growThreadHeap(tableRoomFor(body.size() - split));
            Half half;
            Reader reader(body.sliced(split), utf8, fileName);
            Generator own;
            half.decoded = parseEntries(reader, own, half.table);
            half.generatorState = own.state();
            return half;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    });
    Generator own = gen;
    auto start = std::async(std::launch::async, [&]() -> std::optional<StoreContents> {
        try {
            growThreadHeap(tableRoomFor(split));
            return parseInOne(body.first(split), utf8, own, fileName);
        } catch (const std::exception&) {
            // The reading in one that follows says it, with its place.
            return std::nullopt;
        }
    });
    std::optional<StoreContents> first = start.get();
    std::optional<Half> rest = second.get();
    if (!first || !rest || first->siteTable.siteCount() + rest->table.siteCount() > kTableSlots)
        return std::nullopt;
    for (int i = 0; i < rest->table.siteCount(); ++i)
        first->siteTable.append(std::move(rest->table.at(i)));
    gen.setState(rest->decoded ? rest->generatorState : own.state());
    return first;
}

}  // namespace

std::size_t tableRoomOnCallingThread(qsizetype fileBytes) {
    return fileBytes >= kHalvesFrom ? 0 : tableRoomFor(fileBytes);
}

StoreContents parseDataFile(const QByteArray& bytes, Generator& gen, const QString& fileName) {
    const bool utf8 = bytes.startsWith(kUtf8Bom);
    const QByteArrayView body = QByteArrayView(bytes).sliced(utf8 ? kUtf8BomLength : 0);
    if (body.size() >= kHalvesFrom) {
        if (std::optional<StoreContents> contents = parseInHalves(body, utf8, gen, fileName))
            return std::move(*contents);
    }
    return parseInOne(body, utf8, gen, fileName);
}

QByteArray DataFileBytes::joined() && {
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(first.size() + rest.size()));
    bytes.append(first.view());
    bytes.append(rest.view());
    first = {};
    rest = {};
    return bytes;
}

QByteArray serializeDataFile(const SiteTable& table, const Settings& settings, Generator& gen) {
    return serializeDataFileInParts(table, settings, gen).joined();
}

DataFileBytes serializeDataFileInParts(const SiteTable& table, const Settings& settings,
                                       Generator& gen) {
    if (settings.autoLoginAtStart < 0 || settings.autoLoginAtStart > 9)
        throw SaveError(err::kSubscriptOutOfRange, {},
                        Reason{Why::LoginFlagOutOfRange, {}, {}, settings.autoLoginAtStart}, false);
    if (settings.autoLogoutMinutes < 0 || settings.autoLogoutMinutes > 999)
        throw SaveError(err::kSubscriptOutOfRange, {},
                        Reason{Why::MinutesOutOfRange, {}, {}, settings.autoLogoutMinutes}, false);

    const QString password =
        settings.masterPassword.isEmpty() ? kBlankPassphrase : settings.masterPassword;
    const QString h = password + QString::number(settings.autoLoginAtStart) +
                      QStringLiteral("%1").arg(settings.autoLogoutMinutes, 3, 10, QLatin1Char('0'));

    // Written in CP932 while every plain text fits, else again in UTF-8, from the same generator
    // state, so that the bytes do not depend on the attempt.
    const uint32_t generatorState = gen.state();
    std::optional<DataFileBytes> bytes = serializeTable(table, h, gen, true);
    if (!bytes) {
        gen.setState(generatorState);
        bytes = serializeTable(table, h, gen, false);
    }
    return std::move(*bytes);
}

}  // namespace sirano
