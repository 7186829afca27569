// Conversion latency of the Japanese converter for readings of 4, 16, 32 and 64 kana, over a
// generated dictionary of the size of a real one. The baseline is the bare dictionary work the
// lattice needs: the prefix lookups at every position and the word lists they find.
#include "JapaneseConverter.h"
#include "JapaneseDictionaryWriter.h"
#include "RomajiInputEngine.h"

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

using glyphon::JapaneseConverter;
using glyphon::JapaneseDictionary;

namespace {

constexpr quint32 kPosCount = 2000;
constexpr int kReadings = 200000;
constexpr int kSamples = 300;

// Hiragana weighted roughly like running text: the common syllables first.
const QString kCommon = QStringLiteral(
    "のにはをたがでてといしかなるれすうもくきこらりつあおえさせそちとどばびぶべぼぱまみむめやゆよわんっじゃゅょ");

// Draws each kana by a geometric index with p = 0.045, so low indices into kCommon dominate; an
// index past its end is clamped to the last character, which takes the whole tail's weight.
QString randomKana(std::mt19937 &rng, int length)
{
    std::geometric_distribution<int> pick(0.045);
    QString s;
    for (int i = 0; i < length; ++i)
        s += kCommon.at(std::min<int>(pick(rng), int(kCommon.size()) - 1));
    return s;
}

// Each character is drawn uniformly from the 3001 code points U+4E00 to U+4E00 + 3000 inclusive,
// at the start of the CJK Unified Ideographs block.
QString randomKanji(std::mt19937 &rng, int length)
{
    std::uniform_int_distribution<int> cp(0x4E00, 0x4E00 + 3000);
    QString s;
    for (int i = 0; i < length; ++i)
        s += QChar(char16_t(cp(rng)));
    return s;
}

// Builds a random dictionary: a full connection matrix, per-part-of-speech flags, and up to
// kReadings distinct kana keys in byte order, each with one or more kanji words; the total word
// count is returned through wordCount.
jpdict::Contents generateContents(std::mt19937 &rng, int *wordCount)
{
    jpdict::Contents contents;
    contents.posCount = kPosCount;
    contents.unknownPosId = 1;
    std::uniform_int_distribution<int> conn(0, 90);
    // One byte per pair of parts of speech, 2000 x 2000 = 4 000 000 bytes, each a cost from 0 to
    // 90.
    contents.matrix.resize(qsizetype(kPosCount) * kPosCount);
    for (char &b : contents.matrix)
        b = char(conn(rng));
    contents.flags.resize(kPosCount);
    for (quint32 i = 0; i < kPosCount; ++i)
        contents.flags[i] = char(i % 10 == 0 ? 1 : (i % 17 == 0 ? 2 : 0));

    // Key lengths are weighted out of 100: a length of 0 never, 2 kana 38 times, up to 8 kana
    // once.
    std::discrete_distribution<int> keyLength({0, 12, 38, 26, 12, 6, 3, 2, 1});
    std::vector<QByteArray> keys;
    keys.reserve(kReadings * 3);
    // Three times kReadings keys are drawn because short keys repeat often and collapse in the
    // unique step.
    while (int(keys.size()) < kReadings * 3)
        keys.push_back(randomKana(rng, keyLength(rng)).toUtf8());
    // Byte-wise order of the UTF-8 keys, with a key before any longer key it prefixes, e.g. "の"
    // before "のに".
    const auto keyOrder = [](const QByteArray &a, const QByteArray &b) {
        const int c = std::memcmp(a.constData(), b.constData(), size_t(std::min(a.size(), b.size())));
        return c != 0 ? c < 0 : a.size() < b.size();
    };
    std::sort(keys.begin(), keys.end(), keyOrder);
    // std::unique only removes adjacent duplicates, which the sort has just made adjacent.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    // Shuffling before the cut keeps a random sample of the keys rather than the smallest in byte
    // order; the second sort restores the order.
    std::shuffle(keys.begin(), keys.end(), rng);
    if (int(keys.size()) > kReadings)
        keys.resize(kReadings);
    std::sort(keys.begin(), keys.end(), keyOrder);

    std::geometric_distribution<int> extraWords(0.55);
    std::uniform_int_distribution<int> surfaceLength(1, 3);
    // Words take ids from 2 up, so ids 0 and 1, the latter set as unknownPosId, never appear on a
    // word.
    std::uniform_int_distribution<int> pos(2, int(kPosCount) - 1);
    std::uniform_int_distribution<int> cost(2000, 9000);
    *wordCount = 0;
    for (const QByteArray &key : keys) {
        jpdict::Reading r{QString::fromUtf8(key), {}};
        // One word plus a geometric number of extras (p = 0.55, mean about 0.8), capped at 128 per
        // reading.
        const int words = std::min(1 + extraWords(rng), 128);
        for (int i = 0; i < words; ++i) {
            const quint16 id = quint16(pos(rng));
            // The one drawn id is passed in both id fields of the word.
            r.words.append(jpdict::Word{randomKanji(rng, surfaceLength(rng)), id, id, quint16(cost(rng))});
        }
        *wordCount += words;
        contents.readings.append(r);
    }
    return contents;
}

// A reading of exactly `length` kana made of dictionary keys, as typed text would be.
QString sentence(std::mt19937 &rng, const jpdict::Contents &contents, int length)
{
    std::uniform_int_distribution<int> pick(0, int(contents.readings.size()) - 1);
    QString s;
    // Whole keys are joined and the result cut to length, so the last key may be cut short; each
    // key has at least one kana, so the loop ends.
    while (s.size() < length)
        s += contents.readings[pick(rng)].key;
    return s.left(length);
}

struct Stats
{
    double p50 = 0;
    double p99 = 0;
};

// Runs the first 20 readings untimed, then times each reading alone; with 300 samples p50 is the
// sorted value at index 150 and p99 the one at index 297.
template<typename F>
Stats measure(const QList<QString> &readings, F &&run)
{
    for (const QString &r : readings.mid(0, 20)) // warm the caches and the allocator
        run(r);
    std::vector<double> micros;
    micros.reserve(size_t(readings.size()));
    for (const QString &r : readings) {
        const auto t0 = std::chrono::steady_clock::now();
        run(r);
        const auto t1 = std::chrono::steady_clock::now();
        micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    std::sort(micros.begin(), micros.end());
    return Stats{micros[micros.size() / 2], micros[std::min(micros.size() - 1, micros.size() * 99 / 100)]};
}

// Adding results into a volatile keeps the compiler from dropping the timed calls as unused.
volatile qsizetype g_sink = 0;

} // namespace

int main()
{
    // A fixed seed makes the dictionary and the readings the same in every run.
    std::mt19937 rng(20240607);
    int wordCount = 0;
    const jpdict::Contents contents = generateContents(rng, &wordCount);
    const QByteArray bytes = jpdict::build(contents);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ja.gld"));
    JapaneseDictionary dict;
    QString error;
    if (!jpdict::write(path, bytes) || !dict.load(path, &error)) {
        std::fprintf(stderr, "cannot build the dictionary: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("generated dictionary: %lld readings, %d words, %u parts of speech, %.1f MiB\n",
                static_cast<long long>(contents.readings.size()), wordCount, kPosCount, bytes.size() / 1048576.0);
    std::printf("%d readings per length; times in microseconds\n\n", kSamples);
    std::printf("%6s  %21s  %21s  %21s  %11s\n", "kana", "baseline p50 / p99", "bestPath p50 / p99",
                "candidates p50 / p99", "ratio p50");

    JapaneseConverter converter(dict);
    bool targetMet = true;
    for (int length : {4, 16, 32, 64}) {
        QList<QString> readings;
        for (int i = 0; i < kSamples; ++i)
            readings.append(sentence(rng, contents, length));

        // For a reading of n kana this does n prefix lookups of up to 32 characters, each followed
        // by a word fetch of at most 64.
        const Stats base = measure(readings, [&](const QString &r) {
            for (int k = 0; k < r.size(); ++k)
                for (int len : dict.prefixLengths(r, k, 32))
                    g_sink += dict.words(r.mid(k, len), 64).size();
        });
        const Stats path = measure(readings, [&](const QString &r) { g_sink += converter.bestPath(r).size(); });
        const Stats cand = measure(readings, [&](const QString &r) {
            g_sink += converter.candidates(r, glyphon::RomajiInputEngine::toKatakana(r), false, 64).size();
        });
        std::printf("%6d  %9.1f / %9.1f  %9.1f / %9.1f  %9.1f / %9.1f  %10.2fx\n", length, base.p50, base.p99, path.p50,
                    path.p99, cand.p50, cand.p99, cand.p50 / base.p50);
        // Only the 16-kana row sets the verdict; the other lengths are printed but not judged.
        if (length == 16)
            targetMet = cand.p99 <= 2000.0;
    }
    // The exit status is 0 whether or not the target is met.
    std::printf("\ntarget p99 <= 2 ms for a full candidate refresh at 16 kana: %s\n", targetMet ? "met" : "MISSED");
    return 0;
}
