// Documents handed to the desktop; see Documents.h.
#include "gui/routines/Documents.h"

#include "gui/base/MessagePresenter.h"

#include <QDesktopServices>
#include <QUrl>

bool Unattended() { return dynamic_cast<RecordingPresenter *>(&Presenter()) != nullptr; }

bool OpenWithDesktop(const QString &path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }
