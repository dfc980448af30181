#pragma once
// The data-aware grid: a QTableView over a model of a TDataSource's data set. Rows
// are the data set's visible rows; cells show each column field's DisplayText (text
// handlers and display formats), read by row index without moving the cursor. The
// current row follows the data set's cursor both ways. Whole-row selection, no
// editing, no sorting. After its own drawing of a cell the grid fires
// OnDrawColumnCell, whose handler draws on Canvas() (a painter plus the cell's brush).
#include "platform/framework/core/base/Event.h"
#include "platform/framework/core/data/DataSource.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTableView>

#include <memory>

class QPainter;
class TDataSet;
class TField;
class TDBGrid;
class TDBGridModel;

// A column of the grid: its field and how it is shown. Empty Title.Caption shows the
// field's DisplayLabel; Width in pixels (0: from the field's DisplayWidth).
class TColumn {
public:
    struct TColumnTitle {
        QString Caption;
        Qt::Alignment Alignment = Qt::AlignLeft | Qt::AlignVCenter;
        QFont Font;
        bool HasFont = false;
        QColor Color; // invalid: the grid's own
    };

    explicit TColumn(TDBGrid *grid, const QString &fieldName = {});
    TDBGrid *Grid() const { return m_grid; }
    int Index() const;
    const QString &FieldName() const { return m_fieldName; }
    void SetFieldName(const QString &name);
    // The field in the grid's data set, or nullptr.
    TField *Field() const;
    TColumnTitle &Title() { return m_title; }
    const TColumnTitle &Title() const { return m_title; }
    QString TitleCaption() const;
    void SetTitleCaption(const QString &caption);
    void SetTitleAlignment(Qt::Alignment alignment);
    void SetTitleFont(const QFont &font);
    int Width() const { return m_width; }
    void SetWidth(int width);
    // The alignment set, else right for numbers and left for the rest.
    Qt::Alignment Alignment() const;
    void SetAlignment(Qt::Alignment alignment);
    bool Visible() const { return m_visible; }
    void SetVisible(bool visible);

private:
    TDBGrid *m_grid;
    QString m_fieldName;
    TColumnTitle m_title;
    int m_width = 0;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
    bool m_alignmentSet = false;
    bool m_visible = true;
};

enum TGridDrawStateFlag { gdSelected = 1, gdFocused = 2, gdFixed = 4 };
using TGridDrawState = int; // a combination of TGridDrawStateFlag

// What a drawing handler paints with: the grid's painter during one cell's drawing,
// with Brush() set to the cell's background (the selection colour on the selected row).
class TCanvas {
public:
    QPainter *Painter() const { return m_painter; }
    QBrush &Brush() { return m_brush; }
    // Fills `rect` with Brush().
    void FillRect(const QRect &rect);
    // Copies `source` of `image` into `dest`; pixels of `transparent` take Brush().
    void BrushCopy(const QRect &dest, const QImage &image, const QRect &source,
                   const QColor &transparent);
    void Draw(int x, int y, const QImage &image);
    void TextOut(int x, int y, const QString &text);

private:
    friend class TDBGridDelegate;
    QPainter *m_painter = nullptr;
    QBrush m_brush;
};

class TDBGrid : public QTableView, public IEventSource {
    Q_OBJECT
public:
    explicit TDBGrid(QWidget *parent = nullptr);
    ~TDBGrid() override;

    TDataSource *DataSource() const;
    void SetDataSource(TDataSource *source);
    TDataSet *DataSet() const;

    // Columns in order. With none defined the grid shows every visible field.
    QList<TColumn *> &Columns() { return m_columns; }
    TColumn *AddColumn(const QString &fieldName);
    void ClearColumns();
    int ColumnCount() const;
    TColumn *ColumnAt(int index) const;
    // Call after changing columns' properties in code (AddColumn does it itself).
    void ColumnsChanged();

    // The column of the current cell and its field (nullptr when none).
    int SelectedIndex() const;
    void SetSelectedIndex(int index);
    TField *SelectedField() const;
    TColumn *SelectedColumn() const;

    // The canvas of the cell being drawn; valid only inside OnDrawColumnCell.
    TCanvas *Canvas() { return &m_canvas; }

    // Sender, cell rectangle, column index, column, state.
    TEvent<QObject *, const QRect &, int, TColumn *, TGridDrawState> OnDrawColumnCell;
    TEvent<QObject *> OnDblClick;
    // Sender, key (Qt::Key; a handler may change it, 0 swallows it), modifiers.
    TEvent<QObject *, int &, Qt::KeyboardModifiers> OnKeyDown;
    TEvent<TColumn *> OnTitleClick;
    // The tool tip of a cell under the mouse: sender, row (a display row of the data
    // set, from 0), column, hint (starts empty; empty shows none). The handler reads
    // that row's fields through TDataSet::DisplayRecordScope if it needs them.
    TEvent<QObject *, int, TColumn *, QString &> OnCellHint;
    // Binds the events to objectName() + DrawColumnCell/DblClick/KeyDown/TitleClick/CellHint.
    void BindEventsByName(QObject *form) override;

    // The displayed text of a cell (row and column from 0), as painted.
    QString CellText(int row, int column) const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;

private:
    friend class TDBGridModel;
    friend class TDBGridDelegate;
    friend class TColumn;
    class Link;
    void applyColumnLayout();
    void followCursor();
    void refreshAll();
    void rebuildDefaultColumns();
    QList<TColumn *> effectiveColumns() const;

    QList<TColumn *> m_columns;
    QList<TColumn *> m_defaultColumns; // built from the fields when none are defined
    std::unique_ptr<Link> m_link;
    TDBGridModel *m_model;
    TCanvas m_canvas;
    bool m_syncing = false;
};
