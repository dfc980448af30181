#include "platform/framework/gui/forms/TfrmPadraoGrid.h"

#include "platform/framework/core/data/ClientDataSet.h"
#include "platform/framework/core/data/DataSet.h"
#include "platform/framework/gui/base/MessagePresenter.h"
#include "platform/framework/gui/components/TBtnPesquisa.h"
#include "platform/framework/gui/forms/MenuBarFocus.h"

#include <QResizeEvent>
#include <QStyle>

namespace {
TButtonFlat *ToolButton(QWidget *bar, const char *name, int left, const QString &hint,
                        QStyle::StandardPixmap icon)
{
    auto *button = new TButtonFlat(bar);
    button->setObjectName(QLatin1String(name));
    button->setToolTip(hint);
    button->setText(hint);
    button->setIcon(bar->style()->standardIcon(icon));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Command buttons never take the focus: pressing one leaves the focused control
    // (and its Exit) alone.
    button->setFocusPolicy(Qt::NoFocus);
    button->setGeometry(left, 3, 21, 21);
    return button;
}

QAction *MenuItem(QMenu *menu, const char *name, const QString &caption, const char *handler = nullptr)
{
    QAction *action = menu->addAction(caption);
    action->setObjectName(QLatin1String(name));
    if (handler)
        action->setProperty("OnClick", QString::fromLatin1(handler));
    return action;
}
} // namespace

