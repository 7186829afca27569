// auth_name_fold — simple case folding of UTF-8 names. glibc's case tables of a private C.UTF-8
// locale object map each character; lower(upper(c)) reaches the folded form also for the
// characters whose lower case is not their folding (final sigma, micro sign, long s, the Greek
// symbol forms), and the two Turkish dotted and dotless i stay themselves as simple folding keeps
// them. A person's name is first brought into Unicode compatibility form (NFKC, by Qt) as a directory
// server does before it compares, so that fullwidth, composed and decomposed spellings of one name
// are one. Prints nothing.
#include "auth_name_fold.h"

#include "orvik_auth.h"

#include <QString>
#include <sqlite3.h>

#include <cstring>
#include <locale.h>
#include <wctype.h>

const char kAuthNameCollation[] = "DIRNAME";
const char kAuthPersonNameCollation[] = "DIRPERSON";

namespace {

constexpr char32_t kCapitalDottedI = 0x130;
constexpr char32_t kSmallDotlessI = 0x131;

#ifdef _WIN32
using CaseLocale = _locale_t;
CaseLocale make_locale() { return _create_locale(LC_CTYPE, ".UTF-8"); }
char32_t lower(char32_t c, CaseLocale l) { return c > 0xFFFF ? c : _towlower_l(static_cast<wint_t>(c), l); }
char32_t upper(char32_t c, CaseLocale l) { return c > 0xFFFF ? c : _towupper_l(static_cast<wint_t>(c), l); }
#else
using CaseLocale = locale_t;
CaseLocale make_locale() { return newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr)); }
char32_t lower(char32_t c, CaseLocale l) { return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), l)); }
char32_t upper(char32_t c, CaseLocale l) { return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), l)); }
#endif

// Made once and kept for the life of the process; the object is only read.
CaseLocale case_locale() {
    static const CaseLocale locale = make_locale();
    return locale;
}

char32_t fold_char(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
    if (c == kCapitalDottedI || c == kSmallDotlessI) return c;
    CaseLocale l = case_locale();
    if (l == nullptr) return c;
    return lower(upper(c, l), l);
}

// Decodes one UTF-8 character at s[0, len); answers its length, 0 for a byte that starts none.
size_t decode(const unsigned char *s, size_t len, char32_t *out) {
    const unsigned char b = s[0];
    size_t n = 0;
    char32_t c = 0;
    char32_t min = 0;
    if (b < 0x80) {
        *out = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        n = 2, c = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3, c = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4, c = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (n > len) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        c = (c << 6) | (s[i] & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    *out = c;
    return n;
}

void encode(char32_t c, std::string *out) {
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (c >> 18)));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

int compare_folded(void *, int len_a, const void *a, int len_b, const void *b) {
    const std::string fa = auth_name_fold(static_cast<const char *>(a), static_cast<size_t>(len_a));
    const std::string fb = auth_name_fold(static_cast<const char *>(b), static_cast<size_t>(len_b));
    return fa.compare(fb);
}

int compare_person_names(void *, int len_a, const void *a, int len_b, const void *b) {
    const std::string fa = auth_person_name_fold(static_cast<const char *>(a), static_cast<size_t>(len_a));
    const std::string fb = auth_person_name_fold(static_cast<const char *>(b), static_cast<size_t>(len_b));
    return fa.compare(fb);
}

// The length of the run of valid UTF-8 at s[0, len).
size_t valid_run(const unsigned char *s, size_t len) {
    size_t i = 0;
    while (i < len) {
        char32_t c = 0;
        const size_t n = decode(s + i, len - i, &c);
        if (n == 0) break;
        i += n;
    }
    return i;
}

std::string nfkc(const char *text, size_t len) {
    return QString::fromUtf8(text, static_cast<qsizetype>(len)).normalized(QString::NormalizationForm_KC).toStdString();
}

// Each valid run of text through step; bytes that are no valid UTF-8 are kept as they are.
template <typename Step>
std::string by_valid_runs(const char *text, size_t len, Step step) {
    std::string out;
    if (text == nullptr) return out;
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    for (size_t i = 0; i < len;) {
        const size_t n = valid_run(s + i, len - i);
        if (n == 0) {
            out.push_back(static_cast<char>(s[i]));
            ++i;
            continue;
        }
        out += step(text + i, n);
        i += n;
    }
    return out;
}

}  // namespace

std::string auth_name_fold(const char *text, size_t len) {
    std::string out;
    if (text == nullptr) return out;
    out.reserve(len);
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    for (size_t i = 0; i < len;) {
        char32_t c = 0;
        const size_t n = decode(s + i, len - i, &c);
        if (n == 0) {
            out.push_back(static_cast<char>(s[i]));
            ++i;
            continue;
        }
        encode(fold_char(c), &out);
        i += n;
    }
    return out;
}

std::string auth_name_fold(const std::string &text) { return auth_name_fold(text.data(), text.size()); }

std::string auth_name_compat(const char *text, size_t len) { return by_valid_runs(text, len, nfkc); }

std::string auth_person_name_fold(const char *text, size_t len) {
    // Folding may leave a sequence that composes anew (a decomposed capital's mark), so the form is
    // taken again after it.
    return by_valid_runs(text, len, [](const char *run, size_t n) {
        const std::string folded = auth_name_fold(nfkc(run, n));
        return nfkc(folded.data(), folded.size());
    });
}

std::string auth_person_name_fold(const std::string &text) { return auth_person_name_fold(text.data(), text.size()); }

bool auth_names_equal(const char *a, const char *b) {
    if (a == nullptr) a = "";
    if (b == nullptr) b = "";
    return auth_person_name_fold(a, std::strlen(a)) == auth_person_name_fold(b, std::strlen(b));
}

int auth_name_fold_register(sqlite3 *db) {
    const bool ok = sqlite3_create_collation_v2(db, kAuthNameCollation, SQLITE_UTF8, nullptr, compare_folded,
                                                nullptr) == SQLITE_OK &&
                    sqlite3_create_collation_v2(db, kAuthPersonNameCollation, SQLITE_UTF8, nullptr,
                                                compare_person_names, nullptr) == SQLITE_OK;
    return ok ? ORVIK_AUTH_OK : ORVIK_AUTH_ERR_DATABASE;
}
