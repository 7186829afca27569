// Pinyin dictionary and engine against a raw baseline over the same file, in one run: a synthetic
// dictionary of 400 000 keys is written to a temporary directory; the dictionary's load is set
// beside a bare scan of the mapped keys, and each keystroke of the engine (append, then the
// candidate and preedit reads the panel makes) beside plain std::lower_bound searches for the
// same prefixes over those keys.
#include "PinyinDictionary.h"
#include "PinyinDictionaryWriter.h"
#include "PinyinInputEngine.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
// Number of distinct keys the synthetic dictionary holds; buildDictionary trims its sorted key
// list to exactly this many, and the header is written with the same count.
constexpr int kKeys = 400000;
// Length of each typing session, so every session is typed one letter at a time from a buffer of 1
// up to 48 letters.
constexpr int kMaxBuffer = 48;

const char *const kSyllables[]
    = {"a",    "ai",   "an",   "ba",   "bai",   "ban",   "bang",  "bao",   "bei",  "ben",   "bi",  "bian", "bu",
       "cai",  "can",  "ce",   "cha",  "chang", "chen",  "cheng", "chi",   "chu",  "chuan", "ci",  "cong", "da",
       "dai",  "dan",  "dang", "dao",  "de",    "deng",  "di",    "dian",  "ding", "dong",  "du",  "duan", "dui",
       "e",    "er",   "fa",   "fan",  "fang",  "fei",   "fen",   "feng",  "fu",   "gai",   "gan", "gao",  "ge",
       "gong", "guan", "guo",  "hai",  "han",   "hao",   "he",    "hen",   "hong", "hou",   "hu",  "hua",  "huan",
       "hui",  "huo",  "ji",   "jia",  "jian",  "jiang", "jiao",  "jie",   "jin",  "jing",  "ju",  "kai",  "kan",
       "ke",   "kou",  "lai",  "lao",  "le",    "li",    "lian",  "liang", "lin",  "liu",   "lu",  "ma",   "mei",
       "men",  "mian", "min",  "ming", "mu",    "na",    "nan",   "ne",    "ni",   "nian",  "nv",  "pin",  "qi",
       "qian", "qing", "qu",   "ren",  "ri",    "shang", "shi",   "shui",  "ta",   "tian",  "wei", "wo",   "xi",
       "xian", "xin",  "yi",   "you",  "zai",   "zhong", "zi"};
constexpr int kSyllableCount = int(sizeof kSyllables / sizeof kSyllables[0]);
// Twenty consonant letters; buildDictionary and sessions index them only from 0 to 19, so the
// string's terminator is never used as a key letter.
const char kInitials[] = "bcdfghjklmnpqrstwxyz";

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The second field of /proc/self/statm is resident pages, scaled to KiB by the page size: with
// 4096-byte pages, 1000 pages give 4000 KiB. It returns 0 when the file cannot be read or parsed.
long residentKiB()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Encodes one code point as UTF-8; for the ideographs picked below that is three bytes each.
QByteArray utf8(char32_t cp)
{
    return QString::fromUcs4(&cp, 1).toUtf8();
}