TfrmPadraoGrid::TfrmPadraoGrid(TApplication *AOwner) : TForm(AOwner)
{
    setObjectName(QStringLiteral("frmPadraoGrid"));
    SetFormStyle(TFormStyle::fsMDIChild);
    resize(800, 500);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    mnuMenu = new QMenuBar(this);
    mnuMenu->setObjectName(QStringLiteral("mnuMenu"));
    m_layout->setMenuBar(mnuMenu);
    KeepFocusAcrossMenuBar(mnuMenu);
    mnuOperacao = mnuMenu->addMenu(QStringLiteral("&Operação"));
    mnuOperacao->setObjectName(QStringLiteral("mnuOperacao"));
    mnuListagem = MenuItem(mnuOperacao, "mnuListagem", QStringLiteral("Listagem"));
    mnuConfigImpressora = MenuItem(mnuOperacao, "mnuConfigImpressora",
                                   QStringLiteral("Configurar Impressora"));
    mnuManutencao = mnuMenu->addMenu(QStringLiteral("&Manutenção"));
    mnuManutencao->setObjectName(QStringLiteral("mnuManutencao"));
    mnuIncluir = MenuItem(mnuManutencao, "mnuIncluir", QStringLiteral("Incluir"), "sbtPadrao1Click");
    mnuExcluir = MenuItem(mnuManutencao, "mnuExcluir", QStringLiteral("Excluir"), "sbtPadrao3Click");
    mnuComandos = mnuMenu->addMenu(QStringLiteral("&Comandos"));
    mnuComandos->setObjectName(QStringLiteral("mnuComandos"));
    mnuPadrao1 = MenuItem(mnuComandos, "mnuPadrao1", QStringLiteral("Incluir Registro"), "sbtPadrao1Click");
    mnuPadrao2 = MenuItem(mnuComandos, "mnuPadrao2", QStringLiteral("Alterar Registro"), "sbtPadrao2Click");
    mnuPadrao3 = MenuItem(mnuComandos, "mnuPadrao3", QStringLiteral("Excluir Registro"), "sbtPadrao3Click");
    mnuPadrao4 = MenuItem(mnuComandos, "mnuPadrao4", QStringLiteral("Localizar Registro"), "sbtPadrao4Click");
    mnuVerificar = MenuItem(mnuComandos, "mnuVerificar", QStringLiteral("Atualizar"), "sbtVerificarClick");

    panMenu = new QFrame(this);
    panMenu->setObjectName(QStringLiteral("panMenu"));
    panMenu->setFrameShape(QFrame::StyledPanel);
    panMenu->setFixedHeight(27);
    panMenu->installEventFilter(this);
    m_layout->addWidget(panMenu);
    sbtPadrao1 = ToolButton(panMenu, "sbtPadrao1", 2, QStringLiteral("Incluir Registro"), QStyle::SP_FileIcon);
    sbtPadrao2 = ToolButton(panMenu, "sbtPadrao2", 23, QStringLiteral("Alterar Registro"), QStyle::SP_FileDialogDetailedView);
    sbtPadrao3 = ToolButton(panMenu, "sbtPadrao3", 44, QStringLiteral("Excluir Registro"), QStyle::SP_TrashIcon);
    sbtPadrao4 = ToolButton(panMenu, "sbtPadrao4", 65, QStringLiteral("Localizar Registro"), QStyle::SP_FileDialogContentsView);
    sbtVerificar = ToolButton(panMenu, "sbtVerificar", 86, QStringLiteral("Atualizar"), QStyle::SP_BrowserReload);
    sbtImprimir = ToolButton(panMenu, "sbtImprimir", 115, QStringLiteral("Imprimir"), QStyle::SP_DialogSaveButton);
    sbtImprimir->setProperty("OnClick", QStringLiteral("mnuListagemClick"));
    sbtAjuda = ToolButton(panMenu, "sbtAjuda", 136, QStringLiteral("Ajuda"), QStyle::SP_DialogHelpButton);
    sbtFechar = ToolButton(panMenu, "sbtFechar", 157, QStringLiteral("Fechar"), QStyle::SP_DialogCloseButton);
    lblCodTela = new QLabel(panMenu);
    lblCodTela->setObjectName(QStringLiteral("lblCodTela"));
    lblCodTela->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblCodTela->setGeometry(0, 3, 90, 21);

    pgcPadrao = new QTabWidget(this);
    pgcPadrao->setObjectName(QStringLiteral("pgcPadrao"));
    tshPadrao = new QWidget(pgcPadrao);
    tshPadrao->setObjectName(QStringLiteral("tshPadrao"));
    pgcPadrao->addTab(tshPadrao, QStringLiteral("Lista"));
    tshPadraoLayout = new QVBoxLayout(tshPadrao);
    tshPadraoLayout->setContentsMargins(0, 0, 0, 0);
    tshPadraoLayout->setSpacing(0);
    dtsPadrao = new TDataSource(this);
    dtsPadrao->setObjectName(QStringLiteral("dtsPadrao"));
    dbgPadrao = new TDBGrid(tshPadrao);
    dbgPadrao->setObjectName(QStringLiteral("dbgPadrao"));
    dbgPadrao->SetDataSource(dtsPadrao);
    tshPadraoLayout->addWidget(dbgPadrao, 1);
    m_layout->addWidget(pgcPadrao, 1);

    panNavigator = new QFrame(this);
    panNavigator->setObjectName(QStringLiteral("panNavigator"));
    panNavigator->setFrameShape(QFrame::StyledPanel);
    panNavigator->setFixedHeight(29);
    panNavigatorLayout = new QHBoxLayout(panNavigator);
    panNavigatorLayout->setContentsMargins(2, 2, 2, 2);
    dbnPadrao = new TDBNavigator(panNavigator);
    dbnPadrao->setObjectName(QStringLiteral("dbnPadrao"));
    dbnPadrao->SetDataSource(dtsPadrao);
    panNavigatorLayout->addWidget(dbnPadrao);
    panNavigatorLayout->addStretch(1);
    m_layout->addWidget(panNavigator);

    msgPadrao = new TMessages(this);
    msgPadrao->setObjectName(QStringLiteral("msgPadrao"));
}

void TfrmPadraoGrid::AddTopPanel(QWidget *panel)
{
    panel->setParent(this);
    // After the tool bar and the panels already added.
    m_layout->insertWidget(1 + m_topPanels, panel);
    ++m_topPanels;
}

void TfrmPadraoGrid::PlacePart(QWidget *part, QWidget *into)
{
    if (into == this)
        AddTopPanel(part);
    else
        TForm::PlacePart(part, into);
}

