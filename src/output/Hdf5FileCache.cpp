#include "output/Hdf5FileCache.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "output/OutputFiles.hpp"

namespace kova {

namespace {

// Set once the cache exists, so the fork handler never creates it.
Hdf5FileCache* g_cache = nullptr;

void closeHeldFilesBeforeFork() {
  if (g_cache != nullptr) (void)g_cache->closeAll();
}

// The library's own end-of-process clean-up closes every id still open. A
// file whose close failed (its data could not reach a full disk) keeps its id
// although the library has already freed the file: closing it again at exit
// reads freed memory and crashes the process after its final message. The
// clean-up is therefore taken over (asked for before the library starts, at
// program start) and skipped once a close has failed; the process ends
// without it then, its files closed as far as they could be.
bool g_ownCleanUp = H5dont_atexit() >= 0;
bool g_failedClose = false;

void endLibrary() {
  if (!g_failedClose) (void)H5close();
}

// A name as given, made absolute with the working folder (not resolved: a
// cheap key for a name met before).
std::string aliasOf(const std::string& name) {
  if (!name.empty() && name.front() == '/') return name;
  char folder[4096];
  if (getcwd(folder, sizeof folder) == nullptr) return {};
  return std::string(folder) + "/" + name;
}

herr_t closeObject(hid_t id, bool isGroup) { return isGroup ? H5Gclose(id) : H5Dclose(id); }

}  // namespace

hid_t Hdf5FileCache::accessProperties() {
  static const hid_t properties = [] {
    (void)instance();  // the library started and its free lists bounded first
    const hid_t p = H5Pcreate(H5P_FILE_ACCESS);
    if (p < 0) return static_cast<hid_t>(H5P_DEFAULT);
    H5AC_cache_config_t config{};
    config.version = H5AC__CURR_CACHE_CONFIG_VERSION;
    bool ok = H5Pget_mdc_config(p, &config) >= 0;
    if (ok) {
      // The cache still adapts its size to the hit rate, between 1 MiB and
      // the bound; it starts at the smallest.
      config.min_size = std::min<std::size_t>(config.min_size, 1u << 20);
      config.max_size = kMetadataCacheBytes;
      config.set_initial_size = true;
      config.initial_size = config.min_size;
      config.max_increment = std::min<std::size_t>(config.max_increment, kMetadataCacheBytes / 4);
      ok = H5Pset_mdc_config(p, &config) >= 0;
    }
    // Every record is one chunk written whole, once: a chunk the library
    // keeps after its write is never asked for again, yet its default cache
    // of 1 MiB per open dataset fills with them over the records of a run
    // (with every dataset of the file kept open). A small cache per dataset
    // serves the reads of single values and columns.
    ok = ok && H5Pset_cache(p, 0, kChunkCacheSlots, kChunkCacheBytes, 1.0) >= 0;
    if (!ok) {
      H5Pclose(p);
      return static_cast<hid_t>(H5P_DEFAULT);
    }
    return p;
  }();
  return properties;
}

Hdf5FileCache& Hdf5FileCache::instance() {
  static Hdf5FileCache cache;
  return cache;
}

Hdf5FileCache::Hdf5FileCache() {
  // The library's end-of-process clean-up (its own, or endLibrary when taken
  // over) is registered here, before this object's destructor: it runs after
  // the destructor closed the held files.
  (void)H5open();
  if (g_ownCleanUp) std::atexit(endLibrary);
  // Failures are reported in the program's own words by the caller (naming
  // the file and what failed); the library's error stacks stay off the console.
  (void)H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  // Blocks the library releases are kept on its free lists for reuse, by
  // default up to 1 MiB per list and 37 MiB in all, filled a little more with
  // every record a long run appends. Small lists keep the reuse of the
  // blocks of one write (the sizes repeat from record to record).
  (void)H5set_free_list_limits(1 << 20, 64 << 10, 1 << 20, 256 << 10, 2 << 20, 256 << 10);
  g_cache = this;
  pthread_atfork(closeHeldFilesBeforeFork, nullptr, nullptr);
}

Hdf5FileCache::~Hdf5FileCache() {
  (void)closeAll();
  g_cache = nullptr;
}

Hdf5FileCache::HeldFile* Hdf5FileCache::findByName(const std::string& name, std::string& path) {
  const std::string alias = aliasOf(name);
  for (HeldFile& file : m_files) {
    if (!alias.empty() && std::find(file.aliases.begin(), file.aliases.end(), alias) != file.aliases.end()) {
      return &file;
    }
  }
  path = canonicalPath(name);
  for (HeldFile& file : m_files) {
    if (file.path == path) {
      if (!alias.empty()) file.aliases.push_back(alias);
      return &file;
    }
  }
  return nullptr;
}

const Hdf5FileCache::HeldFile* Hdf5FileCache::find(const std::string& path) const {
  for (const HeldFile& file : m_files) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

Hdf5FileCache::HeldFile* Hdf5FileCache::findId(hid_t id) {
  for (HeldFile& file : m_files) {
    if (file.id == id) return &file;
  }
  return nullptr;
}

bool Hdf5FileCache::holds(const std::string& name) const { return find(canonicalPath(name)) != nullptr; }

Hid Hdf5FileCache::use(HeldFile& file, bool writable) {
  if (H5Iinc_ref(file.id) < 0) return Hid();
  file.uses += 1;
  file.written = file.written || writable;
  file.lastUse = ++m_clock;
  return Hid::fileUse(file.id);
}

Hdf5FileCache::HeldFile* Hdf5FileCache::owner(hid_t location) {
  for (HeldFile& file : m_files) {
    if (file.id == location) return &file;
    for (const KeptObject& object : file.objects) {
      if (object.isGroup && object.id == location) return &file;
    }
  }
  return nullptr;
}

Hid Hdf5FileCache::openObject(hid_t location, const std::string& name, bool isGroup, bool& kept) {
  HeldFile* file = owner(location);
  kept = file != nullptr;
  if (!kept) return Hid();
  for (const KeptObject& object : file->objects) {
    if (object.location == location && object.isGroup == isGroup && object.name == name) {
      return H5Iinc_ref(object.id) < 0 ? Hid() : Hid(object.id);
    }
  }
  const hid_t id = isGroup ? H5Gopen2(location, name.c_str(), H5P_DEFAULT) : H5Dopen2(location, name.c_str(), H5P_DEFAULT);
  if (id < 0) return Hid();
  if (H5Iinc_ref(id) < 0) {
    (void)closeObject(id, isGroup);
    return Hid();
  }
  file->objects.push_back(KeptObject{location, name, id, isGroup});
  return Hid(id);
}

Hid Hdf5FileCache::open(const std::string& name, bool writable) {
  std::string path;
  if (HeldFile* held = findByName(name, path)) return use(*held, writable);
  if (!writable) return Hid(H5Fopen(name.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
  const hid_t id = H5Fopen(name.c_str(), H5F_ACC_RDWR, accessProperties());
  if (id < 0) return Hid();
  makeRoom();
  HeldFile held;
  held.path = path;
  held.id = id;
  const std::string alias = aliasOf(name);
  if (!alias.empty()) held.aliases.push_back(alias);
  m_files.push_back(std::move(held));
  return use(m_files.back(), true);
}

bool Hdf5FileCache::endUse(hid_t id) {
  bool ok = true;
  HeldFile* held = findId(id);
  if (held != nullptr && held->uses > 0) {
    held->uses -= 1;
    if (held->uses == 0 && held->written) {
      ok = H5Fflush(id, H5F_SCOPE_LOCAL) >= 0;
      held->written = false;
    }
  }
  // Drops this use's reference; the file itself stays open while held.
  return H5Fclose(id) >= 0 && ok;
}

void Hdf5FileCache::makeRoom() {
  while (m_files.size() >= kMaxHeldFiles) {
    std::size_t oldest = m_files.size();
    for (std::size_t i = 0; i < m_files.size(); ++i) {
      if (m_files[i].uses == 0 && (oldest == m_files.size() || m_files[i].lastUse < m_files[oldest].lastUse)) {
        oldest = i;
      }
    }
    if (oldest == m_files.size()) return;  // every held file is in use
    (void)closeAt(oldest);
  }
}

bool Hdf5FileCache::closeAt(std::size_t index) {
  HeldFile file = std::move(m_files[index]);
  m_files.erase(m_files.begin() + static_cast<std::ptrdiff_t>(index));
  bool ok = true;
  // Datasets and inner groups first: an object keeps its file open.
  for (auto object = file.objects.rbegin(); object != file.objects.rend(); ++object) {
    ok = closeObject(object->id, object->isGroup) >= 0 && ok;
  }
  ok = H5Fclose(file.id) >= 0 && ok;
  if (!ok) g_failedClose = true;
  return ok;
}

bool Hdf5FileCache::close(const std::string& name) {
  std::string path;
  const HeldFile* held = findByName(name, path);
  if (held == nullptr) return true;
  return closeAt(static_cast<std::size_t>(held - m_files.data()));
}

bool Hdf5FileCache::closeAll() {
  bool ok = true;
  while (!m_files.empty()) ok = closeAt(m_files.size() - 1) && ok;
  return ok;
}

bool closeHeldFiles() { return Hdf5FileCache::instance().closeAll(); }

}  // namespace kova
