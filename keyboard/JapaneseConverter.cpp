// JapaneseConverter — builds the lattice for one reading, runs the cheapest-path search over it and
// turns the result into candidates. The lattice lives only inside bestPath(); surfaces are decoded
// only for the words of the final path.
#include "JapaneseConverter.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace glyphon {

namespace {

constexpr int kMaxPrefixLengths = 32;
constexpr int kMaxWordsPerLength = 64;
constexpr int kUnknownKanaCost = 12000;
constexpr int kAsciiRunCost = 0;
constexpr int kNodeCost = 800;
constexpr quint16 kBoundaryPos = 0;
constexpr int kExactLookupLimit = 48;
constexpr int kPrefixLookupLimit = 5;

constexpr int kJoinsPrevious = 1;  // on a left id: the word joins the one before it
constexpr int kJoinsNext = 2;      // on a right id: the word after joins this one
constexpr int kJoinsAfterMark = 4; // on a right id: a word whose left id has kJoinsMarked joins it
constexpr int kJoinsMarked = 8;

bool isAscii(QChar c)
{
    return c.unicode() <= 0x7F;
}

struct Best
{
    qint64 cost = 0;
    int index = -1;
};

// Keeps the cheaper of two choices, the lower node index on equal cost.
void consider(Best &best, qint64 cost, int index)
{
    if (best.index < 0 || cost < best.cost || (cost == best.cost && index < best.index))
        best = Best{cost, index};
}

} // namespace

JapaneseConverter::JapaneseConverter(const JapaneseDictionary &dictionary) : m_dictionary(dictionary) {}

QList<JapaneseConverter::Word> JapaneseConverter::bestPath(const QString &reading) const
{
    const int n = int(reading.size());
    if (n == 0 || !m_dictionary.isLoaded())
        return {};
    const quint16 unknownPos = m_dictionary.unknownPosId();
    // Words are scored at the lexicon's own costs: the builder's offset, paid once per word, would
    // otherwise make a path of fewer, longer words win over the right split.
    const int costOffset = m_dictionary.costOffset();

    QList<Node> nodes;
    nodes.append(Node{}); // the sentence start, the only node ending at 0
    QList<QList<int>> endingAt(n + 1);
    endingAt[0].append(0);

    QList<Node> starting;
    QHash<quint16, int> bestByRightId;
    QHash<quint16, Best> bestByLeftId;
    for (int k = 0; k < n; ++k) {
        if (endingAt[k].isEmpty())
            continue;

        starting.clear();
        if (!isAscii(reading[k])) {
            for (int len : m_dictionary.prefixLengths(reading, k, kMaxPrefixLengths)) {
                const auto words = m_dictionary.words(reading.mid(k, len), kMaxWordsPerLength);
                for (const JapaneseDictionary::Word &w : words)
                    starting.append(
                        Node{k, k + len, w.leftId, w.rightId, int(w.cost) - costOffset, 0, -1, true, w.index});
            }
            starting.append(Node{k, k + 1, unknownPos, unknownPos, kUnknownKanaCost, 0, -1, false, 0});
        } else {
            int end = k + 1;
            while (end < n && isAscii(reading[end]))
                ++end;
            starting.append(Node{k, end, unknownPos, unknownPos, kAsciiRunCost, 0, -1, false, 0});
        }

        // The connection cost depends only on the predecessor's right id, so per right id only the
        // cheapest predecessor (the lowest index on equal cost) can win; and the choice depends only
        // on the new node's left id, so it is made once per left id.
        bestByRightId.clear();
        for (int j : endingAt[k]) {
            auto it = bestByRightId.find(nodes[j].rightId);
            if (it == bestByRightId.end())
                bestByRightId.insert(nodes[j].rightId, j);
            else if (nodes[j].pathCost < nodes[*it].pathCost)
                *it = j; // endingAt is in index order, so an equal cost keeps the lower index
        }
        bestByLeftId.clear();
        for (Node &node : starting) {
            auto it = bestByLeftId.find(node.leftId);
            if (it == bestByLeftId.end()) {
                Best best;
                for (auto p = bestByRightId.cbegin(); p != bestByRightId.cend(); ++p)
                    consider(best, nodes[p.value()].pathCost + m_dictionary.connectionCost(p.key(), node.leftId),
                             p.value());
                it = bestByLeftId.insert(node.leftId, best);
            }
            node.pathCost = node.wordCost + it->cost + kNodeCost;
            node.previous = it->index;
            nodes.append(node);
            endingAt[node.end].append(int(nodes.size() - 1));
        }
    }

    Best last;
    for (int j : endingAt[n])
        consider(last, nodes[j].pathCost + m_dictionary.connectionCost(nodes[j].rightId, kBoundaryPos), j);
    if (last.index <= 0)
        return {};

    QList<Word> path;
    for (int j = last.index; j > 0; j = nodes[j].previous) {
        const Node &node = nodes[j];
        const QString span = reading.mid(node.start, node.end - node.start);
        path.prepend(
            Word{span, node.fromDictionary ? m_dictionary.surface(node.wordIndex) : span, node.leftId, node.rightId});
    }
    return path;
}

