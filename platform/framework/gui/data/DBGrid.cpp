#include "platform/framework/gui/data/DBGrid.h"

#include "platform/framework/core/data/DataSet.h"
#include "platform/framework/gui/base/Abort.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QHelpEvent>

// ---------------------------------------------------------------------------
// Model: answers from the data set by row index, never moving its cursor.

class TDBGridModel : public QAbstractTableModel {
public:
    explicit TDBGridModel(TDBGrid *grid) : QAbstractTableModel(grid), m_grid(grid) {}

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        if (parent.isValid())
            return 0;
        const TDataSet *ds = m_grid->DataSet();
        return ds && ds->Active() ? ds->RecordCount() : 0;
    }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_grid->effectiveColumns().size());
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid())
            return {};
        if (role == Qt::DisplayRole)
            return m_grid->CellText(index.row(), index.column());
        if (role == Qt::TextAlignmentRole) {
            if (const TColumn *c = m_grid->ColumnAt(index.column()))
                return QVariant::fromValue(c->Alignment());
        }
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal)
            return role == Qt::DisplayRole ? QVariant(section + 1) : QVariant();
        const TColumn *c = m_grid->ColumnAt(section);
        if (!c)
            return {};
        switch (role) {
        case Qt::DisplayRole:
            return c->TitleCaption();
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(c->Title().Alignment);
        case Qt::FontRole:
            return c->Title().HasFont ? QVariant(c->Title().Font) : QVariant();
        case Qt::ForegroundRole:
            return c->Title().Color.isValid() ? QVariant(QBrush(c->Title().Color)) : QVariant();
        default:
            return {};
        }
    }
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

    void reset()
    {
        beginResetModel();
        endResetModel();
    }
    void rowChanged(int row)
    {
        if (row >= 0 && row < rowCount())
            emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    }
    void headersChanged()
    {
        if (columnCount() > 0)
            emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
    }

private:
    TDBGrid *m_grid;
};

// ---------------------------------------------------------------------------
// Delegate: the grid's own drawing, then the drawing hook.

class TDBGridDelegate : public QStyledItemDelegate {
public:
    explicit TDBGridDelegate(TDBGrid *grid) : QStyledItemDelegate(grid), m_grid(grid) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        if (!m_grid->OnDrawColumnCell)
            return;
        TDataSet *ds = m_grid->DataSet();
        TColumn *column = m_grid->ColumnAt(index.column());
        if (!ds || !column)
            return;
        TGridDrawState state = 0;
        if (option.state & QStyle::State_Selected)
            state |= gdSelected;
        if (option.state & QStyle::State_HasFocus)
            state |= gdFocused;
        TCanvas &canvas = m_grid->m_canvas;
        canvas.m_painter = painter;
        canvas.m_brush = (state & gdSelected) ? option.palette.brush(QPalette::Active, QPalette::Highlight)
                                              : option.palette.brush(QPalette::Active, QPalette::Base);
        painter->save();
        painter->setClipRect(option.rect);
        // The handler reads the fields of the row being drawn as the current ones.
        TDataSet::DisplayRecordScope scope(ds, index.row());
        try {
            m_grid->OnDrawColumnCell(m_grid, option.rect, index.column(), column, state);
        } catch (const std::exception &) {
            // A failing hook leaves the grid's own drawing; no box from inside a paint.
        }
        painter->restore();
        canvas.m_painter = nullptr;
    }

    QWidget *createEditor(QWidget *, const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return nullptr;
    }

private:
    TDBGrid *m_grid;
};

// ---------------------------------------------------------------------------

class TDBGrid::Link : public TDataLink {
public:
    explicit Link(TDBGrid *grid) : m_grid(grid) {}
    void DataSetChanged() override { m_grid->refreshAll(); }
    void ActiveChanged() override { m_grid->refreshAll(); }
    void DataSetScrolled() override { m_grid->followCursor(); }
    void RecordChanged(TField *) override
    {
        if (const TDataSet *ds = m_grid->DataSet())
            m_grid->m_model->rowChanged(ds->RecNo() - 1);
    }

private:
    TDBGrid *m_grid;
};

