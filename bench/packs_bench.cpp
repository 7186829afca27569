// The three composing engines on the built language packs. Load: all three packs loaded by their
// engines, against reading the same files whole into memory (the raw baseline, measured in the
// same run with the files in the page cache for both); resident memory of each, from VmRSS.
// Keystrokes: typical words typed letter by letter, each key timed with its candidate refresh,
// against the bare dictionary lookup the key needs. Run by hand; the pack folder may be passed
// as the first argument.
#include "InputEngine.h"
#include "JapaneseDictionary.h"
#include "KoreanDictionary.h"
#include "LanguagePackLoader.h"
#include "PinyinDictionary.h"
#include "resident_memory.h"

#include <QDir>
#include <QFile>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <memory>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 40;

// CPU time of this thread: on a busy shared machine it shows the work apart from the waiting.
double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Stats
{
    double p50 = 0;
    double p99 = 0;
};

Stats stats(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return Stats{samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 99 / 100)]};
}

volatile qsizetype g_sink = 0;

struct Language
{
    const char *locale;
    QStringList words; // typed key by key, the engine reset between words
    // What the engine composed from the keys typed so far (not timed) ...
    std::function<QString(const QString &typed)> prepare;
    // ... and the bare dictionary work one key needs on it (timed).
    std::function<void(const QString &composed)> baseline;
};

} // namespace

