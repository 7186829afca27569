// Qt's own texts (the standard buttons of message boxes, the file dialogs and their questions) in
// Simplified Chinese, like the rest of the station.
#ifndef SORVANE_QTTRANSLATIONS_H
#define SORVANE_QTTRANSLATIONS_H

class QCoreApplication;

namespace sorvane {

// Installs Qt's Simplified Chinese catalogue (qtbase_zh_CN) on the application, read from Qt's
// translations folder (Debian: qt6-translations-l10n) or else from "translations" beside the
// program. False, with a line on standard error, when neither holds it: Qt's texts stay English.
// Call it before the first window opens.
bool installQtTranslations(QCoreApplication *application);

} // namespace sorvane

#endif // SORVANE_QTTRANSLATIONS_H
