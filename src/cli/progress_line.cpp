/*
 * Words a progress step as one line and keeps that line up to date on standard error. report
 * decides whether a step is drawn at all, progress_line_text makes its text, and draw writes it
 * over the line before. shown_ holds the width now on screen, which draw needs to blank leftovers
 * and the destructor needs to erase the line.
 */
#include "cli/progress_line.h"

#include <cstdio>
#include <iostream>
#include <string_view>

#include "common/utf8.h"

namespace quindle::cli {
namespace {

std::string_view phase_word(ProgressPhase phase) {
  switch (phase) {
    case ProgressPhase::download:
      return "Downloading";
    case ProgressPhase::upload:
      return "Uploading";
    case ProgressPhase::pack:
      return "Packing";
    case ProgressPhase::unpack:
      return "Unpacking";
    case ProgressPhase::copy:
      break;
  }
  return "Copying";
}

std::string megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
  return text;
}

// 1,234,567
std::string grouped(std::uint64_t value) {
  auto digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits left are a multiple of three: in 1234567 before the 2 (six
    // left) and the 5 (three left). The test for i keeps 123 from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

bool is_transfer(ProgressPhase phase) {
  return phase == ProgressPhase::download || phase == ProgressPhase::upload;
}

// Characters as a terminal counts them, near enough: UTF-8 continuation bytes take no column.
std::size_t columns(std::string_view text) {
  std::size_t count = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

constexpr auto redraw_interval = std::chrono::milliseconds(100);

}  // namespace

std::string progress_line_text(const ProgressStep& step, std::uint64_t bytes_moved,
                               double seconds) {
  std::string text(phase_word(step.phase));
  if (is_transfer(step.phase) && !step.item.empty()) {
    // Appended in two steps: gcc 12 warns falsely (-Wrestrict) on " " + a temporary string.
    text += ' ';
    text += to_valid_utf8(step.item);
  }
  text += " \u2013 ";
  // Packing, unpacking and copying count files once a total or a finished file is known; until
  // then, and for transfers, megabytes are shown.
  bool files = !is_transfer(step.phase) && (step.files_total || step.files_done > 0);
  if (files) {
    text += grouped(step.files_done);
    if (step.files_total) text += " of " + grouped(*step.files_total);
    text += " files";
  } else {
    text += megabytes(step.bytes_done);
    if (step.bytes_total) text += " of " + megabytes(*step.bytes_total);
    text += " MB";
  }
  // Leaves the rate out at the very start, where dividing by almost nothing would give a
  // meaningless number. Later, 4,200,000 bytes in 2 seconds give "2.1 MB/s".
  if (seconds > 0.05)
    text += ", " + megabytes(static_cast<std::uint64_t>(bytes_moved / seconds)) + " MB/s";
  return text;
}

ProgressLine::~ProgressLine() {
  if (shown_ == 0) return;
  std::cerr << '\r' << std::string(shown_, ' ') << '\r' << std::flush;
}

void ProgressLine::report(const ProgressStep& step) {
  auto now = Clock::now();
  // A new phase or item is drawn at once and starts its rate afresh; otherwise a step within 100
  // ms of the last drawing is dropped.
  if (!started_ || step.phase != phase_ || step.item != item_) {
    started_ = true;
    phase_ = step.phase;
    item_ = step.item;
    started_at_ = now;
    first_bytes_ = step.bytes_done;
  } else if (now - drawn_at_ < redraw_interval) {
    return;
  }
  drawn_at_ = now;
  std::chrono::duration<double> elapsed = now - started_at_;
  // The counts are unsigned, so a count that falls below its start gives 0 instead of wrapping
  // round.
  auto moved = step.bytes_done > first_bytes_ ? step.bytes_done - first_bytes_ : 0;
  draw(progress_line_text(step, moved, elapsed.count()));
}

void ProgressLine::draw(const std::string& text) {
  auto width = columns(text);
  // Carriage return and spaces, not terminal escapes, so any console rewrites the line.
  std::cerr << '\r' << text;
  // A shorter text leaves the old line's end behind: going from 25 columns to 20 writes five
  // spaces, then the text again so the cursor ends right after it.
  if (width < shown_) std::cerr << std::string(shown_ - width, ' ') << '\r' << text;
  std::cerr << std::flush;
  shown_ = width;
}

}  // namespace quindle::cli
