#include "output/OutputWriter.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "output/Hdf5Dataset.hpp"
#include "output/OutputFiles.hpp"

namespace kova {

int OutputWriter::open(const std::string& prefix) {
  switch (m_context.settings.format) {
    case 0:
      return openAscii(prefix);
    case 1:
      return openHdf5(prefix);
    case 2:
      return 0;
    default:
      reportUnsupportedFormat();
      return -4;
  }
}

void OutputWriter::reportUnsupportedFormat() {
  Logger& logger = Logger::instance();
  logger.channel(logger.fileMessageLevel(), logger.consoleMessageLevel())
      << "Dumping in others format than ASCII and HDF5 formats is not yet supported\n";
}

int OutputWriter::createHdf5File(const std::string& prefix) {
  const std::string name = prefix + ".vars.h5";
  m_context.settings.hdf5FileName = name;
  if (samePath(name, m_context.data.solverControl.restart.restartFile)) {
    fatal("Critical Error! Restart file and output file are the same.\n", 1);
  }
  Logger::instance().channel(2) << "Filename passed to H5Fcreate is: " << name << "\n";
  OutputFiles& files = m_context.files;
  // A file this run created already keeps its records; it is made afresh
  // only when it is gone.
  if (!files.claim(name) && std::filesystem::exists(name)) return 0;
  Hid file = createFile(name);
  if (!file || !file.close()) fatal("File " + name + " cannot be created.\n", 1);
  return 0;
}

OutputWriter::Append OutputWriter::appendWhole(const std::string& name, std::string_view text) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Append::CannotOpen;
  const off_t before = ::lseek(fd, 0, SEEK_END);
  std::size_t written = 0;
  // One write; the loop only takes up what a signal or the kernel cut short.
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const bool whole = written == text.size();
  if (!whole && before >= 0) {
    // Should the cut fail too, the part row stays; the caller reports the failed write.
    const int cut = ::ftruncate(fd, before);
    static_cast<void>(cut);
  }
  const bool closed = ::close(fd) == 0;
  return whole && closed ? Append::Written : Append::CutShort;
}

}  // namespace kova
