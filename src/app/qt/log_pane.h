// The activity log pane `Memo`: read-only plain text on a dark background,
// no word wrap, both scroll bars, the selection kept visible when the pane
// loses the focus, and the Tab key kept in the pane. It holds the last
// kMemoMaxLines lines.
#ifndef HALDWICK_APP_QT_LOG_PANE_H_
#define HALDWICK_APP_QT_LOG_PANE_H_

#include <QPlainTextEdit>
#include <string>
#include <vector>

namespace haldwick {

class LogPane final : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit LogPane(QWidget* parent = nullptr);

  // Adds each line at the end. A pane scrolled to its last line follows the
  // new lines; one the user has scrolled up stays where it is.
  void AppendLines(const std::vector<std::string>& lines);

 protected:
  bool focusNextPrevChild(bool next) override;
};

}  // namespace haldwick

#endif  // HALDWICK_APP_QT_LOG_PANE_H_
