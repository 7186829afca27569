/*
 * Presents a directory tree that loads one level at a time through Qt's item model. Each node owns
 * its children through unique_ptr and keeps a raw pointer to its parent. Every valid index carries
 * its Node as the internal pointer, and an invisible root stands for the invalid index. Expanding
 * a container leads from fetchMore to startFetch, which puts a loading placeholder in place of the
 * rows, files the request under a new number in pending, and asks the session manager.
 * onChildrenAnswered changes the tree only while that number is still pending. locate splits a DN
 * into ancestor DNs, and advanceLocate walks them, starting fetches where a level is missing and
 * resuming after each applied answer.
 */
#include "LdapTreeModel.h"

#include "SessionManager.h"

#include <QApplication>
#include <QIcon>
#include <QSet>
#include <QStyle>

namespace sorvane {

namespace {

// Built once on the first call from the application style, so a QApplication must exist by then.
const QIcon &fileIcon()
{
    static const QIcon icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    return icon;
}

const QIcon &dirIcon()
{
    static const QIcon icon = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
    return icon;
}

// The new node keeps the default fetch state NotLoaded and placeholder false, so every container
// made here starts unfetched.
std::unique_ptr<LdapTreeModel::Node> nodeFrom(const LdapTreeNode &from, LdapTreeModel::Node *parent)
{
    auto n = std::make_unique<LdapTreeModel::Node>();
    n->dn = from.dn;
    n->name = from.name;
    n->kind = from.kind;
    n->hasChildren = from.hasChildren;
    n->username = from.username;
    n->displayName = from.displayName;
    n->mail = from.mail;
    n->parent = parent;
    return n;
}

// Adds every descendant of node to out, depth first, but not node itself.
void collectSubtree(const LdapTreeModel::Node *node, QSet<const LdapTreeModel::Node *> *out)
{
    for (const auto &child : node->children) {
        out->insert(child.get());
        collectSubtree(child.get(), out);
    }
}

} // namespace

// Linear scan over the siblings, so its cost grows with their count; parent() and indexForNode
// call it on every use.
int LdapTreeModel::Node::row() const
{
    if (!parent)
        return 0;
    for (size_t i = 0; i < parent->children.size(); ++i) {
        if (parent->children[i].get() == this)
            return int(i);
    }
    return 0;
}

// The root has no DN and no row. setRoot gives it at most one child, the domain node.
LdapTreeModel::LdapTreeModel(SessionManager *m, QObject *parent)
    : QAbstractItemModel(parent), manager(m), root(std::make_unique<Node>())
{}

LdapTreeModel::~LdapTreeModel() = default;

// Clearing pending leaves every answer still in flight unmatched, so onChildrenAnswered applies
// none of them. Callers wrap this in a model reset because replacing root frees the whole old
// tree.
void LdapTreeModel::resetTree()
{
    pending.clear();
    locating = false;
    root = std::make_unique<Node>();
}

void LdapTreeModel::setRoot(const LdapTreeNode &rootNode)
{
    beginResetModel();
    resetTree();
    std::unique_ptr<Node> domain = nodeFrom(rootNode, root.get());
    // Forced to a container with children whatever the entry said, so the view shows an expander
    // and fetches the first level on demand.
    domain->kind = DirectoryNodeKind::Container;
    domain->hasChildren = true;
    root->children.push_back(std::move(domain));
    endResetModel();
}

void LdapTreeModel::clear()
{
    beginResetModel();
    resetTree();
    endResetModel();
}

LdapTreeModel::Node *LdapTreeModel::domainRoot() const
{
    return root->children.empty() ? nullptr : root->children.front().get();
}

LdapTreeModel::Node *LdapTreeModel::nodeFromIndex(const QModelIndex &index) const
{
    if (!index.isValid())
        return root.get();
    return static_cast<Node *>(index.internalPointer());
}

// Root and parentless nodes give the invalid index, which is the parent that begin/endInsertRows
// and RemoveRows need for top-level rows.
QModelIndex LdapTreeModel::indexForNode(const Node *node) const
{
    if (!node || node == root.get() || !node->parent)
        return QModelIndex();
    return createIndex(node->row(), 0, const_cast<Node *>(node));
}

QModelIndex LdapTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    Node *p = nodeFromIndex(parent);
    if (row >= int(p->children.size()))
        return QModelIndex();
    return createIndex(row, column, p->children[size_t(row)].get());
}

QModelIndex LdapTreeModel::parent(const QModelIndex &index) const
{
    if (!index.isValid())
        return QModelIndex();
    const Node *n = nodeFromIndex(index);
    Node *p = n->parent;
    // The domain node's parent is the invisible root, so it reports the invalid index.
    if (!p || p == root.get())
        return QModelIndex();
    return createIndex(p->row(), 0, p);
}

