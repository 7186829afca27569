// PinyinSyllables — the table of toneless syllables (ü typed as v, as in lv and nve; lue and nue
// accepted too) and a split of typed text into them.
#include "PinyinSyllables.h"

#include <QList>
#include <QStringList>

#include <algorithm>

namespace glyphon {

namespace {

// Bounds the syllable lengths pinyinTails tries, and a tail of six or more letters is never taken
// as a syllable still being typed.
constexpr int kLongestSyllable = 6; // "chuang", "shuang", "zhuang"

// sorted() orders these before any search, so the order here does not matter; m, n and ng are not
// listed, so they never read as syllables.
const char *const kSyllables[] = {
    "a",     "ai",   "an",    "ang",   "ao",    "ba",    "bai",    "ban",    "bang",   "bao",  "bei",   "ben",
    "beng",  "bi",   "bian",  "biao",  "bie",   "bin",   "bing",   "bo",     "bu",     "ca",   "cai",   "can",
    "cang",  "cao",  "ce",    "cen",   "ceng",  "cha",   "chai",   "chan",   "chang",  "chao", "che",   "chen",
    "cheng", "chi",  "chong", "chou",  "chu",   "chua",  "chuai",  "chuan",  "chuang", "chui", "chun",  "chuo",
    "ci",    "cong", "cou",   "cu",    "cuan",  "cui",   "cun",    "cuo",    "da",     "dai",  "dan",   "dang",
    "dao",   "de",   "dei",   "den",   "deng",  "di",    "dia",    "dian",   "diao",   "die",  "ding",  "diu",
    "dong",  "dou",  "du",    "duan",  "dui",   "dun",   "duo",    "e",      "ei",     "en",   "eng",   "er",
    "fa",    "fan",  "fang",  "fei",   "fen",   "feng",  "fo",     "fou",    "fu",     "ga",   "gai",   "gan",
    "gang",  "gao",  "ge",    "gei",   "gen",   "geng",  "gong",   "gou",    "gu",     "gua",  "guai",  "guan",
    "guang", "gui",  "gun",   "guo",   "ha",    "hai",   "han",    "hang",   "hao",    "he",   "hei",   "hen",
    "heng",  "hong", "hou",   "hu",    "hua",   "huai",  "huan",   "huang",  "hui",    "hun",  "huo",   "ji",
    "jia",   "jian", "jiang", "jiao",  "jie",   "jin",   "jing",   "jiong",  "jiu",    "ju",   "juan",  "jue",
    "jun",   "ka",   "kai",   "kan",   "kang",  "kao",   "ke",     "kei",    "ken",    "keng", "kong",  "kou",
    "ku",    "kua",  "kuai",  "kuan",  "kuang", "kui",   "kun",    "kuo",    "la",     "lai",  "lan",   "lang",
    "lao",   "le",   "lei",   "leng",  "li",    "lia",   "lian",   "liang",  "liao",   "lie",  "lin",   "ling",
    "liu",   "lo",   "long",  "lou",   "lu",    "luan",  "lue",    "lun",    "luo",    "lv",   "lve",   "ma",
    "mai",   "man",  "mang",  "mao",   "me",    "mei",   "men",    "meng",   "mi",     "mian", "miao",  "mie",
    "min",   "ming", "miu",   "mo",    "mou",   "mu",    "na",     "nai",    "nan",    "nang", "nao",   "ne",
    "nei",   "nen",  "neng",  "ni",    "nian",  "niang", "niao",   "nie",    "nin",    "ning", "niu",   "nong",
    "nou",   "nu",   "nuan",  "nue",   "nun",   "nuo",   "nv",     "nve",    "o",      "ou",   "pa",    "pai",
    "pan",   "pang", "pao",   "pei",   "pen",   "peng",  "pi",     "pian",   "piao",   "pie",  "pin",   "ping",
    "po",    "pou",  "pu",    "qi",    "qia",   "qian",  "qiang",  "qiao",   "qie",    "qin",  "qing",  "qiong",
    "qiu",   "qu",   "quan",  "que",   "qun",   "ran",   "rang",   "rao",    "re",     "ren",  "reng",  "ri",
    "rong",  "rou",  "ru",    "rua",   "ruan",  "rui",   "run",    "ruo",    "sa",     "sai",  "san",   "sang",
    "sao",   "se",   "sen",   "seng",  "sha",   "shai",  "shan",   "shang",  "shao",   "she",  "shei",  "shen",
    "sheng", "shi",  "shou",  "shu",   "shua",  "shuai", "shuan",  "shuang", "shui",   "shun", "shuo",  "si",
    "song",  "sou",  "su",    "suan",  "sui",   "sun",   "suo",    "ta",     "tai",    "tan",  "tang",  "tao",
    "te",    "tei",  "teng",  "ti",    "tian",  "tiao",  "tie",    "ting",   "tong",   "tou",  "tu",    "tuan",
    "tui",   "tun",  "tuo",   "wa",    "wai",   "wan",   "wang",   "wei",    "wen",    "weng", "wo",    "wu",
    "xi",    "xia",  "xian",  "xiang", "xiao",  "xie",   "xin",    "xing",   "xiong",  "xiu",  "xu",    "xuan",
    "xue",   "xun",  "ya",    "yan",   "yang",  "yao",   "ye",     "yi",     "yin",    "ying", "yo",    "yong",
    "you",   "yu",   "yuan",  "yue",   "yun",   "za",    "zai",    "zan",    "zang",   "zao",  "ze",    "zei",
    "zen",   "zeng", "zha",   "zhai",  "zhan",  "zhang", "zhao",   "zhe",    "zhei",   "zhen", "zheng", "zhi",
    "zhong", "zhou", "zhu",   "zhua",  "zhuai", "zhuan", "zhuang", "zhui",   "zhun",   "zhuo", "zi",    "zong",
    "zou",   "zu",   "zuan",  "zui",   "zun",   "zuo",
};

// The syllables in sorted order, for binary searches with views into the typed text.
const QStringList &sorted()
{
    // Built on the first call and kept; C++ initializes a local static once, even when first calls
    // run concurrently.
    static const QStringList all = [] {
        QStringList list;
        for (const char *s : kSyllables)
            list.append(QString::fromLatin1(s));
        // For these lowercase ASCII strings QString and QStringView order alike, which the
        // lower_bound in firstNotBelow needs.
        std::sort(list.begin(), list.end());
        return list;
    }();
    return all;
}

// The position of text or, when absent, of the first syllable after it; every syllable that starts
// with text follows from here.
QStringList::const_iterator firstNotBelow(QStringView text)
{
    return std::lower_bound(sorted().cbegin(), sorted().cend(), text,
                            [](const QString &syllable, QStringView t) { return QStringView(syllable) < t; });
}

bool isSyllable(QStringView text)
{
    const auto it = firstNotBelow(text);
    return it != sorted().cend() && QStringView(*it) == text;
}

// A proper beginning of some syllable: a longer syllable that starts with it follows it in order.
bool beginsSyllable(QStringView text)
{
    // Walks the run of syllables starting with text: for 'zh' it reaches 'zha' at once, while for
    // 'chuang' the run holds only itself, so the answer is false.
    for (auto it = firstNotBelow(text); it != sorted().cend() && it->startsWith(text); ++it) {
        if (it->size() > text.size())
            return true;
    }
    return false;
}

} // namespace

// Fills readable from the end backwards, so each position consults only later ones; readable[n]
// stands for the empty tail.
QList<bool> pinyinTails(QStringView text)
{
    const int n = int(text.size());
    QList<bool> readable(n + 1, false);
    readable[n] = true;
    int pieceEnd = n; // where the piece of letters holding position i ends (an apostrophe or n)
    for (int i = n - 1; i >= 0; --i) {
        // An apostrophe adds nothing: the tail from it reads exactly when the tail after it does,
        // and it closes the piece of letters before it.
        if (text[i] == QLatin1Char('\'')) {
            pieceEnd = i;
            readable[i] = readable[i + 1];
            continue;
        }
        // An unfinished syllable only at the very end: the user may still be typing it.
        if (pieceEnd == n && n - i < kLongestSyllable && beginsSyllable(text.mid(i))) {
            readable[i] = true;
            continue;
        }
        // Tries whole syllables of 1 to 6 letters that stay inside the piece, stopping at the
        // first that leaves a readable tail; for "xi'an" at i=0, "xi" ends at the apostrophe,
        // whose entry is true, so the whole text reads.
        for (int length = 1; length <= kLongestSyllable && i + length <= pieceEnd && !readable[i]; ++length)
            readable[i] = readable[i + length] && isSyllable(text.mid(i, length));
    }
    return readable;
}

// pinyinTails returns n+1 entries, so first() exists even for an empty text, where it is true.
bool readsAsPinyin(QStringView text)
{
    return pinyinTails(text).first();
}

} // namespace glyphon
