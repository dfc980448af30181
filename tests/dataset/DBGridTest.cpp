// The data-aware grid and its companions, driven with real mouse and key events on
// the offscreen platform over the screen's invoice list.
#include "tests/dataset/InvoiceFixture.h"
#include "screens/Cli_4113700_01/NotaFiscalRecordSets.h"
#include "tests/dataset/Printers.h"
#include "platform/framework/gui/components/TMessages.h"
#include "platform/framework/gui/data/DBEdit.h"
#include "platform/framework/gui/data/DBGrid.h"
#include "platform/framework/gui/data/DBNavigator.h"
#include "platform/framework/gui/data/DBText.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

const QColor Olive(128, 128, 0);

// Stands in for the screen: owns the components and the handlers bound by name.
class Screen : public QWidget {
    Q_OBJECT
public:
    TClientDataSet *cdsNotaFiscal = new TClientDataSet(this);
    TDataSource *dtsPadrao = new TDataSource(this);
    TDBGrid *dbgPadrao = new TDBGrid(this);
    TDBNavigator *navigator = new TDBNavigator(this);
    TDBText *dbtNome = new TDBText(this);
    TDBEdit *dbeAcesso = new TDBEdit(this);
    TMessages msgPadrao;

    struct Drawn {
        int row;
        int column;
        QString field;
        QString check; // IDCHECK as the handler read it
        TGridDrawState state;
    };
    QList<Drawn> drawn;
    int dblClicks = 0;
    QList<int> keys;
    bool swallowKeys = false;
    QList<TColumn *> titleClicks;
    QImage tick;

    Screen()
    {
        cdsNotaFiscal->setObjectName("cdsNotaFiscal");
        dtsPadrao->setObjectName("dtsPadrao");
        dbgPadrao->setObjectName("dbgPadrao");
        NotaFiscalRecordSets::DefineNotaFiscal(*cdsNotaFiscal);
        msgPadrao.LoadFromFile(qEnvironmentVariable("NFSE_SOURCE_DIR") + "/screens/Cli_4113700_01/msgPadrao.txt");
        dtsPadrao->SetDataSet(cdsNotaFiscal);
        dbgPadrao->SetDataSource(dtsPadrao);
        const struct {
            const char *field;
            int width;
        } columns[] = {{"IDCHECK", 22},       {"CDFILIEMIT", 46}, {"NRINSJURNF", 117}, {"NMRAZSOCCLIE", 186},
                       {"NRNOTAFISCSE", 100}, {"DTENTRSAID", 71}, {"DTEMISSAO", 71},   {"CDSERIE", 47},
                       {"VRNOTAFISC", 78},    {"IDTRANSMISRPS", 66}, {"CDSERIERPSSERIE", 55}, {"NRRPS", 97},
                       {"IDEMAILNFE", 58}};
        for (const auto &c : columns)
            dbgPadrao->AddColumn(c.field)->SetWidth(c.width);
        dbgPadrao->Columns()[0]->SetTitleCaption("4");
        dbgPadrao->Columns()[0]->SetTitleAlignment(Qt::AlignCenter);
        navigator->SetDataSource(dtsPadrao);
        dbtNome->SetDataSource(dtsPadrao);
        dbtNome->SetDataField("DTNOTARPS");
        dbeAcesso->SetDataSource(dtsPadrao);
        dbeAcesso->SetDataField("CDVERIFNFSE");
        dbeAcesso->setReadOnly(true);
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(dbgPadrao);
        layout->addWidget(navigator);
        layout->addWidget(dbtNome);
        layout->addWidget(dbeAcesso);
        resize(1100, 400);
        // A 16 x 16 olive picture with one black pixel at (5, 5).
        tick = QImage(16, 16, QImage::Format_RGB32);
        tick.fill(Olive);
        tick.setPixelColor(5, 5, Qt::black);
        cdsNotaFiscal->BindEventsByName(this);
        dtsPadrao->BindEventsByName(this);
        dbgPadrao->BindEventsByName(this);
    }

    Q_INVOKABLE void cdsNotaFiscalIDTRANSMISRPSGetText(TField *Sender, QString &Text, bool)
    {
        Text = NotaFiscalRecordSets::IdTransmisRpsText(*Sender, [this](const QString &k) { return msgPadrao.Msg(k); });
    }
    Q_INVOKABLE void cdsNotaFiscalIDEMAILNFEGetText(TField *Sender, QString &Text, bool)
    {
        Text = NotaFiscalRecordSets::IdEmailNfeText(*Sender, [this](const QString &k) { return msgPadrao.Msg(k); });
    }
    Q_INVOKABLE void cdsNotaFiscalNRINSJURNFGetText(TField *Sender, QString &Text, bool)
    {
        Text = NotaFiscalRecordSets::NrInsJurNfText(*Sender);
    }
    Q_INVOKABLE void dbgPadraoDrawColumnCell(QObject *, const QRect &Rect, int DataCol, TColumn *Column,
                                             TGridDrawState State)
    {
        const QString check = cdsNotaFiscal->FieldByName("IDCHECK")->AsString();
        drawn.append({dbgPadrao->rowAt(Rect.center().y()), DataCol, Column->FieldName(), check, State});
        if (Column->FieldName() != "IDCHECK" || check != "S")
            return;
        TCanvas *canvas = dbgPadrao->Canvas();
        canvas->FillRect(Rect);
        canvas->BrushCopy(QRect(Rect.left() + 4, Rect.top(), tick.width(), Rect.height()), tick,
                          QRect(0, 0, tick.width(), Rect.height()), Olive);
    }
    Q_INVOKABLE void dbgPadraoDblClick(QObject *) { ++dblClicks; }
    Q_INVOKABLE void dbgPadraoKeyDown(QObject *, int &Key, Qt::KeyboardModifiers)
    {
        keys.append(Key);
        if (swallowKeys)
            Key = 0;
    }
    Q_INVOKABLE void dbgPadraoTitleClick(TColumn *Column) { titleClicks.append(Column); }
};