// Full-Pinyin keys of one to three syllables and dotted initial keys of two and three letters.
QByteArray buildDictionary(std::mt19937 &rng)
{
    std::vector<std::string> keys;
    // Initial keys: each single letter, each dotted pair and each dotted triple, 20 + 400 + 8000
    // of them.
    for (int a = 0; a < 20; ++a) {
        keys.push_back(std::string(1, kInitials[a]));
        for (int b = 0; b < 20; ++b) {
            keys.push_back(std::string{kInitials[a], '.', kInitials[b]});
            for (int c = 0; c < 20; ++c)
                keys.push_back(std::string{kInitials[a], '.', kInitials[b], '.', kInitials[c]});
        }
    }
    // Every syllable alone and every ordered pair of syllables; some pairs spell the same string
    // (such as "xi" + "an" and "xian"), which the unique step below removes.
    for (int a = 0; a < kSyllableCount; ++a) {
        keys.push_back(kSyllables[a]);
        for (int b = 0; b < kSyllableCount; ++b)
            keys.push_back(std::string(kSyllables[a]) + kSyllables[b]);
    }
    std::uniform_int_distribution<int> pick(0, kSyllableCount - 1);
    // The fixed keys fall far short of kKeys, so random three-syllable keys are added and the list
    // is sorted and deduplicated again until at least kKeys distinct keys remain. The sort also
    // gives the sorted order that the baseline's std::lower_bound relies on.
    while (true) {
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        if (int(keys.size()) >= kKeys)
            break;
        // Tops the list up to 1000 past kKeys, so that the duplicates removed on the next pass are
        // unlikely to leave it short.
        for (int i = int(keys.size()); i < kKeys + 1000; ++i)
            keys.push_back(std::string(kSyllables[pick(rng)]) + kSyllables[pick(rng)] + kSyllables[pick(rng)]);
    }
    // The list is sorted here, so trimming drops the largest keys and keeps the order.
    keys.resize(kKeys);

    std::uniform_int_distribution<int> hanzi(0x4E00, 0x9FA5);
    QByteArray out = pinyintest::header(kKeys);
    out.reserve(16 * 1024 * 1024);
    for (const std::string &key : keys) {
        QList<QByteArray> texts;
        // Each key gets two candidates of two random ideographs each.
        for (int t = 0; t < 2; ++t)
            texts.append(utf8(char32_t(hanzi(rng))) + utf8(char32_t(hanzi(rng))));
        out.append(pinyintest::entry(QByteArray::fromStdString(key), texts));
    }
    return out;
}

// The raw baseline's index: the mapped keys, read without any check.
std::vector<std::string_view> scanKeys(const uchar *data)
{
    std::vector<std::string_view> keys;
    const auto u16 = [&](qint64 p) { return int(data[p] | (data[p + 1] << 8)); };
    const int count = int(data[12] | (data[13] << 8) | (data[14] << 16) | (data[15] << 24));
    keys.reserve(count);
    qint64 pos = 16;
    for (int i = 0; i < count; ++i) {
        const int keyLength = u16(pos), candidates = u16(pos + 2);
        keys.emplace_back(reinterpret_cast<const char *>(data + pos + 4), keyLength);
        pos += 4 + keyLength;
        for (int c = 0; c < candidates; ++c)
            pos += 2 + u16(pos);
    }
    return keys;
}

// The baseline keystroke: the same prefixes looked up with std::lower_bound, no decoding.
int rawKeystroke(const std::vector<std::string_view> &keys, const std::string &buffer)
{
    // A buffer of two or more letters with no vowel (v included) is read as initials and dotted:
    // "bjd" becomes "b.j.d".
    const bool initials = buffer.size() >= 2 && buffer.find_first_of("aeiouv") == std::string::npos;
    std::string key;
    if (initials) {
        for (char c : buffer) {
            if (!key.empty())
                key += '.';
            key += c;
        }
    } else {
        key = buffer;
    }
    int hits = 0;
    // Dotted keys shrink two characters at a time to drop one initial with its dot: "b.j.d" is
    // tried at lengths 5, 3 and 1. Full keys shrink one letter at a time. Only exact matches are
    // counted.
    for (int length = int(key.size()); length > 0; length -= initials ? 2 : 1) {
        const std::string_view prefix(key.data(), size_t(length));
        const auto it = std::lower_bound(keys.begin(), keys.end(), prefix);
        hits += it != keys.end() && *it == prefix;
    }
    return hits;
}

// Typing sessions of 48 letters: running syllables, or consonant initials only.
std::vector<std::string> sessions(std::mt19937 &rng, int count)
{
    std::vector<std::string> out;
    // Every fourth session (s % 4 == 3) is consonant initials only; the others are running
    // syllables cut at 48 letters, which may end mid-syllable.
    std::uniform_int_distribution<int> pick(0, kSyllableCount - 1), initial(0, 19);
    for (int s = 0; s < count; ++s) {
        std::string text;
        while (int(text.size()) < kMaxBuffer)
            text += s % 4 == 3 ? std::string(1, kInitials[initial(rng)]) : std::string(kSyllables[pick(rng)]);
        text.resize(kMaxBuffer);
        out.push_back(text);
    }
    return out;
}