bool TfrmPadraoGrid::eventFilter(QObject *watched, QEvent *event)
{
    // The screen code stays at the right end of the tool bar.
    if (watched == panMenu && event->type() == QEvent::Resize) {
        const int width = static_cast<QResizeEvent *>(event)->size().width();
        lblCodTela->move(width - lblCodTela->width() - 6, lblCodTela->y());
    }
    return TForm::eventFilter(watched, event);
}

void TfrmPadraoGrid::FormCreate(QObject *) { pgcPadrao->setCurrentWidget(tshPadrao); }

void TfrmPadraoGrid::FormClose(QObject *, TCloseAction &Action) { Action = caFree; }

void TfrmPadraoGrid::FormDestroy(QObject *)
{
    // The screen's own data sets go away with it; nothing may reach the grid meanwhile.
    dtsPadrao->SetDataSet(nullptr);
}

void TfrmPadraoGrid::dbgPadraoKeyDown(QObject *, int &Key, Qt::KeyboardModifiers Shift)
{
    if (Key == Qt::Key_F5 && Shift == Qt::NoModifier) {
        Key = 0;
        if (sbtVerificar->isEnabled())
            sbtVerificar->click();
    }
}

void TfrmPadraoGrid::dtsPadraoStateChange(QObject *)
{
    const std::pair<QAction *, TButtonFlat *> pairs[] = {
        {mnuPadrao1, sbtPadrao1}, {mnuPadrao2, sbtPadrao2}, {mnuPadrao3, sbtPadrao3},
        {mnuPadrao4, sbtPadrao4}, {mnuVerificar, sbtVerificar}};
    for (const auto &[item, button] : pairs)
        item->setEnabled(button->isEnabled());
}

void TfrmPadraoGrid::sbtVerificarClick(QObject *)
{
    TDataSet *dataSet = dtsPadrao->DataSet();
    // A client data set holds what was loaded into it: there is nothing to re-read.
    if (dataSet && dataSet->Active() && !qobject_cast<TClientDataSet *>(dataSet)) {
        const int recNo = dataSet->RecNo();
        dataSet->Close();
        dataSet->Open();
        if (recNo > 0 && recNo <= dataSet->RecordCount())
            dataSet->SetRecNo(recNo);
    }
    dbgPadrao->viewport()->update();
}

void TfrmPadraoGrid::sbtPadrao1Click(QObject *)
{
    if (TDataSet *dataSet = dtsPadrao->DataSet())
        dataSet->Append();
}

void TfrmPadraoGrid::sbtPadrao2Click(QObject *)
{
    if (TDataSet *dataSet = dtsPadrao->DataSet())
        dataSet->Edit();
}

void TfrmPadraoGrid::sbtPadrao3Click(QObject *)
{
    TDataSet *dataSet = dtsPadrao->DataSet();
    if (!dataSet || !dataSet->Active() || dataSet->IsEmpty())
        return;
    if (Presenter().present(MessageKind::Confirmation, QStringLiteral("Confirma a exclusão do registro?"), {}))
        dataSet->Delete();
}

void TfrmPadraoGrid::sbtPadrao4Click(QObject *)
{
    TDataSet *dataSet = dtsPadrao->DataSet();
    if (!dataSet || !dataSet->Active() || dataSet->IsEmpty()) {
        ShowInformation(QStringLiteral("Não há registros para localizar."));
        return;
    }
    TfrmPesquisa list(dataSet, QStringLiteral("Localizar Registro"), window());
    list.SetCurrentRow(dataSet->RecNo() - 1);
    if (list.exec() == QDialog::Accepted && list.PickedRow() >= 0)
        dataSet->SetRecNo(list.PickedRow() + 1);
}

void TfrmPadraoGrid::sbtAjudaClick(QObject *)
{
    ShowInformation(QStringLiteral("Não há ajuda disponível para a tela %1.").arg(lblCodTela->text()));
}

void TfrmPadraoGrid::sbtFecharClick(QObject *) { Close(); }
