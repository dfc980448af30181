#include "platform/framework/gui/data/DBNavigator.h"

#include "platform/framework/core/data/DataSet.h"
#include "platform/framework/gui/base/Abort.h"

#include <QHBoxLayout>
#include <QStyle>
#include <QToolButton>

class TDBNavigator::Link : public TDataLink {
public:
    explicit Link(TDBNavigator *nav) : m_nav(nav) {}
    void DataSetChanged() override { m_nav->updateButtons(); }
    void DataSetScrolled() override { m_nav->updateButtons(); }
    void StateChanged() override { m_nav->updateButtons(); }
    void ActiveChanged() override { m_nav->updateButtons(); }

private:
    TDBNavigator *m_nav;
};

TDBNavigator::TDBNavigator(QWidget *parent) : QWidget(parent), m_link(std::make_unique<Link>(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const struct {
        const char *name;
        QStyle::StandardPixmap icon;
        const char *tip;
    } kinds[] = {
        {"btnFirst", QStyle::SP_MediaSkipBackward, "Primeiro"},
        {"btnPrior", QStyle::SP_MediaSeekBackward, "Anterior"},
        {"btnNext", QStyle::SP_MediaSeekForward, "Próximo"},
        {"btnLast", QStyle::SP_MediaSkipForward, "Último"},
    };
    for (int i = 0; i < 4; ++i) {
        auto *button = new QToolButton(this);
        button->setObjectName(QString::fromLatin1(kinds[i].name));
        button->setIcon(style()->standardIcon(kinds[i].icon));
        button->setToolTip(QString::fromUtf8(kinds[i].tip));
        button->setAutoRaise(true);
        layout->addWidget(button);
        m_buttons[i] = button;
        connect(button, &QToolButton::clicked, this, [this, i] { BtnClick(TNavigateBtn(i)); });
    }
    updateButtons();
}

TDBNavigator::~TDBNavigator() { m_link->SetDataSource(nullptr); }

TDataSource *TDBNavigator::DataSource() const { return m_link->DataSource(); }

void TDBNavigator::SetDataSource(TDataSource *source) { m_link->SetDataSource(source); }

QToolButton *TDBNavigator::Button(TNavigateBtn button) const { return m_buttons[button]; }

void TDBNavigator::BtnClick(TNavigateBtn button)
{
    TDataSet *ds = m_link->DataSet();
    if (!ds || !m_buttons[button]->isEnabled())
        return;
    CallHandler([&] {
        switch (button) {
        case nbFirst: ds->First(); break;
        case nbPrior: ds->Prior(); break;
        case nbNext: ds->Next(); break;
        case nbLast: ds->Last(); break;
        }
    });
    updateButtons();
}

void TDBNavigator::updateButtons()
{
    const TDataSet *ds = m_link->DataSet();
    const bool usable = ds && ds->Active() && !ds->IsEmpty();
    m_buttons[nbFirst]->setEnabled(usable && !ds->Bof());
    m_buttons[nbPrior]->setEnabled(usable && !ds->Bof());
    m_buttons[nbNext]->setEnabled(usable && !ds->Eof());
    m_buttons[nbLast]->setEnabled(usable && !ds->Eof());
}