// ---------------------------------------------------------------------------

TColumn::TColumn(TDBGrid *grid, const QString &fieldName) : m_grid(grid), m_fieldName(fieldName) {}

int TColumn::Index() const { return int(m_grid->effectiveColumns().indexOf(const_cast<TColumn *>(this))); }

void TColumn::SetFieldName(const QString &name)
{
    m_fieldName = name;
    m_grid->ColumnsChanged();
}

TField *TColumn::Field() const
{
    const TDataSet *ds = m_grid->DataSet();
    return ds ? ds->FindField(m_fieldName) : nullptr;
}

QString TColumn::TitleCaption() const
{
    if (!m_title.Caption.isEmpty())
        return m_title.Caption;
    if (const TField *f = Field())
        return f->DisplayLabel();
    return m_fieldName;
}

void TColumn::SetTitleCaption(const QString &caption)
{
    m_title.Caption = caption;
    m_grid->m_model->headersChanged();
}

void TColumn::SetTitleAlignment(Qt::Alignment alignment)
{
    m_title.Alignment = alignment;
    m_grid->m_model->headersChanged();
}

void TColumn::SetTitleFont(const QFont &font)
{
    m_title.Font = font;
    m_title.HasFont = true;
    m_grid->m_model->headersChanged();
}

void TColumn::SetWidth(int width)
{
    m_width = width;
    m_grid->applyColumnLayout();
}

Qt::Alignment TColumn::Alignment() const
{
    if (m_alignmentSet)
        return m_alignment;
    const TField *f = Field();
    if (f && (f->DataType() == ftFloat || f->DataType() == ftInteger))
        return Qt::AlignRight | Qt::AlignVCenter;
    return Qt::AlignLeft | Qt::AlignVCenter;
}

void TColumn::SetAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    m_alignmentSet = true;
    m_grid->viewport()->update();
}

void TColumn::SetVisible(bool visible)
{
    m_visible = visible;
    m_grid->applyColumnLayout();
}

// ---------------------------------------------------------------------------

void TCanvas::FillRect(const QRect &rect)
{
    if (m_painter)
        m_painter->fillRect(rect, m_brush);
}

void TCanvas::BrushCopy(const QRect &dest, const QImage &image, const QRect &source, const QColor &transparent)
{
    if (!m_painter || image.isNull() || dest.isEmpty() || source.isEmpty())
        return;
    // Parts of the source outside the image take the brush, like the transparent colour.
    QImage piece(source.size(), QImage::Format_ARGB32);
    piece.fill(transparent);
    {
        QPainter p(&piece);
        p.drawImage(QPoint(0, 0), image, source);
    }
    const QRgb key = transparent.rgb() & 0xFFFFFF;
    const QRgb brush = m_brush.color().rgba();
    for (int y = 0; y < piece.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(piece.scanLine(y));
        for (int x = 0; x < piece.width(); ++x)
            if ((line[x] & 0xFFFFFF) == key)
                line[x] = brush;
    }
    m_painter->drawImage(dest, piece);
}

void TCanvas::Draw(int x, int y, const QImage &image)
{
    if (m_painter && !image.isNull())
        m_painter->drawImage(QPoint(x, y), image);
}

void TCanvas::TextOut(int x, int y, const QString &text)
{
    if (m_painter)
        m_painter->drawText(QPoint(x, y + m_painter->fontMetrics().ascent()), text);
}

// ---------------------------------------------------------------------------

