#pragma once
// The three 16 x 16 pictures with which the invoice grid draws its tick column:
// a box not ticked, a box ticked, and the grey box of an accepted NFS-e that can no
// longer be selected. They are 16-colour bitmaps on an olive background, the colour
// that is made transparent when they are drawn.
#include <QColor>
#include <QImage>
#include <QLabel>

enum class TTickPicture { Uncheck, Check, Gray };

// The background colour of the pictures, drawn as the cell's brush.
inline QColor TickTransparentColor() { return QColor(128, 128, 0); }

// Builds one picture pixel by pixel (16-colour indexed image).
QImage BuildTickPicture(TTickPicture kind);

// A hidden image component (`img...`): holds a picture and shows it when visible.
class TImage : public QLabel {
    Q_OBJECT
public:
    explicit TImage(QWidget *parent = nullptr);
    const QImage &Picture() const { return m_picture; }
    void SetPicture(const QImage &picture);

private:
    QImage m_picture;
};
