/*
 * Buffers text into lines of tab-split cells and writes them once a tab-free line or a flush
 * closes the block. format() recurses column by column: for each run of lines that have a cell in
 * the current column, it pushes that run's width, aligns the deeper columns, then pops the width.
 */
#include "base/column_writer.h"

#include <algorithm>

#include "base/text_format.h"

namespace tess::base {

namespace {
// n tabs give n+1 cells, and the last one, the text after the final tab, is never padded.
std::vector<std::string> splitCells(std::string_view line) {
  std::vector<std::string> cells;
  size_t start = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\t') {
      cells.emplace_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  cells.emplace_back(line.substr(start));
  return cells;
}
}  // namespace

void ColumnWriter::write(std::string_view text) {
  for (char c : text) {
    if (c != '\n') {
      pending_ += c;
      continue;
    }
    Line l{splitCells(pending_)};
    pending_.clear();
    bool noTabs = l.cells.size() == 1;
    lines_.push_back(std::move(l));
    if (noTabs) {
      format(0, lines_.size());
      lines_.clear();
    }
  }
}

void ColumnWriter::flush() {
  if (!pending_.empty()) {
    lines_.push_back(Line{splitCells(pending_)});
    pending_.clear();
    // Tells writeLines to leave off the newline after this one line.
    lastLineComplete_ = false;
  }
  format(0, lines_.size());
  lastLineComplete_ = true;
  lines_.clear();
  out_.flush();
}

void ColumnWriter::format(size_t line0, size_t line1) {
  size_t column = widths_.size();
  for (size_t cur = line0; cur < line1; ++cur) {
    // A line takes part in this column only when the column's cell is followed by another, since
    // the last cell is never aligned.
    if (column + 1 >= lines_[cur].cells.size()) continue;
    writeLines(line0, cur);
    line0 = cur;
    int width = minWidth_;
    for (; cur < line1; ++cur) {
      const auto& cells = lines_[cur].cells;
      if (column + 1 >= cells.size()) break;
      width = std::max(width, int(runeCount(cells[column])) + padding_);
    }
    widths_.push_back(width);
    // Recurses with this block's width pushed, so that the next column is aligned within the same
    // run of lines.
    format(line0, cur);
    widths_.pop_back();
    line0 = cur;
  }
  writeLines(line0, line1);
}

void ColumnWriter::writeLines(size_t line0, size_t line1) {
  for (size_t i = line0; i < line1; ++i) {
    const auto& cells = lines_[i].cells;
    for (size_t j = 0; j < cells.size(); ++j) {
      out_ << cells[j];
      if (j + 1 < cells.size() && j < widths_.size())
        out_ << std::string(std::max(0, widths_[j] - int(runeCount(cells[j]))), ' ');
    }
    // Every stored line ended with a newline, except an unfinished last one at flush.
    if (!(i + 1 == lines_.size() && !lastLineComplete_)) out_ << '\n';
  }
}

}  // namespace tess::base
