#pragma once
// The HDF5 files this process keeps open between operations. A forward run
// writes its result file at every output, each write a short operation that
// opens the file by name, writes some records and closes it again; opening and
// closing the file each time makes the library read its object headers anew
// and write its metadata out every time. The cache instead keeps a file
// opened for writing open until the run ends, so the library's metadata cache
// stays warm, and hands every later open of that file (for reading or
// writing) a new reference to the same id.
//
// What the file guarantees stays as it was with a close after each write:
// - when the last handle of an operation that wrote is released, the file is
//   flushed (a process killed between two operations leaves a file whose
//   earlier records read back); a failed flush fails that release;
// - files are told apart by canonical path ("./x.vars.h5" is "x.vars.h5");
// - a file about to be created afresh (truncated) is closed first;
// - every held file is closed before this process forks (a child must not
//   write through ids whose cached metadata the parent keeps: the parent would
//   read stale metadata afterwards), at the end of a run (the run-level
//   writer closes its file), and at the end of the process;
// - at most kMaxHeldFiles files are held; opening another closes the one
//   unused longest.
// Files opened only for reading and not held are opened and closed as before.
//
// A held file whose close fails (a full disk) is not closed again: the
// library's end-of-process clean-up is skipped after a failed close, as it
// would close the file a second time (see Hdf5FileCache.cpp). The library's
// automatic printing of error stacks is off: callers report failures.
//
// The groups and datasets of a held file are kept open too: the first open
// of a group or dataset through a held file (or through a group kept that
// way) opens it by name and keeps the id, and every later open of the same
// name at the same location gets a new reference to it. They are closed
// with the file. (A file flush writes the data the open datasets buffer.)
//
// A file held for a whole run must not make the process grow with every
// record written: every file this process writes is opened (or created) with
// accessProperties(), whose metadata cache stays within kMetadataCacheBytes
// (the library's default lets it grow to 32 MiB per file as the chunk indices
// and variable-length heaps of the appended records grow) and whose chunk
// cache per dataset is small (kChunkCacheBytes, not the default 1 MiB that
// fills with chunks written once and never read back), and the library's
// free lists of released blocks are kept small (by default they keep up to
// tens of MiB that the process never gets back).
#include <hdf5.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "output/Hdf5Dataset.hpp"

namespace kova {

class Hdf5FileCache {
 public:
  static constexpr std::size_t kMaxHeldFiles = 4;
  // Largest size of the metadata cache of a file opened for writing.
  static constexpr std::size_t kMetadataCacheBytes = 2u << 20;
  // The chunk cache of each dataset of such a file: its bytes and hash slots.
  static constexpr std::size_t kChunkCacheBytes = 64u << 10;
  static constexpr std::size_t kChunkCacheSlots = 101;

  // The file access properties every file opened or created for writing
  // uses (process-wide, built on first use): the bounded metadata and chunk
  // caches.
  static hid_t accessProperties();

  // The one cache of the process, created on first use (after the HDF5
  // library, so it is destroyed, closing its files, before the library ends).
  static Hdf5FileCache& instance();
  ~Hdf5FileCache();
  Hdf5FileCache(const Hdf5FileCache&) = delete;
  Hdf5FileCache& operator=(const Hdf5FileCache&) = delete;

  // A handle on the file for one operation: a new reference to the held id
  // when the file is held (whatever the mode asked), else for writing the
  // file opened read-write and held from now on, else (reading a file not
  // held) a plain read-only id. Invalid, with no message, when the library
  // cannot open the file.
  Hid open(const std::string& name, bool writable);
  // Ends one use begun by open (the handle's close calls it): releases the
  // reference; after the last use of a file written through, flushes it.
  // False when the flush or the release fails.
  bool endUse(hid_t id);

  // Closes the held id of that file, if any (handles still in use keep the
  // file open until they close). False when the library reports a failure.
  bool close(const std::string& name);
  // Closes every held file; false when any close failed.
  bool closeAll();
  // Back to the state at start: nothing held (tests).
  void resetToDefaults() { (void)closeAll(); }

  // The group (isGroup) or dataset of that name at location, when location
  // is a held file or a group kept by an earlier call: a new reference to
  // the kept id, opened by name on first use. An invalid id when location
  // is neither (the caller opens the object itself) or the object does not
  // open; `kept` tells which.
  Hid openObject(hid_t location, const std::string& name, bool isGroup, bool& kept);

  bool holds(const std::string& name) const;
  std::size_t heldCount() const { return m_files.size(); }

 private:
  struct KeptObject {
    hid_t location = -1;
    std::string name;
    hid_t id = -1;
    bool isGroup = false;
  };
  struct HeldFile {
    std::string path;                  // canonical
    std::vector<std::string> aliases;  // names given to open it, each with the working folder then
    hid_t id = -1;                     // the cache's own reference
    int uses = 0;                      // handles from open() not yet released
    bool written = false;              // a use since the last flush could write
    std::uint64_t lastUse = 0;
    std::vector<KeptObject> objects;   // groups and datasets, in opening order
  };

  Hdf5FileCache();
  // The held file a name denotes: a name met before, else by canonical path
  // (the canonical path is returned for a new entry).
  HeldFile* findByName(const std::string& name, std::string& path);
  const HeldFile* find(const std::string& path) const;
  HeldFile* findId(hid_t id);
  // The held file whose id or kept group is location.
  HeldFile* owner(hid_t location);
  // Closes the least recently used file no handle uses when the cache is full.
  void makeRoom();
  bool closeAt(std::size_t index);
  Hid use(HeldFile& file, bool writable);

  std::vector<HeldFile> m_files;
  std::uint64_t m_clock = 0;
};

}  // namespace kova
