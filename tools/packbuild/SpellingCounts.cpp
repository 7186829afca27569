// SpellingCounts — catalogs in through msgunfmt, words out through MeCab, counted per pair.
// Both programs work on temporary files, so neither can block on a full pipe.
#include "SpellingCounts.h"

#include "LineReader.h"
#include "MecabLexicon.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <algorithm>

namespace packbuild {

namespace {

// Ten minutes, applied to each msgunfmt and each mecab run on its own.
constexpr int kProgramTimeoutMs = 10 * 60 * 1000;

// Runs program with arguments; its standard output in *out. Fails naming what when the
// program cannot start, times out or exits with a fault.
bool run(const QString &program, const QStringList &arguments, const QString &what, QByteArray *out, BuildError *error)
{
    QProcess process;
    // Standard error is kept apart so it can serve as the failure reason while standard output
    // carries only the result.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    if (!process.waitForStarted())
        return fail(error, what, 0, QStringLiteral("cannot run %1: %2").arg(program, process.errorString()));
    // Gives the program an immediate end of input, so one that reads standard input does not wait
    // for it.
    process.closeWriteChannel();
    if (!process.waitForFinished(kProgramTimeoutMs)) {
        // The killed program is waited for so it does not outlive the QProcess object.
        process.kill();
        process.waitForFinished();
        return fail(error, what, 0, QStringLiteral("%1 did not finish").arg(program));
    }
    // A crash or any non-zero exit code fails, with the program's standard error as the reason.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString reason = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        return fail(error, what, 0, QStringLiteral("%1 failed: %2").arg(program, reason));
    }
    if (out)
        *out = process.readAllStandardOutput();
    return true;
}

// The bytes of one quoted string of a PO file with its C escapes resolved.
QByteArray unquote(const QByteArray &quoted)
{
    QByteArray out;
    for (qsizetype i = 1; i + 1 < quoted.size(); ++i) {
        char c = quoted.at(i);
        if (c == '\\' && i + 2 < quoted.size()) {
            c = quoted.at(++i);
            switch (c) {
            case 'n': c = '\n'; break;
            case 't': c = '\t'; break;
            case 'r': c = '\r'; break;
            default: break; // \" \\ and the rest stand for themselves
            }
        }
        out.append(c);
    }
    return out;
}

} // namespace

bool SpellingCounts::catalogText(const QString &catalog, QStringList *lines, BuildError *error)
{
    if (!QFileInfo(catalog).isFile())
        return fail(error, catalog, 0, QStringLiteral("the message catalog is missing"));
    QByteArray po;
    if (!run(QStringLiteral("msgunfmt"), {QStringLiteral("--no-wrap"), catalog}, catalog, &po, error))
        return false;

    // Entries: the keyword of the string being read, then its continuation lines.
    struct Entry
    {
        QByteArray id;
        QList<QByteArray> translations;
    };
    QList<Entry> entries;
    // Every keyword line below sets current anew after any append, so it never points into a list
    // that has since grown.
    QByteArray *current = nullptr;
    for (const QByteArray &raw : po.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith('"')) {
            if (current)
                current->append(unquote(line));
            continue;
        }
        const qsizetype space = line.indexOf(' ');
        const QByteArray keyword = line.left(space);
        const QByteArray value = space > 0 ? unquote(line.mid(space + 1)) : QByteArray();
        // A new entry starts at msgctxt, or at msgid once the last entry already has a
        // translation; so msgctxt followed by msgid stays one entry.
        if (keyword == "msgctxt"
            || (keyword == "msgid" && (entries.isEmpty() || !entries.last().translations.isEmpty()))) {
            entries.append(Entry{});
        }
        // A keyword line before any msgctxt or msgid has no entry to belong to.
        if (entries.isEmpty())
            return fail(error, catalog, 0,
                        QStringLiteral("msgunfmt wrote no message before \"%1\"").arg(QString::fromUtf8(keyword)));
        Entry &entry = entries.last();
        if (keyword == "msgid") {
            entry.id = value;
            current = &entry.id;
        } else if (keyword.startsWith("msgstr")) {
            entry.translations.append(value);
            current = &entry.translations.last();
        } else {
            current = nullptr; // msgctxt, msgid_plural: not counted
        }
    }

    // The header entry (empty id) names the character set of the translations.
    QByteArray charset = "UTF-8";
    // Only the header entry is searched; if several match, the last charset found wins, and
    // without one the translations are taken as UTF-8.
    for (const Entry &entry : entries) {
        if (!entry.id.isEmpty() || entry.translations.isEmpty())
            continue;
        static const QRegularExpression named(QStringLiteral("charset=([A-Za-z0-9_-]+)"));
        // The header is read as Latin-1 only to find the name, which is plain ASCII.
        const QRegularExpressionMatch match = named.match(QString::fromLatin1(entry.translations.first()));
        if (match.hasMatch())
            charset = match.captured(1).toLatin1();
    }
    QStringDecoder decode(charset.constData());
    if (!decode.isValid())
        return fail(error, catalog, 0, QStringLiteral("unknown character set %1").arg(QString::fromLatin1(charset)));
    for (const Entry &entry : entries) {
        // The header and the ids are not counted; only translations, each plural form among them,
        // reach MeCab.
        if (entry.id.isEmpty())
            continue;
        for (const QByteArray &translation : entry.translations) {
            const QString text = decode(translation);
            if (decode.hasError())
                return fail(error, catalog, 0,
                            QStringLiteral("a translation is not valid %1").arg(QString::fromLatin1(charset)));
            // Each line of a translation becomes one MeCab input line, and blank lines are dropped
            // so every line sent carries text.
            for (QString part : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                // A tab would end MeCab's surface field, a carriage return its line.
                part.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
                if (!part.trimmed().isEmpty())
                    lines->append(part);
            }
        }
    }
    return true;
}