TDBGrid::TDBGrid(QWidget *parent)
    : QTableView(parent), m_link(std::make_unique<Link>(this)), m_model(new TDBGridModel(this))
{
    setModel(m_model);
    setItemDelegate(new TDBGridDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    setTabKeyNavigation(true);
    setWordWrap(false);
    // A text wider than its column is cut at the column's edge, as these grids have
    // always shown it: an ellipsis would hide the last characters of a short code.
    setTextElideMode(Qt::ElideNone);
    verticalHeader()->hide();
    // Fixed row heights keep scrolling cheap on long lists.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setSortIndicatorShown(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setStretchLastSection(false);
    // The selected row stays visible when the grid loses the focus.
    QPalette pal = palette();
    pal.setBrush(QPalette::Inactive, QPalette::Highlight, pal.brush(QPalette::Active, QPalette::Highlight));
    pal.setBrush(QPalette::Inactive, QPalette::HighlightedText,
                 pal.brush(QPalette::Active, QPalette::HighlightedText));
    setPalette(pal);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        TColumn *column = ColumnAt(section);
        if (column && OnTitleClick)
            CallHandler([&] { OnTitleClick(column); });
    });
}

TDBGrid::~TDBGrid()
{
    m_link->SetDataSource(nullptr);
    qDeleteAll(m_columns);
    qDeleteAll(m_defaultColumns);
}

TDataSource *TDBGrid::DataSource() const { return m_link->DataSource(); }

void TDBGrid::SetDataSource(TDataSource *source) { m_link->SetDataSource(source); }

TDataSet *TDBGrid::DataSet() const { return m_link->DataSet(); }

TColumn *TDBGrid::AddColumn(const QString &fieldName)
{
    auto *column = new TColumn(this, fieldName);
    m_columns.append(column);
    ColumnsChanged();
    return column;
}

void TDBGrid::ClearColumns()
{
    qDeleteAll(m_columns);
    m_columns.clear();
    ColumnsChanged();
}

QList<TColumn *> TDBGrid::effectiveColumns() const { return m_columns.isEmpty() ? m_defaultColumns : m_columns; }

int TDBGrid::ColumnCount() const { return int(effectiveColumns().size()); }

TColumn *TDBGrid::ColumnAt(int index) const
{
    const QList<TColumn *> columns = effectiveColumns();
    return index >= 0 && index < columns.size() ? columns[index] : nullptr;
}

void TDBGrid::ColumnsChanged() { refreshAll(); }

void TDBGrid::rebuildDefaultColumns()
{
    qDeleteAll(m_defaultColumns);
    m_defaultColumns.clear();
    if (!m_columns.isEmpty())
        return;
    if (const TDataSet *ds = DataSet())
        for (const TField *f : ds->Fields())
            if (f->Visible())
                m_defaultColumns.append(new TColumn(this, f->FieldName()));
}

