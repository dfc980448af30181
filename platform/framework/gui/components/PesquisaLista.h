#pragma once
// Multiple choice from a data set: PesquisaLista lists the rows of `source`'s data
// set (its visible fields, after a tick column) in a modal window titled `title`; the
// user ticks rows (Space or a double-click; a click only selects) and confirms
// (Enter or "Confirmar").
//
//   bool PesquisaLista(TDataSource *source, const QString &keyField,
//                      const QString &title, bool marcaTodos, QString &keys);
//
// - `keyField` names the field (visible or hidden) whose values identify the rows.
// - The list opens with every row ticked when `marcaTodos` is set; otherwise with the
//   rows whose key is already in `keys` ticked.
// - Confirmed: `keys` becomes the keys of the ticked rows in list order, in the form
//   below ("" when none is ticked), and the result is true.
// - Cancelled (Escape, "Cancelar", close box): `keys` is unchanged, result false.
// - A closed or empty data set: the information box "Não há registros para
//   seleção.", `keys` unchanged, result false.
// - No data source or data set, or a key field the data set lacks: raises with a
//   clear message (EDatabaseError for the field); `keys` unchanged.
//
// The keys' form, which the application server reads back: each key as stored
// (AsString, not trimmed) between single quotes, a quote inside a key doubled, keys
// joined by a comma without spaces: 'S01','S02','E''X'. An empty text means no key.
// PesquisaListaKeys below writes and reads it and needs nothing but QtCore.
//
// The window has the objectName "frmPesquisaLista" and is the active modal window
// while it shows; its table "grdPesquisa" moves with the keyboard, Space ticks or
// unticks the current row. A script can call its invokable Pick("0,2") (ticks exactly
// those rows, from 0, and confirms), Pick("none") (confirms with none ticked).
#include "platform/framework/gui/components/PesquisaWindow.h"

#include <QString>
#include <QStringList>

class TDataSet;
class TDataSource;

namespace PesquisaListaKeys {

inline QString Join(const QStringList &keys)
{
    QStringList quoted;
    quoted.reserve(keys.size());
    for (const QString &key : keys)
        quoted.append(QLatin1Char('\'') + QString(key).replace(QLatin1Char('\''), QLatin1String("''"))
                      + QLatin1Char('\''));
    return quoted.join(QLatin1Char(','));
}

// The keys of a text written by Join. `ok` (when given) is false for a text that is
// not in that form; the keys read until then are returned.
inline QStringList Split(const QString &text, bool *ok = nullptr)
{
    const QChar quote(QLatin1Char('\''));
    QStringList keys;
    bool valid = true;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        if (text.at(i) != quote) {
            valid = false;
            break;
        }
        ++i;
        QString key;
        bool closed = false;
        while (i < n) {
            if (text.at(i) == quote) {
                if (i + 1 < n && text.at(i + 1) == quote) {
                    key += quote;
                    i += 2;
                    continue;
                }
                closed = true;
                ++i;
                break;
            }
            key += text.at(i++);
        }
        if (!closed) {
            valid = false;
            break;
        }
        keys.append(key);
        if (i == n)
            break;
        if (text.at(i) != QLatin1Char(',') || i + 1 == n) {
            valid = false;
            break;
        }
        ++i;
    }
    if (ok)
        *ok = valid;
    return keys;
}

} // namespace PesquisaListaKeys

bool PesquisaLista(TDataSource *source, const QString &keyField, const QString &title,
                   bool marcaTodos, QString &keys);

// The multiple-choice window of PesquisaLista.
class TfrmPesquisaLista : public TPesquisaWindow {
    Q_OBJECT
public:
    TfrmPesquisaLista(TDataSet *dataSet, const QString &title, QWidget *parent = nullptr);

    bool Ticked(int row) const;
    void SetTicked(int row, bool ticked);
    // See above: "0,2" ticks exactly those rows and confirms, "none" confirms with
    // none; false (and nothing changes) for a row out of range or bad text.
    Q_INVOKABLE bool Pick(const QString &rows);

protected:
    void Confirm() override;
    void RowDoubleClicked(int row) override;
    bool TableKey(int key) override;
};
