// Aligns tab-separated cells into columns, as Go's text/tabwriter does: a cell is
// text ended by a tab; the text after a line's last tab is not aligned. A column
// block is a run of consecutive lines that have a cell in that column, and its width
// is the widest cell plus the padding. A line without tabs ends every block.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tess::base {

class ColumnWriter {
public:
  ColumnWriter(std::ostream& out, int minWidth, int padding)
      : out_(out), minWidth_(minWidth), padding_(padding) {}
  ~ColumnWriter() { flush(); }

  void write(std::string_view text);
  // Writes out everything buffered, the last line even without its newline.
  void flush();

private:
  struct Line {
    std::vector<std::string> cells;  // tab-terminated cells, then the trailing text
  };
  void format(size_t line0, size_t line1);
  void writeLines(size_t line0, size_t line1);

  std::ostream& out_;
  int minWidth_;
  int padding_;
  std::string pending_;  // text of the current, unfinished line
  std::vector<Line> lines_;
  std::vector<int> widths_;
  bool lastLineComplete_ = true;
};

}  // namespace tess::base