void TDBGrid::refreshAll()
{
    const int column = currentIndex().isValid() ? currentIndex().column() : 0;
    rebuildDefaultColumns();
    m_model->reset();
    applyColumnLayout();
    m_syncing = true;
    const TDataSet *ds = DataSet();
    if (ds && ds->Active() && ds->RecNo() > 0) {
        const QModelIndex target = m_model->index(ds->RecNo() - 1, qBound(0, column, qMax(0, ColumnCount() - 1)));
        selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    m_syncing = false;
}

void TDBGrid::applyColumnLayout()
{
    const QList<TColumn *> columns = effectiveColumns();
    // A column without a width fits its field's display width in digits (wider than
    // the average character in most faces, and codes and numbers must show whole),
    // with the cell's text margins.
    const int margins = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + 2;
    for (int i = 0; i < columns.size(); ++i) {
        const TColumn *c = columns[i];
        int width = c->Width();
        if (width <= 0) {
            const TField *f = c->Field();
            width = fontMetrics().horizontalAdvance(QString(f ? qMin(f->DisplayWidth(), 40) : 10, QLatin1Char('0'))) + margins;
        }
        setColumnWidth(i, width);
        setColumnHidden(i, !c->Visible());
    }
}

void TDBGrid::followCursor()
{
    const TDataSet *ds = DataSet();
    if (!ds || !ds->Active() || ds->RecNo() <= 0)
        return;
    const int row = ds->RecNo() - 1;
    if (currentIndex().isValid() && currentIndex().row() == row)
        return;
    const int column = currentIndex().isValid() ? currentIndex().column() : 0;
    m_syncing = true;
    selectionModel()->setCurrentIndex(m_model->index(row, column),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_syncing = false;
}

void TDBGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    if (m_syncing || !current.isValid())
        return;
    TDataSet *ds = DataSet();
    if (!ds || !ds->Active() || current.row() == ds->RecNo() - 1)
        return;
    const int row = current.row();
    m_syncing = true;
    const bool ok = CallHandler([&] { ds->SetRecNo(row + 1); });
    m_syncing = false;
    if (!ok)
        followCursor(); // the move was refused: show where the cursor stayed
}

int TDBGrid::SelectedIndex() const
{
    const QModelIndex index = currentIndex();
    if (index.isValid())
        return index.column();
    return ColumnCount() > 0 ? 0 : -1;
}

void TDBGrid::SetSelectedIndex(int index)
{
    if (index < 0 || index >= ColumnCount())
        return;
    const int row = currentIndex().isValid() ? currentIndex().row() : 0;
    if (m_model->rowCount() == 0)
        return;
    m_syncing = true;
    selectionModel()->setCurrentIndex(m_model->index(row, index),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_syncing = false;
}

TColumn *TDBGrid::SelectedColumn() const { return ColumnAt(SelectedIndex()); }

TField *TDBGrid::SelectedField() const
{
    const TColumn *c = SelectedColumn();
    return c ? c->Field() : nullptr;
}

QString TDBGrid::CellText(int row, int column) const
{
    const TColumn *c = ColumnAt(column);
    const TDataSet *ds = DataSet();
    if (!c || !ds)
        return {};
    const TField *f = c->Field();
    if (!f)
        return {};
    TDataSet::DisplayRecordScope scope(ds, row);
    if (!scope.Valid())
        return {};
    try {
        return f->DisplayText();
    } catch (const std::exception &) {
        return {}; // a failing text handler shows an empty cell, never a box per paint
    }
}

bool TDBGrid::viewportEvent(QEvent *event)
{
    if (event->type() != QEvent::ToolTip || !OnCellHint)
        return QTableView::viewportEvent(event);
    auto *help = static_cast<QHelpEvent *>(event);
    const QModelIndex index = indexAt(help->pos());
    QString hint;
    if (index.isValid()) {
        try {
            OnCellHint(this, index.row(), ColumnAt(index.column()), hint);
        } catch (...) {
            hint.clear(); // a hint that cannot be made is no hint, never a box
        }
    }
    if (hint.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), hint, viewport(), visualRect(index));
    return true;
}

void TDBGrid::keyPressEvent(QKeyEvent *event)
{
    int key = event->key();
    if (OnKeyDown) {
        const Qt::KeyboardModifiers modifiers = event->modifiers();
        CallHandler([&] { OnKeyDown(this, key, modifiers); });
    }
    if (key == 0) {
        event->accept();
        return;
    }
    if (key == Qt::Key_Space) {
        event->accept(); // Space selects nothing else in a row-selecting grid
        return;
    }
    QTableView::keyPressEvent(event);
}

void TDBGrid::mouseDoubleClickEvent(QMouseEvent *event)
{
    QTableView::mouseDoubleClickEvent(event);
    if (OnDblClick)
        CallHandler([&] { OnDblClick(this); });
}

void TDBGrid::BindEventsByName(QObject *form)
{
    const QByteArray name = objectName().toUtf8();
    BindEventByName(OnDrawColumnCell, form, name + "DrawColumnCell");
    BindEventByName(OnDblClick, form, name + "DblClick");
    BindEventByName(OnKeyDown, form, name + "KeyDown");
    BindEventByName(OnTitleClick, form, name + "TitleClick");
    BindEventByName(OnCellHint, form, name + "CellHint");
}