int LdapTreeModel::rowCount(const QModelIndex &parent) const
{
    if (parent.column() > 0)
        return 0;
    return int(nodeFromIndex(parent)->children.size());
}

int LdapTreeModel::columnCount(const QModelIndex &) const
{
    return 1;
}

// An unfetched container flagged with children reports true before it has any rows, so the view
// draws an expander. Placeholders never expand. At top level this only tells whether a domain root
// is set.
bool LdapTreeModel::hasChildren(const QModelIndex &parent) const
{
    const Node *n = nodeFromIndex(parent);
    if (!parent.isValid())
        return !n->children.empty();
    if (n->placeholder)
        return false;
    if (n->kind == DirectoryNodeKind::Container && n->hasChildren && n->fetchState == FetchState::NotLoaded)
        return true;
    return !n->children.empty();
}

QVariant LdapTreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const Node *n = nodeFromIndex(index);
    switch (role) {
    case Qt::DisplayRole:
        if (!n->placeholder)
            return n->name;
        // Placeholder rows show a loading or failure text and have no icon, DN or account.
        return n->placeholderKind == PlaceholderKind::Loading ? tr("加载中…") : tr("展开失败，双击重试");
    case Qt::DecorationRole:
        if (n->placeholder)
            return QVariant();
        return n->kind == DirectoryNodeKind::Person ? fileIcon() : dirIcon();
    case DnRole: return n->placeholder ? QString() : n->dn;
    case IsPersonRole: return !n->placeholder && n->kind == DirectoryNodeKind::Person;
    case AccountRole: return n->placeholder ? QString() : n->username;
    case PlaceholderRole: return n->placeholder;
    default: return QVariant();
    }
}

bool LdapTreeModel::canFetchMore(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return false;
    const Node *n = nodeFromIndex(parent);
    // Only a never-fetched container qualifies. Loading, Loaded and Failed all give false, so a
    // failed container is fetched again only through reload or a locate walk.
    return !n->placeholder && n->kind == DirectoryNodeKind::Container && n->hasChildren
           && n->fetchState == FetchState::NotLoaded;
}

void LdapTreeModel::fetchMore(const QModelIndex &parent)
{
    if (!parent.isValid())
        return;
    Node *n = nodeFromIndex(parent);
    // A placeholder is no directory entry: there is nothing below it to ask for.
    if (n->placeholder || n->fetchState != FetchState::NotLoaded)
        return;
    startFetch(n);
}

void LdapTreeModel::addPlaceholder(Node *node, PlaceholderKind kind)
{
    // Inserts at row 0. Callers empty the node first, so the placeholder is its only row.
    beginInsertRows(indexForNode(node), 0, 0);
    auto p = std::make_unique<Node>();
    p->placeholder = true;
    p->placeholderKind = kind;
    p->parent = node;
    node->children.push_back(std::move(p));
    endInsertRows();
}

// Order matters: old rows and their pending fetches go first, then the loading placeholder, then
// the registered request. Without a manager the node stays Loading with its placeholder.
void LdapTreeModel::startFetch(Node *node)
{
    if (!node->children.empty())
        removeChildren(node);
    addPlaceholder(node, PlaceholderKind::Loading);
    node->fetchState = FetchState::Loading;
    // Numbers start at 1 and only grow, so they are never reused, even across resets. For example,
    // the first fetch gets 1 and nextFetch becomes 2.
    const quint64 fetch = nextFetch++;
    pending.insert(fetch, node);
    if (manager)
        manager->browseChildren(this, sourceId, node->dn,
                                [this, fetch](const LdapChildrenAnswer &answer) { onChildrenAnswered(fetch, answer); });
}

void LdapTreeModel::removeChildren(Node *node)
{
    if (node->children.empty())
        return;
    QSet<const Node *> removed;
    collectSubtree(node, &removed);
    // pending holds raw pointers, so entries for descendants are erased before clear() frees them.
    // The node's own entry is not in the subtree and stays.
    for (auto it = pending.begin(); it != pending.end();) {
        if (removed.contains(it.value()))
            it = pending.erase(it);
        else
            ++it;
    }
    beginRemoveRows(indexForNode(node), 0, int(node->children.size()) - 1);
    node->children.clear();
    endRemoveRows();
}