bool SpellingCounts::analyse(const QStringList &lines, const QString &mecabDictionary, QList<QList<Word>> *words,
                             BuildError *error)
{
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return fail(error, QStringLiteral("mecab"), 0, QStringLiteral("cannot create a temporary directory"));
    const QString input = scratch.filePath(QStringLiteral("text"));
    QFile file(input);
    // The lines go in joined by newlines with a final newline, so the last one ends like the
    // others.
    if (!file.open(QIODevice::WriteOnly) || file.write(lines.join(QLatin1Char('\n')).toUtf8() + '\n') < 0
        || !file.flush())
        return fail(error, input, 0, QStringLiteral("cannot write the text for MeCab"));
    file.close();
    // An empty resource file: the machine's own MeCab settings (a user dictionary in /etc/mecabrc
    // or $MECABRC) would otherwise change the counts, and with them the pack, from one machine to
    // the next.
    const QString settings = scratch.filePath(QStringLiteral("mecabrc"));
    QFile empty(settings);
    if (!empty.open(QIODevice::WriteOnly))
        return fail(error, settings, 0, QStringLiteral("cannot write the settings for MeCab"));
    empty.close();
    const QString output = scratch.filePath(QStringLiteral("words"));
    // Each known word prints its surface and reading (feature 7), an unknown word its surface and
    // an empty reading, and every input line ends with "EOS"; the larger input buffer lets MeCab
    // take long catalog lines.
    if (!run(QStringLiteral("mecab"),
             {QStringLiteral("-r"), settings, QStringLiteral("-d"), mecabDictionary,
              QStringLiteral("--input-buffer-size=262144"), QStringLiteral("--node-format=%m\\t%f[7]\\n"),
              QStringLiteral("--unk-format=%m\\t\\n"), QStringLiteral("--eos-format=EOS\\n"), QStringLiteral("-o"),
              output, input},
             mecabDictionary, nullptr, error))
        return false;
    QFile analysis(output);
    if (!analysis.open(QIODevice::ReadOnly))
        return fail(error, output, 0, QStringLiteral("MeCab wrote no analysis"));

    // "surface<TAB>reading" per word, "EOS" after each line; unknown words come without a reading.
    words->clear();
    QList<Word> sentence;
    for (const QByteArray &line : analysis.readAll().split('\n')) {
        if (line == "EOS") {
            words->append(sentence);
            sentence.clear();
            continue;
        }
        const qsizetype tab = line.indexOf('\t');
        // Skips lines without a tab or with an empty surface, such as the empty piece after the
        // final newline.
        if (tab <= 0)
            continue;
        QString reading = QString::fromUtf8(line.mid(tab + 1));
        // "*" marks a word whose dictionary entry has no reading; like an unknown word it ends
        // with no reading. Example: "東京\tトウキョウ" becomes surface 東京, reading とうきょう.
        if (reading == QLatin1String("*"))
            reading.clear();
        sentence.append(Word{QString::fromUtf8(line.left(tab)), MecabLexicon::toHiragana(reading)});
    }
    // One "EOS" per input line is expected; any other count means lines were lost or split and the
    // sentences no longer match the input.
    if (words->size() != lines.size())
        return fail(error, mecabDictionary, 0,
                    QStringLiteral("MeCab analysed %1 lines of %2").arg(words->size()).arg(lines.size()));
    return true;
}

