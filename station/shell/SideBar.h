// The main window's side bar: a button for each page, the signed-in user's avatar and name, which
// open the session card, and the log-out button. It shows what it is given and reports its clicks.
#ifndef SORVANE_SIDEBAR_H
#define SORVANE_SIDEBAR_H

#include <QFrame>
#include <QList>

class QButtonGroup;
class QLabel;
class QPushButton;

namespace sorvane {

struct SessionProfile;

class SideBar : public QFrame
{
    Q_OBJECT

public:
    // The page buttons come in the order of the main window's page stack.
    explicit SideBar(QWidget *parent = nullptr);

    // Checks the button of page index.
    void setCurrentPage(int index);
    // Shows the button of page index, and lets it be clicked, only if the page is allowed.
    void setPageAllowed(int index, bool allowed);
    bool isPageShown(int index) const;
    // The avatar's initial, the name cut to the bar's width and, for a signed-in user, the full
    // name as the tooltip.
    void setProfile(const SessionProfile &profile);

Q_SIGNALS:
    void pageClicked(int index);
    void profileClicked();
    void logoutClicked();

private:
    QButtonGroup *pageGroup = nullptr;
    QList<QPushButton *> pageButtons; // in page order
    QPushButton *profileButton = nullptr;
    QLabel *avatar = nullptr;
    QLabel *name = nullptr;
};

} // namespace sorvane

#endif // SORVANE_SIDEBAR_H
