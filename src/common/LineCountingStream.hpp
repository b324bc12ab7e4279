#pragma once
// An input stream over another one that knows the line it has reached, for
// the messages that name where an input error was found.
//
// Lines are counted from 1; "\r\n", "\n" and a lone "\r" each end a line.
// Counting is done on demand over the characters taken since the last count,
// so reading costs no more than through any buffer. Seeking works as on the
// underlying stream: a seek inside the characters still buffered is free, a
// seek elsewhere counts the lines in front of the target again from the
// start of the stream.
#include <cstddef>
#include <istream>
#include <memory>
#include <streambuf>
#include <vector>

namespace kova {

class LineCountingBuffer : public std::streambuf {
 public:
  // Reads from source (not owned), which must outlive the buffer.
  explicit LineCountingBuffer(std::streambuf* source);
  // Line of the next character to be read.
  std::size_t line() const;

 protected:
  int_type underflow() override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

 private:
  std::size_t offsetOf_(const char* p) const { return m_windowStart + static_cast<std::size_t>(p - eback()); }
  char charAt_(std::size_t offset) const;
  bool endsLine_(std::size_t offset) const;
  void countTo_(std::size_t offset) const;
  // Empties the window at a source offset, counting the lines in front of it.
  pos_type restartAt_(std::size_t offset);

  std::streambuf* m_source;
  std::vector<char> m_buffer;
  std::size_t m_windowStart = 0;  // source offset of eback()
  char m_beforeWindow = '\0';     // the character in front of the window ('\0' at the start)
  // Line ends in front of m_counted (an offset inside the window).
  mutable std::size_t m_counted = 0;
  mutable std::size_t m_lineEnds = 0;
};

class LineCountingStream : public std::istream {
 public:
  explicit LineCountingStream(std::unique_ptr<std::istream> source);
  LineCountingStream(const LineCountingStream&) = delete;
  LineCountingStream& operator=(const LineCountingStream&) = delete;
  // Line of the next character to be read.
  std::size_t line() const { return m_buffer.line(); }

 private:
  std::unique_ptr<std::istream> m_source;
  LineCountingBuffer m_buffer;
};

}  // namespace kova