struct Grid : ::testing::Test {
    Screen screen;
    TDBGrid *grid = screen.dbgPadrao;
    TClientDataSet *cds = screen.cdsNotaFiscal;

    void SetUp() override
    {
        new QAbstractItemModelTester(grid->model(), QAbstractItemModelTester::FailureReportingMode::Fatal, grid);
        cds->SetData(InvoicePacket({
            {{"NRNOTAFISCSE", "10"}, {"NRINSJURNF", "12345678000190"}, {"IDTPIJURNF", "J"},
             {"VRNOTAFISC", 1234.5}, {"DTEMISSAO", QDateTime(QDate(2026, 1, 5), QTime(0, 0))},
             {"IDTRANSMISRPS", "1"}, {"IDEMAILNFE", "P"}, {"IDCHECK", "S"}, {"DTNOTARPS", "NF 10 / RPS 7"},
             {"CDVERIFNFSE", "AB12CD34"}},
            {{"NRNOTAFISCSE", "9"}, {"NRINSJURNF", "12345678901"}, {"IDTPIJURNF", "F"}, {"VRNOTAFISC", 0.5},
             {"DTEMISSAO", QDateTime(QDate(2026, 1, 6), QTime(14, 30))}, {"IDTRANSMISRPS", "2"},
             {"IDEMAILNFE", "E"}, {"DTNOTARPS", "NF 9"}},
            {{"NRNOTAFISCSE", "8"}, {"IDTRANSMISRPS", "9"}, {"IDEMAILNFE", Variant::null()}},
        }));
        screen.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    }

    QPoint cellCenter(int row, int column) { return grid->visualRect(grid->model()->index(row, column)).center(); }
    QStringList rowTexts(int row)
    {
        QStringList texts;
        for (int c = 0; c < grid->ColumnCount(); ++c)
            texts << grid->model()->data(grid->model()->index(row, c)).toString();
        return texts;
    }
};

} // namespace

TEST_F(Grid, ShowsThePacketsRowsWithFormattedTexts)
{
    EXPECT_EQ(grid->model()->rowCount(), 3);
    EXPECT_EQ(grid->model()->headerData(0, Qt::Horizontal).toString(), "4");
    EXPECT_EQ(grid->model()->headerData(2, Qt::Horizontal).toString(), "Inscrição");
    EXPECT_EQ(grid->columnWidth(3), 186);
    EXPECT_EQ(grid->Columns()[8]->Alignment(), Qt::AlignRight | Qt::AlignVCenter); // the value
    EXPECT_EQ(grid->Columns()[3]->Alignment(), Qt::AlignLeft | Qt::AlignVCenter);
    // Text order puts "8" between "10" and "9". The registration of the last row uses
    // that row's person type, not the current row's.
    EXPECT_EQ(rowTexts(0), QStringList({"S", "", "12.345.678/0001-90", "", "10", "", "05/01/2026", "", "1.234,50",
                                        "Pendente", "", "", "Pendente"}));
    EXPECT_EQ(rowTexts(2), QStringList({"N", "", "123.456.789-01", "", "9", "", "06/01/2026 14:30:00", "", "0,50",
                                        "Transmitida", "", "", "Enviado"}));
    EXPECT_EQ(grid->CellText(1, 9), "");
    EXPECT_EQ(grid->CellText(1, 12), "");
    EXPECT_EQ(cds->RecNo(), 1); // reading cells never moved the cursor
    EXPECT_EQ(screen.dbtNome->text(), "NF 10 / RPS 7");
    EXPECT_EQ(screen.dbeAcesso->text(), "AB12CD34");
}

