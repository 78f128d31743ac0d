#pragma once
// A status-bar panel whose text is cut with "…" where the bar has no room for all of it.
//
// text() stays the whole text (a screen reader reads it whole, and so does the tooltip, set
// to it); only the painting is cut. The panel asks for room for the whole text but takes what
// the bar can give, down to nothing, so a narrow window squeezes it instead of laying panels
// over each other.

#include <QLabel>

namespace hexframe {

class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;

    // Sets the text and the tooltip together.
    void setFullText(const QString &text);
    // Where the text is cut: at the end (the default) or in the middle, which keeps both the
    // start of a path or a message and its end (a device's name, the system's reason).
    void setElideMode(Qt::TextElideMode mode);
    // A panel that says something only now and then is hidden while it says nothing.
    void setHiddenWhenEmpty(bool hide);
    // A shorter form of the text, painted (and cut if need be) where the whole text does not
    // fit; empty: the text itself is cut.
    void setShortText(const QString &text);
    QSize minimumSizeHint() const override;
    // The text as it is painted at the panel's width now.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRect textArea() const;

    Qt::TextElideMode m_mode = Qt::ElideRight;
    bool m_hideWhenEmpty = false;
    QString m_short;
};

} // namespace hexframe