QList<QList<JapaneseConverter::Word>> JapaneseConverter::segments(const QList<Word> &path) const
{
    QList<QList<Word>> result;
    for (const Word &w : path) {
        if (!result.isEmpty()) {
            const int f = m_dictionary.posFlags(w.leftId);
            const int g = m_dictionary.posFlags(result.last().last().rightId);
            if ((f & kJoinsPrevious) || (g & kJoinsNext) || ((f & kJoinsMarked) && (g & kJoinsAfterMark))) {
                result.last().append(w);
                continue;
            }
        }
        result.append(QList<Word>{w});
    }
    return result;
}

QList<JapaneseConverter::Candidate> JapaneseConverter::candidates(const QString &reading, const QString &alternate,
                                                                  bool alternateFirst, int limit) const
{
    QList<Candidate> out;
    QSet<QString> seen;
    auto offer = [&](const QString &text, int consumed) {
        if (text.isEmpty() || out.size() >= limit || seen.contains(text))
            return;
        seen.insert(text);
        out.append(Candidate{text, consumed});
    };
    auto offerAll = [&](const QStringList &texts, int consumed) {
        for (const QString &text : texts)
            offer(text, consumed);
    };
    if (limit <= 0)
        return out;

    const int n = int(reading.size());
    if (alternateFirst)
        offer(alternate, n);

    const QList<Word> path = bestPath(reading);
    const QList<QList<Word>> segs = segments(path);
    if (!path.isEmpty()) {
        QString whole;
        for (const Word &w : path)
            whole += w.surface;
        offer(whole, n);
    }

    if (!segs.isEmpty() && (segs[0].size() >= 2 || segs.size() >= 2)) {
        const QList<Word> &head = segs[0];
        const Word &first = head[0];
        const Word &next = head.size() >= 2 ? head[1] : segs[1][0];
        int consumed = 0;
        QString rest;
        for (int i = 0; i < head.size(); ++i) {
            consumed += int(head[i].reading.size());
            if (i > 0)
                rest += head[i].surface;
        }
        offer(first.surface + rest, consumed);

        // The other words of the first reading, cheapest in this place first.
        QList<JapaneseDictionary::Word> words = m_dictionary.words(first.reading, 0);
        auto placeCost = [&](const JapaneseDictionary::Word &w) {
            return m_dictionary.connectionCost(kBoundaryPos, w.leftId) + int(w.cost)
                   + m_dictionary.connectionCost(w.rightId, next.leftId);
        };
        std::stable_sort(words.begin(), words.end(),
                         [&](const JapaneseDictionary::Word &a, const JapaneseDictionary::Word &b) {
                             return placeCost(a) < placeCost(b);
                         });
        for (const JapaneseDictionary::Word &w : words)
            offer(m_dictionary.surface(w.index) + rest, consumed);
    }

    offerAll(m_dictionary.lookup(reading, kExactLookupLimit), n);
    if (!segs.isEmpty() && segs[0][0].reading.size() < n)
        offerAll(m_dictionary.lookup(segs[0][0].reading, kExactLookupLimit), int(segs[0][0].reading.size()));
    if (n > 1)
        offerAll(m_dictionary.lookupPrefix(reading, kPrefixLookupLimit), n);
    offer(reading, n);
    offer(alternate, n);
    return out;
}

} // namespace glyphon