bool SpellingCounts::countWords(const QStringList &lines, const QString &mecabDictionary, BuildError *error)
{
    QList<QList<Word>> words;
    if (!analyse(lines, mecabDictionary, &words, error))
        return false;
    for (const QList<Word> &sentence : words) {
        for (const Word &w : sentence) {
            // Words without a reading are not counted.
            if (!w.reading.isEmpty())
                add(w.surface, w.reading, 1);
        }
    }
    return true;
}

bool SpellingCounts::countCatalogs(const QStringList &catalogs, const QString &mecabDictionary, BuildError *error)
{
    QStringList lines;
    for (const QString &catalog : catalogs) {
        if (!catalogText(catalog, &lines, error))
            return false;
    }
    // The lines of all catalogs go to one MeCab run, which starts only after every catalog has
    // been read.
    return countWords(lines, mecabDictionary, error);
}

void SpellingCounts::add(const QString &surface, const QString &reading, qint64 times)
{
    // Missing reading and surface entries start at 0, so repeated adds sum.
    byReading[reading][surface] += times;
}

qint64 SpellingCounts::count(const QString &surface, const QString &reading) const
{
    const auto spellings = byReading.constFind(reading);
    // 0 when either the reading or the surface has no count.
    return spellings == byReading.constEnd() ? 0 : spellings->value(surface);
}

qint64 SpellingCounts::commonest(const QString &reading) const
{
    qint64 most = 0;
    // Example: counts 東京 5 and とうきょう 1 under the reading とうきょう give 5; a reading without counts
    // gives 0.
    for (qint64 c : byReading.value(reading))
        most = qMax(most, c);
    return most;
}

QByteArray SpellingCounts::table() const
{
    QStringList rows;
    for (auto r = byReading.cbegin(); r != byReading.cend(); ++r) {
        for (auto s = r->cbegin(); s != r->cend(); ++s)
            rows.append(QStringLiteral("%1\t%2\t%3").arg(s.key(), r.key()).arg(s.value()));
    }
    // Sorting the rows as text makes the table independent of hash order, so equal counts always
    // give the same bytes.
    std::sort(rows.begin(), rows.end());
    // An empty table is no bytes at all rather than a lone newline.
    return rows.isEmpty() ? QByteArray() : (rows.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

bool SpellingCounts::readTable(const QString &path, BuildError *error)
{
    LineReader reader(path);
    if (!reader.open(error))
        return false;
    QString line;
    while (reader.next(&line, error)) {
        if (line.isEmpty())
            continue;
        const QStringList fields = line.split(QLatin1Char('\t'));
        bool ok = false;
        // Anything but exactly three fields leaves ok false and fails the line.
        const qint64 times = fields.size() == 3 ? fields[2].toLongLong(&ok) : 0;
        if (!ok || times < 1 || fields[0].isEmpty() || fields[1].isEmpty())
            return fail(error, path, reader.lineNumber(),
                        QStringLiteral("expected surface, reading and a count above 0"));
        // Rows add to the counts already held, so a pair listed twice, or also counted from
        // catalogs, sums.
        add(fields[0], fields[1], times);
    }
    return !reader.failed();
}

} // namespace packbuild