TEST_F(Grid, DrawingHookRunsAfterTheCellWithTheRowsFieldsAndTheCellBrush)
{
    screen.drawn.clear();
    const QImage shot = grid->viewport()->grab().toImage();
    ASSERT_FALSE(screen.drawn.isEmpty());
    bool sawTickOfRow0 = false, sawRow1 = false;
    for (const auto &d : screen.drawn) {
        if (d.column == 0 && d.row == 0) {
            sawTickOfRow0 = true;
            EXPECT_EQ(d.check, "S");
            EXPECT_TRUE(d.state & gdSelected); // the current row
        }
        if (d.column == 0 && d.row == 1) {
            sawRow1 = true;
            EXPECT_EQ(d.check, "N");
            EXPECT_FALSE(d.state & gdSelected);
        }
        EXPECT_EQ(d.field, grid->ColumnAt(d.column)->FieldName());
    }
    EXPECT_TRUE(sawTickOfRow0 && sawRow1);
    // The picture lands at left + 4; its olive pixels take the selection brush.
    const QRect cell = grid->visualRect(grid->model()->index(0, 0));
    const qreal ratio = shot.devicePixelRatio();
    auto pixel = [&](int x, int y) { return shot.pixelColor(int(x * ratio), int(y * ratio)); };
    EXPECT_EQ(pixel(cell.left() + 4 + 5, cell.top() + 5), QColor(Qt::black));
    EXPECT_EQ(pixel(cell.left() + 4 + 1, cell.top() + 1), grid->palette().color(QPalette::Active, QPalette::Highlight));
}

TEST_F(Grid, CursorFollowsClicksAndTheGridFollowsTheCursor)
{
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cellCenter(2, 4));
    EXPECT_EQ(cds->RecNo(), 3);
    EXPECT_EQ(cds->FieldByName("NRNOTAFISCSE")->AsString(), "9");
    EXPECT_EQ(grid->SelectedField()->FieldName(), "NRNOTAFISCSE");
    EXPECT_EQ(screen.dbtNome->text(), "NF 9");
    cds->First();
    EXPECT_EQ(grid->currentIndex().row(), 0);
    EXPECT_EQ(grid->SelectedIndex(), 4); // the column stays
    QTest::keyClick(grid, Qt::Key_Down);
    EXPECT_EQ(cds->RecNo(), 2);
    EXPECT_EQ(screen.dbtNome->text(), "");
    EXPECT_TRUE(grid->selectionModel()->isRowSelected(1, QModelIndex()));
}

TEST_F(Grid, DoubleClickKeyDownAndTitleClickReachTheHandlers)
{
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cellCenter(1, 0));
    EXPECT_EQ(screen.dblClicks, 1);
    EXPECT_EQ(cds->RecNo(), 2);
    EXPECT_EQ(grid->SelectedField()->FieldName(), "IDCHECK");

    QTest::keyClick(grid, Qt::Key_Space);
    ASSERT_EQ(screen.keys.size(), 1);
    EXPECT_EQ(screen.keys[0], 32);
    screen.swallowKeys = true;
    QTest::keyClick(grid, Qt::Key_Down);
    EXPECT_EQ(cds->RecNo(), 2); // the handler swallowed the key

    const QHeaderView *header = grid->horizontalHeader();
    const QPoint title(header->sectionViewportPosition(4) + 10, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, title);
    ASSERT_EQ(screen.titleClicks.size(), 1);
    EXPECT_EQ(screen.titleClicks[0]->FieldName(), "NRNOTAFISCSE");
    EXPECT_EQ(grid->CellText(0, 4), "10"); // no sorting by title
    EXPECT_FALSE(grid->editTriggers() != QAbstractItemView::NoEditTriggers);
}

TEST_F(Grid, SuspendedControlsRepaintOnceAtTheEnd)
{
    QSignalSpy resets(grid->model(), &QAbstractItemModel::modelReset);
    QSignalSpy changes(grid->model(), &QAbstractItemModel::dataChanged);
    cds->DisableControls();
    for (cds->First(); !cds->Eof(); cds->Next()) {
        cds->Edit();
        cds->FieldByName("IDCHECK")->SetAsString("S");
        cds->Post();
    }
    EXPECT_EQ(resets.count() + changes.count(), 0);
    cds->First();
    cds->EnableControls();
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(grid->CellText(1, 0), "S");
    EXPECT_EQ(grid->currentIndex().row(), 0);
}

TEST_F(Grid, NavigatorMovesAndEnablesByPosition)
{
    TDBNavigator *nav = screen.navigator;
    EXPECT_FALSE(nav->Button(TDBNavigator::nbFirst)->isEnabled());
    EXPECT_TRUE(nav->Button(TDBNavigator::nbNext)->isEnabled());
    QTest::mouseClick(nav->Button(TDBNavigator::nbLast), Qt::LeftButton);
    EXPECT_EQ(cds->RecNo(), 3);
    EXPECT_FALSE(nav->Button(TDBNavigator::nbNext)->isEnabled());
    EXPECT_EQ(grid->currentIndex().row(), 2);
    QTest::mouseClick(nav->Button(TDBNavigator::nbPrior), Qt::LeftButton);
    EXPECT_EQ(cds->RecNo(), 2);
    cds->SetData(InvoicePacket({}));
    EXPECT_EQ(grid->model()->rowCount(), 0);
    EXPECT_FALSE(nav->Button(TDBNavigator::nbLast)->isEnabled());
    EXPECT_FALSE(nav->Button(TDBNavigator::nbFirst)->isEnabled());
}

#include "DBGridTest.moc"
