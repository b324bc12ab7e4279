#include "common/LineCountingStream.hpp"

#include <algorithm>
#include <cstring>

#include "platform/Check.hpp"

namespace kova {

namespace {
constexpr std::size_t kBufferSize = 1 << 16;
// Characters kept in front of a refilled window, so that putback and a seek
// to a line start just read stay inside it.
constexpr std::size_t kKeptBehind = 256;

// Line ends in [begin, end); before is the character in front of begin.
std::size_t countLineEnds(const char* begin, const char* end, char before) {
  std::size_t n = 0;
  for (const char* p = begin; p != end; ++p) {
    if (*p == '\r' || (*p == '\n' && before != '\r')) ++n;
    before = *p;
  }
  return n;
}
}  // namespace

LineCountingBuffer::LineCountingBuffer(std::streambuf* source) : m_source(source), m_buffer(kBufferSize) {
  KOVA_CHECK(source != nullptr);
  setg(m_buffer.data(), m_buffer.data(), m_buffer.data());
}

char LineCountingBuffer::charAt_(std::size_t offset) const {
  if (offset < m_windowStart) return m_beforeWindow;  // only ever the one in front
  return eback()[offset - m_windowStart];
}

bool LineCountingBuffer::endsLine_(std::size_t offset) const {
  const char c = charAt_(offset);
  if (c == '\r') return true;
  return c == '\n' && (offset == 0 || charAt_(offset - 1) != '\r');
}

void LineCountingBuffer::countTo_(std::size_t offset) const {
  for (; m_counted < offset; ++m_counted) m_lineEnds += endsLine_(m_counted) ? 1 : 0;
  while (m_counted > offset) {
    --m_counted;
    m_lineEnds -= endsLine_(m_counted) ? 1 : 0;
  }
}

std::size_t LineCountingBuffer::line() const {
  countTo_(offsetOf_(gptr()));
  return m_lineEnds + 1;
}

LineCountingBuffer::int_type LineCountingBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  // The window is used up: count it, keep its tail and read on behind it.
  const std::size_t end = offsetOf_(egptr());
  countTo_(end);
  const std::size_t kept = std::min(kKeptBehind, static_cast<std::size_t>(egptr() - eback()));
  const std::size_t newStart = end - kept;
  if (newStart > m_windowStart) m_beforeWindow = charAt_(newStart - 1);
  std::memmove(m_buffer.data(), egptr() - kept, kept);
  m_windowStart = newStart;
  const std::streamsize got =
      m_source->sgetn(m_buffer.data() + kept, static_cast<std::streamsize>(m_buffer.size() - kept));
  char* const begin = m_buffer.data();
  setg(begin, begin + kept, begin + kept + std::max<std::streamsize>(got, 0));
  if (gptr() == egptr()) return traits_type::eof();
  return traits_type::to_int_type(*gptr());
}

LineCountingBuffer::pos_type LineCountingBuffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                                         std::ios_base::openmode which) {
  const pos_type fail(off_type(-1));
  if ((which & std::ios_base::in) == 0) return fail;
  if (dir == std::ios_base::cur) {
    const off_type target = static_cast<off_type>(offsetOf_(gptr())) + off;
    return target < 0 ? fail : seekpos(pos_type(target), which);
  }
  if (dir == std::ios_base::beg) return off < 0 ? fail : seekpos(pos_type(off), which);
  const pos_type target = m_source->pubseekoff(off, dir, std::ios_base::in);
  if (target == fail) return fail;
  return seekpos(target, which);
}

LineCountingBuffer::pos_type LineCountingBuffer::seekpos(pos_type pos, std::ios_base::openmode which) {
  const pos_type fail(off_type(-1));
  if ((which & std::ios_base::in) == 0 || off_type(pos) < 0) return fail;
  const auto target = static_cast<std::size_t>(off_type(pos));
  if (target >= m_windowStart && target <= offsetOf_(egptr())) {
    setg(eback(), eback() + (target - m_windowStart), egptr());
    return pos;
  }
  return restartAt_(target);
}

LineCountingBuffer::pos_type LineCountingBuffer::restartAt_(std::size_t offset) {
  const pos_type fail(off_type(-1));
  char* const begin = m_buffer.data();
  if (m_source->pubseekpos(0, std::ios_base::in) == fail) return fail;
  std::size_t done = 0;
  std::size_t lineEnds = 0;
  char before = '\0';
  while (done < offset) {
    const std::size_t want = std::min(offset - done, m_buffer.size());
    const std::streamsize got = m_source->sgetn(begin, static_cast<std::streamsize>(want));
    if (got <= 0) break;
    lineEnds += countLineEnds(begin, begin + got, before);
    before = begin[got - 1];
    done += static_cast<std::size_t>(got);
  }
  m_windowStart = done;
  m_beforeWindow = before;
  m_counted = done;
  m_lineEnds = lineEnds;
  setg(begin, begin, begin);
  return done == offset ? pos_type(off_type(offset)) : fail;
}

LineCountingStream::LineCountingStream(std::unique_ptr<std::istream> source)
    : std::istream(nullptr), m_source(std::move(source)), m_buffer(m_source->rdbuf()) {
  rdbuf(&m_buffer);
}

}  // namespace kova