void LdapTreeModel::onChildrenAnswered(quint64 fetch, const LdapChildrenAnswer &answer)
{
    const auto it = pending.constFind(fetch);
    // Unknown number: reported with applied false and the tree left untouched.
    if (it == pending.constEnd()) {
        Q_EMIT childrenArrived(answer.parentDn, answer.outcome, false);
        return;
    }
    Node *node = it.value();
    pending.erase(it);

    const QList<LdapTreeNode> &nodes = answer.nodes;
    // Drops the loading placeholder on success and on failure alike, before the result rows or the
    // failed placeholder go in.
    removeChildren(node);
    if (!answer.outcome.ok()) {
        node->fetchState = FetchState::Failed;
        addPlaceholder(node, PlaceholderKind::Failed);
        Q_EMIT statusMessage(errorText(answer.outcome));
    } else {
        node->fetchState = FetchState::Loaded;
        // An empty successful answer leaves the node Loaded with no rows, so hasChildren turns
        // false and the expander goes away.
        if (!nodes.isEmpty()) {
            beginInsertRows(indexForNode(node), 0, int(nodes.size()) - 1);
            node->children.reserve(size_t(nodes.size()));
            for (const LdapTreeNode &child : nodes)
                node->children.push_back(nodeFrom(child, node));
            endInsertRows();
        }
    }
    // The walk restarts from the domain root after each applied answer rather than from where it
    // stopped.
    if (locating)
        advanceLocate();
    Q_EMIT childrenArrived(answer.parentDn, answer.outcome, true);
}

void LdapTreeModel::reload(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    Node *n = nodeFromIndex(index);
    // Placeholders, person entries and the root are skipped. A Failed container is accepted, which
    // gives a retry path.
    if (n == root.get() || n->placeholder || n->kind == DirectoryNodeKind::Person)
        return;
    removeChildren(n);
    n->fetchState = FetchState::NotLoaded;
    startFetch(n);
}

// Splits at commas that no backslash precedes, keeps each escape pair as written, and trims each
// part. For example, "cn=A\,B, ou=X,dc=ex" gives the parts cn=A\,B, ou=X and dc=ex and the chain
// "dc=ex", "ou=X,dc=ex", "cn=A\,B,ou=X,dc=ex". Joining with a bare comma drops the spaces after
// commas, and an empty last part is left out.
QStringList LdapTreeModel::ancestorDnChain(const QString &dn)
{
    QStringList parts;
    QString current;
    for (int i = 0; i < dn.size(); ++i) {
        const QChar c = dn.at(i);
        if (c == QLatin1Char('\\')) {
            current += c;
            if (i + 1 < dn.size())
                current += dn.at(++i);
        } else if (c == QLatin1Char(',')) {
            parts << current.trimmed();
            current.clear();
        } else {
            current += c;
        }
    }
    const QString last = current.trimmed();
    if (!last.isEmpty())
        parts << last;

    QStringList chain;
    for (int i = int(parts.size()) - 1; i >= 0; --i)
        chain << parts.mid(i).join(QLatin1Char(','));
    return chain;
}

void LdapTreeModel::locate(const QString &dn)
{
    const Node *domain = domainRoot();
    if (!domain)
        return;
    const QStringList chain = ancestorDnChain(dn);
    int match = -1;
    for (int i = 0; i < chain.size(); ++i) {
        // The whole string is compared without regard to case, so the domain DN must match the
        // chain's spacing. If dn is the domain itself, the remaining chain is empty and located
        // fires for the domain at once.
        if (chain[i].compare(domain->dn, Qt::CaseInsensitive) == 0) {
            match = i;
            break;
        }
    }
    if (match < 0) {
        Q_EMIT statusMessage(tr("目标不在当前域根下：%1").arg(dn));
        return;
    }
    // Overwrites any earlier chain, so a new locate replaces one that is still waiting.
    locateChain = chain.mid(match + 1);
    locating = true;
    advanceLocate();
}

void LdapTreeModel::advanceLocate()
{
    Node *current = domainRoot();
    if (!current) {
        locating = false;
        return;
    }
    if (locateChain.isEmpty()) {
        locating = false;
        Q_EMIT located(indexForNode(current));
        return;
    }
    for (int i = 0; i < locateChain.size(); ++i) {
        const QString &entry = locateChain[i];
        Node *child = findChild(current, entry);
        if (!child) {
            // A missing step on an unfetched node starts a fetch and waits. Loading waits for the
            // answer already on its way. Failed stops but leaves locating set, so a later reload
            // answer resumes the walk. Loaded means the entry truly is absent, and the walk ends.
            switch (current->fetchState) {
            case FetchState::NotLoaded: startFetch(current); return;
            case FetchState::Loading:
            case FetchState::Failed: return;
            case FetchState::Loaded:
                locating = false;
                Q_EMIT statusMessage(tr("在树中未找到：%1").arg(entry));
                return;
            }
        }
        if (i == locateChain.size() - 1) {
            locating = false;
            Q_EMIT located(indexForNode(child));
            return;
        }
        current = child;
    }
}

LdapTreeModel::Node *LdapTreeModel::findChild(const Node *node, const QString &dn) const
{
    for (const auto &child : node->children) {
        // Placeholders are skipped, and the first match that ignores case wins.
        if (!child->placeholder && child->dn.compare(dn, Qt::CaseInsensitive) == 0)
            return child.get();
    }
    return nullptr;
}

} // namespace sorvane
