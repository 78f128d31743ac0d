#include "app/ElidedLabel.h"

#include <QPainter>
#include <QStyle>

namespace hexframe {

void ElidedLabel::setFullText(const QString &text)
{
    setText(text);
    setToolTip(text);
    // An empty panel takes no room (nor the bar's spacing beside it).
    if (m_hideWhenEmpty)
        setVisible(!text.isEmpty());
}

void ElidedLabel::setHiddenWhenEmpty(bool hide)
{
    m_hideWhenEmpty = hide;
    setVisible(!hide || !text().isEmpty());
}

void ElidedLabel::setShortText(const QString &text)
{
    m_short = text;
    update();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    m_mode = mode;
    update();
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Whatever the bar has left, down to nothing: the described panels and the counts come
    // first, and a wider window shows the rest.
    return {0, QLabel::minimumSizeHint().height()};
}

QRect ElidedLabel::textArea() const
{
    return contentsRect().adjusted(margin(), margin(), -margin(), -margin());
}

QString ElidedLabel::shownText() const
{
    const QFontMetrics metrics = fontMetrics();
    const int width = textArea().width();
    if (m_short.isEmpty() || metrics.horizontalAdvance(text()) <= width)
        return metrics.elidedText(text(), m_mode, width);
    return metrics.elidedText(m_short, m_mode, width);
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    style()->drawItemText(&painter, textArea(), int(alignment()) | Qt::TextSingleLine, palette(),
                          isEnabled(), shownText(), foregroundRole());
}

} // namespace hexframe
