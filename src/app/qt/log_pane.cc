#include "app/qt/log_pane.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QScrollBar>
#include <QTextCursor>

#include "app/form1.h"
#include "app/qt/text_codec.h"

namespace haldwick {

namespace {
const QColor kPaneBackground(51, 54, 68);
const QColor kPaneText(204, 219, 240);
constexpr int kPaneFontPixels = 13;
}  // namespace

LogPane::LogPane(QWidget* parent) : QPlainTextEdit(parent) {
  setObjectName(QStringLiteral("Memo"));
  setReadOnly(true);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setTabChangesFocus(false);
  // As TForm1's own copy: the oldest lines go first.
  setMaximumBlockCount(static_cast<int>(kMemoMaxLines));
  // Read-only panes still take the keyboard, so the user can select with
  // it and copy.
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

  QFont font;
  font.setFamilies({QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans"),
                    QStringLiteral("Noto Sans CJK JP")});
  font.setPixelSize(kPaneFontPixels);
  setFont(font);

  QPalette colours = palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    colours.setColor(group, QPalette::Base, kPaneBackground);
    colours.setColor(group, QPalette::Text, kPaneText);
  }
  // The selection looks the same whether or not the pane has the focus.
  colours.setColor(QPalette::Inactive, QPalette::Highlight,
                   colours.color(QPalette::Active, QPalette::Highlight));
  colours.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   colours.color(QPalette::Active, QPalette::HighlightedText));
  setPalette(colours);
}

void LogPane::AppendLines(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  QScrollBar* bar = verticalScrollBar();
  const bool following = bar->value() == bar->maximum();
  const int kept = bar->value();
  // One append for the lot: a raw server response can bring many lines.
  QString text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += QLatin1Char('\n');
    text += ToQString(lines[i]);
  }
  QScrollBar* sideways = horizontalScrollBar();
  const int kept_sideways = sideways->value();
  appendPlainText(text);
  // The caret at the start of the last line: a long line then never
  // scrolls the time stamps at the lines' start out of sight. A selection
  // the user is making stays.
  if (!textCursor().hasSelection()) {
    QTextCursor start_of_last = textCursor();
    start_of_last.movePosition(QTextCursor::End);
    start_of_last.movePosition(QTextCursor::StartOfBlock);
    setTextCursor(start_of_last);
  }
  bar->setValue(following ? bar->maximum() : kept);
  sideways->setValue(kept_sideways);
}

bool LogPane::focusNextPrevChild(bool /*next*/) { return false; }

}  // namespace haldwick
