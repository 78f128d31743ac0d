#pragma once
// A status-bar panel whose text is cut with "…" where the bar has no room for all of it.
//
// text() stays the whole text (a screen reader reads it whole, and so does the tooltip, set
// to it); only the painting is cut. The panel asks for room for the whole text but takes what
// the bar can give, so a narrow window squeezes it instead of laying panels over each other.

#include <QLabel>

namespace hexframe {

class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;

    // Sets the text and the tooltip together.
    void setFullText(const QString &text);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace hexframe
