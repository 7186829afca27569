// The directory tree of the import dialog: one domain root node, whose containers are fetched one
// level at a time when the view expands them or a locate walk needs them. Every fetch is numbered
// by the model; an answer to a number no longer outstanding (the tree was reset, or its node was
// removed) changes nothing. While a fetch runs, or after it failed, the container holds a single
// placeholder row.
#ifndef SORVANE_LDAPTREEMODEL_H
#define SORVANE_LDAPTREEMODEL_H

#include "DirectoryAnswers.h"
#include "SessionTypes.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace sorvane {

class SessionManager;

class LdapTreeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Roles {
        DnRole = Qt::UserRole + 1,
        IsPersonRole,
        AccountRole,
        PlaceholderRole,
    };
    enum class FetchState { NotLoaded = 0, Loading = 1, Loaded = 2, Failed = 3 };
    enum class PlaceholderKind { Loading = 1, Failed = 2 };

    struct Node
    {
        QString dn;
        QString name;
        DirectoryNodeKind kind = DirectoryNodeKind::Container;
        bool hasChildren = false;
        QString username;
        QString displayName;
        QString mail;
        Node *parent = nullptr;
        std::vector<std::unique_ptr<Node>> children;
        FetchState fetchState = FetchState::NotLoaded;
        bool placeholder = false;
        PlaceholderKind placeholderKind = PlaceholderKind::Loading;

        // Position among the parent's children; 0 without parent or when not found.
        int row() const;
    };

    explicit LdapTreeModel(SessionManager *manager, QObject *parent = nullptr);
    ~LdapTreeModel() override;

    // Replaces the whole tree by one domain root node (always a container with children).
    void setRoot(const LdapTreeNode &rootNode);
    // Replaces the whole tree by an empty one.
    void clear();

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    void fetchMore(const QModelIndex &parent) override;
    bool canFetchMore(const QModelIndex &parent) const override;

    // Drops the children of a container and fetches them again.
    void reload(const QModelIndex &index);
    // Walks from the domain root down to dn, fetching what is missing; emits located at the end.
    void locate(const QString &dn);
    // The DNs from the top-level component of dn down to dn itself, split at unescaped commas.
    static QStringList ancestorDnChain(const QString &dn);

    int sourceId = 0;

Q_SIGNALS:
    void statusMessage(const QString &text);
    void located(const QModelIndex &index);
    // A browse answer arrived for parentDn; applied is false when it was one for a reset tree or
    // removed rows, which changes nothing.
    void childrenArrived(const QString &parentDn, const sorvane::Outcome &outcome, bool applied);

private:
    void onChildrenAnswered(quint64 fetch, const LdapChildrenAnswer &answer);
    void resetTree();
    void startFetch(Node *node);
    // Removes every child of node, and every outstanding request of the removed rows with them.
    void removeChildren(Node *node);
    void addPlaceholder(Node *node, PlaceholderKind kind);
    void advanceLocate();
    Node *findChild(const Node *node, const QString &dn) const;
    Node *nodeFromIndex(const QModelIndex &index) const;
    QModelIndex indexForNode(const Node *node) const;
    Node *domainRoot() const;

    SessionManager *manager;
    std::unique_ptr<Node> root;
    QHash<quint64, Node *> pending; // by the model's own fetch numbers
    quint64 nextFetch = 1;
    QStringList locateChain;
    bool locating = false;
};

} // namespace sorvane

#endif // SORVANE_LDAPTREEMODEL_H
