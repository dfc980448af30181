// Documents handed to the desktop; see Documents.h.
#include "platform/framework/gui/routines/Documents.h"

#include "platform/framework/gui/base/MessagePresenter.h"

#include <QDesktopServices>
#include <QUrl>

bool Unattended() { return dynamic_cast<RecordingPresenter *>(&Presenter()) != nullptr; }

bool OpenWithDesktop(const QString &path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }
