#pragma once
// Navigator bar of a data source: first, prior, next and last buttons, enabled by
// where the cursor stands.
#include "platform/framework/core/data/DataSource.h"

#include <QWidget>

#include <memory>

class QToolButton;

class TDBNavigator : public QWidget {
    Q_OBJECT
public:
    enum TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast };
    explicit TDBNavigator(QWidget *parent = nullptr);
    ~TDBNavigator() override;
    TDataSource *DataSource() const;
    void SetDataSource(TDataSource *source);
    QToolButton *Button(TNavigateBtn button) const;
    // Does what the button does (nothing while it is disabled).
    void BtnClick(TNavigateBtn button);

private:
    class Link;
    void updateButtons();
    std::unique_ptr<Link> m_link;
    QToolButton *m_buttons[4];
};