int main(int argc, char **argv)
{
    const QString packs = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(HALVO_PACK_DIR);
    const QStringList locales{"zh-CN", "ja-JP", "ko-KR"};
    QStringList paths;
    QList<glyphon::KeyboardLayout> layouts;
    for (const QString &locale : locales) {
        QString error;
        layouts.append(glyphon::LanguagePackLoader::loadFromDirectory(QDir(packs).filePath(locale), &error));
        if (!layouts.last().isValid()) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(locale), qPrintable(error));
            return 1;
        }
        paths.append(layouts.last().dictionaryPath);
    }

    // Warm the page cache so that neither side pays for the disk.
    for (const QString &path : paths) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            g_sink += file.readAll().size();
    }

    long rssBefore = residentKiB();
    double c0 = cpuMs();
    auto t0 = Clock::now();
    QList<QByteArray> raw;
    qint64 totalBytes = 0;
    for (const QString &path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        raw.append(file.readAll());
        totalBytes += raw.last().size();
    }
    const double rawMs = ms(Clock::now() - t0);
    const double rawCpuMs = cpuMs() - c0;
    const long rawKiB = residentKiB() - rssBefore;
    raw.clear();

    rssBefore = residentKiB();
    c0 = cpuMs();
    t0 = Clock::now();
    std::vector<std::unique_ptr<glyphon::InputEngine>> engines;
    std::vector<double> eachMs;
    for (const glyphon::KeyboardLayout &layout : layouts) {
        const auto e0 = Clock::now();
        engines.push_back(glyphon::createInputEngine(layout.engine));
        QString error;
        if (!engines.back() || !engines.back()->load(layout.dictionaryPath, &error)) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(layout.locale), qPrintable(error));
            return 1;
        }
        eachMs.push_back(ms(Clock::now() - e0));
    }
    const double loadMs = ms(Clock::now() - t0);
    const double loadCpuMs = cpuMs() - c0;
    const long loadKiB = residentKiB() - rssBefore;

    std::printf("packs in %s: %lld dictionary bytes\n", qPrintable(packs), static_cast<long long>(totalBytes));
    std::printf("load all three:  engines %8.2f ms   raw read %8.2f ms   ratio %.2f   (target 300 ms: %s)\n", loadMs,
                rawMs, loadMs / rawMs, loadMs <= 300 ? "met" : "MISSED");
    std::printf("                 zh-CN %.2f ms, ja-JP %.2f ms, ko-KR %.2f ms\n", eachMs[0], eachMs[1], eachMs[2]);
    std::printf("load CPU time:   engines %8.2f ms   raw read %8.2f ms   ratio %.2f   (target 300 ms: %s)\n", loadCpuMs,
                rawCpuMs, loadCpuMs / std::max(0.001, rawCpuMs), loadCpuMs <= 300 ? "met" : "MISSED");
    std::printf("resident:        engines %8ld KiB  raw read %8ld KiB  ratio %.2f   (target 150 MB: %s)\n\n", loadKiB,
                rawKiB, double(loadKiB) / std::max(1L, rawKiB), loadKiB <= 150 * 1000 ? "met" : "MISSED");

    // Separate readers for the baselines, so that the engines' own state is not touched.
    glyphon::PinyinDictionary pinyin;
    glyphon::JapaneseDictionary japanese;
    glyphon::KoreanDictionary korean;
    if (!pinyin.load(paths[0], nullptr) || !japanese.load(paths[1], nullptr) || !korean.load(paths[2]))
        return 1;
    const auto preeditOf = [&](glyphon::InputEngine &engine, const QString &typed) {
        engine.reset();
        for (QChar c : typed)
            engine.append(QString(c));
        return engine.preedit();
    };
    auto hangulEngine = glyphon::createInputEngine(QStringLiteral("hangul"));
    auto romajiEngine = glyphon::createInputEngine(QStringLiteral("romaji"));
    QList<Language> languages{
        {"zh-CN",
         {"zhongguo", "beijing", "nihao", "women", "shijie", "xiexie", "zhonghuarenmingongheguo", "jintiantianqihenhao",
          "diannao", "guangpuyi", "xishoudu", "shiyanshi", "zg", "bjdx", "zhrmghg", "yanjiu", "shuju", "jisuanji"},
         [](const QString &typed) { return typed; },
         [&](const QString &typed) {
             // The longest key first, as the engine searches.
             for (int n = int(typed.size()); n > 0; --n)
                 g_sink += pinyin.lookup(typed.left(n).toLatin1(), 64).size();
         }},
        {"ja-JP",
         {"watashihagakuseidesu", "nihongo", "kyouhaiitenkidesune", "toukyouniikimasu", "benkyoushiteimasu",
          "sokuteikekka", "kyuukoudo", "shiryouwosokuteisuru", "arigatougozaimasu", "konnichiha"},
         [&](const QString &typed) { return preeditOf(*romajiEngine, typed); },
         [&](const QString &kana) {
             // The lattice's dictionary work: every prefix at every position of the kana so far.
             for (int k = 0; k < kana.size(); ++k)
                 for (int len : japanese.prefixLengths(kana, k, 32))
                     g_sink += japanese.words(kana.mid(k, len), 64).size();
         }},
        {"ko-KR",
         {"gksrnr", "tkfka", "dkssudgktpdy", "rkatkgkqslek", "tlgjatlf", "cmrwjdrkqt", "qnstjrrl", "gksrnrdj",
          "rhkgkrwk", "eodgksalsrnr"},
         [&](const QString &typed) { return preeditOf(*hangulEngine, typed); },
         [&](const QString &hangul) { g_sink += korean.lookup(hangul).size(); }},
    };

    bool allMet = true;
    std::printf("keystrokes (%d rounds of the words; times in ms):\n", kRounds);
    for (int i = 0; i < languages.size(); ++i) {
        glyphon::InputEngine &engine = *engines[size_t(i)];
        std::vector<double> engineMs;
        std::vector<double> baseMs;
        for (int round = 0; round < kRounds; ++round) {
            for (const QString &word : languages[i].words) {
                engine.reset();
                for (int k = 0; k < word.size(); ++k) {
                    const auto e0 = Clock::now();
                    engine.append(word.mid(k, 1));
                    g_sink += engine.candidates().size();
                    engineMs.push_back(ms(Clock::now() - e0));
                    const QString composed = languages[i].prepare(word.left(k + 1));
                    const auto b0 = Clock::now();
                    languages[i].baseline(composed);
                    baseMs.push_back(ms(Clock::now() - b0));
                }
            }
        }
        const Stats e = stats(engineMs);
        const Stats b = stats(baseMs);
        const bool met = e.p99 <= 2.0;
        allMet = allMet && met;
        std::printf("  %s  p50 engine %7.4f  baseline %7.4f  ratio %5.2f   p99 engine %7.4f  baseline %7.4f  ratio "
                    "%5.2f   (target p99 2 ms: %s)\n",
                    languages[i].locale, e.p50, b.p50, e.p50 / b.p50, e.p99, b.p99, e.p99 / b.p99,
                    met ? "met" : "MISSED");
    }
    std::printf("(checksum %lld)\n", static_cast<long long>(g_sink));
    return allMet && loadMs <= 300 && loadKiB <= 150 * 1000 ? 0 : 1;
}