struct Percentiles
{
    double p50, p99;
};

// Sorts a copy; p50 is the middle element and p99 the element at 99 % of the size, clamped to the
// last: with 19 200 samples, indices 9600 and 19 008.
Percentiles percentiles(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

} // namespace

int main()
{
    // A fixed seed makes the dictionary and the typed sessions the same on every run.
    std::mt19937 rng(20261216);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.dict"));
    const QByteArray bytes = buildDictionary(rng);
    if (!pinyintest::writeFile(path, bytes)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    std::printf("synthetic dictionary: %d keys, %lld bytes\n", kKeys, static_cast<long long>(bytes.size()));

    // Raw baseline load: map and scan the keys into a vector of views.
    QFile raw(path);
    if (!raw.open(QIODevice::ReadOnly))
        return 1;
    const long rssBeforeRaw = residentKiB();
    const auto r0 = Clock::now();
    // The mapping stays valid while raw is open; rawKeys views into it are used through the whole
    // keystroke loop.
    const uchar *mapped = raw.map(0, raw.size());
    if (!mapped)
        return 1;
    const std::vector<std::string_view> rawKeys = scanKeys(mapped);
    const double rawLoadMs = ms(Clock::now() - r0);
    const long rawRssKiB = residentKiB() - rssBeforeRaw;

    // The engine opens the same file on its own, so its load time and resident growth are measured
    // apart from the raw scan's.
    glyphon::PinyinInputEngine engine;
    QString error;
    const long rssBefore = residentKiB();
    const auto l0 = Clock::now();
    if (!engine.load(path, &error)) {
        std::fprintf(stderr, "load failed: %s\n", qPrintable(error));
        return 1;
    }
    const double loadMs = ms(Clock::now() - l0);
    const long rssKiB = residentKiB() - rssBefore;

    std::printf("load:     dictionary %8.2f ms   raw scan %8.2f ms   ratio %.2f\n", loadMs, rawLoadMs,
                loadMs / rawLoadMs);
    std::printf("resident: dictionary %8ld KiB  raw scan %8ld KiB  ratio %.2f\n", rssKiB, rawRssKiB,
                double(rssKiB) / double(std::max(1L, rawRssKiB)));

    const std::vector<std::string> typed = sessions(rng, 400);
    std::vector<double> engineMs, rawMs;
    engineMs.reserve(typed.size() * kMaxBuffer);
    rawMs.reserve(typed.size() * kMaxBuffer);
    // Every result is added to sink and printed as a checksum, so that neither side's work can be
    // dropped as unused.
    long sink = 0;
    for (const std::string &text : typed) {
        engine.reset();
        for (int i = 0; i < kMaxBuffer; ++i) {
            // The engine's timed keystroke includes the idle hint, candidate and preedit reads;
            // the baseline times only its lookups.
            const auto t0 = Clock::now();
            engine.append(QString(QLatin1Char(text[size_t(i)])));
            sink += engine.idleHint().size() + engine.candidates().size() + engine.preedit().size();
            engineMs.push_back(ms(Clock::now() - t0));

            // The buffer is exactly the letters the engine has received since its reset.
            const std::string buffer = text.substr(0, size_t(i) + 1);
            const auto b0 = Clock::now();
            sink += rawKeystroke(rawKeys, buffer);
            rawMs.push_back(ms(Clock::now() - b0));
        }
    }
    const Percentiles e = percentiles(engineMs), b = percentiles(rawMs);
    std::printf("keystroke (buffers of 1 to %d letters, %zu keystrokes):\n", kMaxBuffer, engineMs.size());
    std::printf("  p50:    engine %8.4f ms   raw lower_bound %8.4f ms   ratio %.2f\n", e.p50, b.p50, e.p50 / b.p50);
    std::printf("  p99:    engine %8.4f ms   raw lower_bound %8.4f ms   ratio %.2f\n", e.p99, b.p99, e.p99 / b.p99);
    std::printf("  p99 target 2 ms: %s   (checksum %ld)\n", e.p99 <= 2.0 ? "met" : "MISSED", sink);
    return 0;
}
