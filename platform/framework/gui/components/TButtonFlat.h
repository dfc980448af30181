#pragma once
// The flat tool button (sbt...): raised only under the mouse, text beside its icon,
// and it takes no focus on a click, so pressing it does not fire the focused edit's
// Exit event. Its Click is the tool button's clicked signal, bound by the base forms.
#include <QToolButton>

class TButtonFlat : public QToolButton {
    Q_OBJECT
public:
    explicit TButtonFlat(QWidget *parent = nullptr);
};
